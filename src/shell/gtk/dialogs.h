// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The native dialogs. Main thread only: each shows its dialog, returns at
// once, and calls `done` exactly once when the dialog is answered. With
// `answers` set (the test build) nothing is shown: the next answer is taken.
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "common/result.h"
#include "shell/bridge.h"

namespace zb {

class dialogAnswers;

// Several existing files; cancelled: an empty list.
void chooseFilesOnMain(GtkWindow* parent, dialogAnswers* answers, const std::string& title,
                       const fileFilter& filter, std::function<void(Result<std::vector<std::string>>)> done);
// One folder, starting in `start` (or the home folder when that is empty or
// gone: GTK would open on "Recent", where no folder can be chosen);
// cancelled: an empty text. The chooser's answer is taken as meantFolder
// says; a test answer is taken as it is.
void chooseFolderOnMain(GtkWindow* parent, dialogAnswers* answers, const std::string& title,
                        const std::string& start, std::function<void(Result<std::string>)> done);
// A yes/no question; anything but "yes" is no.
void askOnMain(GtkWindow* parent, dialogAnswers* answers, const std::string& question,
               std::function<void(bool)> done);

}  // namespace zb
