// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/dialogs.h"

#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "shell/gtk/dialog_answers.h"
#include "shell/gtk/meant_folder.h"

namespace zb {

namespace {

// A test answer that does not fit the dialog it was given to is an error,
// so a test that mixed up its lines learns of it.
Status checkAnswer(const std::optional<json>& a, const char* key, const char* dialog) {
    // An "error" text wins over the other keys, so a test can make any files or folder dialog fail
    // with a message of its choice.
    if (a && a->is_object() && a->contains("error") && (*a)["error"].is_string())
        return fail((*a)["error"].get<std::string>());
    // No answer and a cancel both pass the check. The callers then find their key missing and
    // return their empty value.
    if (!a || (a->is_object() && a->contains("cancel"))) return {};
    if (!a->is_object() || !a->contains(key))
        return fail(fmt::format("the test answer {} does not fit a {}", a->dump(), dialog));
    return {};
}

Result<std::vector<std::string>> filesAnswer(const std::optional<json>& a) {
    if (auto ok = checkAnswer(a, "files", "files dialog"); !ok) return fail(ok.error());
    std::vector<std::string> paths;
    if (!a || !a->contains("files")) return paths;
    const json& files = (*a)["files"];
    if (!files.is_array()) return fail("the test answer's \"files\" is not a list");
    for (const auto& f : files) {
        // One entry that is not a text fails the whole answer; the paths read before it are
        // dropped.
        if (!f.is_string()) return fail("the test answer's \"files\" holds a non-text");
        paths.push_back(f.get<std::string>());
    }
    return paths;
}

Result<std::string> folderAnswer(const std::optional<json>& a) {
    if (auto ok = checkAnswer(a, "folder", "folder dialog"); !ok) return fail(ok.error());
    if (!a || !a->contains("folder")) return std::string();
    if (!(*a)["folder"].is_string()) return fail("the test answer's \"folder\" is not a text");
    return (*a)["folder"].get<std::string>();
}

// Owns a GtkFileChooserNative until its response; the callback is called
// once and then the chooser is released.
template <class T>
struct chooserRun {
    // Holds the one reference that gtk_file_chooser_native_new returned. Nothing else keeps the
    // chooser alive, so it must not be released before the response.
    GtkFileChooserNative* chooser;
    std::function<void(T)> done;
    // Called only on an accepted response, while the chooser still holds its selection.
    std::function<T(GtkFileChooser*)> read;
};

// Returns as soon as the chooser is shown; the answer arrives later through the main loop. T() is
// what a cancelled dialog gives, so T's default value has to mean "nothing chosen".
template <class T>
void runChooser(GtkFileChooserNative* chooser, std::function<void(T)> done, std::function<T(GtkFileChooser*)> read) {
    // On the heap because it has to outlive this function; the response handler takes it back and
    // frees it.
    auto* run = new chooserRun<T>{chooser, std::move(done), std::move(read)};
    // The plus sign turns the lambda into the plain function pointer that G_CALLBACK needs. Such a
    // lambda can't capture, so all its state travels through the `run` pointer.
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog*, gint response, gpointer p) {
                         std::unique_ptr<chooserRun<T>> run(static_cast<chooserRun<T>*>(p));
                         // Anything but an accept, such as the cancel button or closing the
                         // dialog, counts as cancelled.
                         T value = response == GTK_RESPONSE_ACCEPT ? run->read(GTK_FILE_CHOOSER(run->chooser)) : T();
                         auto done = std::move(run->done);
                         // Released on the next turn: the chooser is still inside its own signal.
                         g_idle_add(+[](gpointer c) -> gboolean { g_object_unref(c); return G_SOURCE_REMOVE; }, run->chooser);
                         // Called last, when the answer has been read and the release is already
                         // queued, so `done` may open another dialog.
                         done(std::move(value));
                     }),
                     run);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

// With `answers` set, `done` runs before this function returns; otherwise it runs later from the
// main loop. Callers must cope with both.
void chooseFilesOnMain(GtkWindow* parent, dialogAnswers* answers, const std::string& title, const fileFilter& filter,
                       std::function<void(Result<std::vector<std::string>>)> done) {
    if (answers) {
        // Reported before the answer is fetched, so the dialog is on record even when no answer is
        // left for it.
        answers->opened({{"files", title}});
        done(filesAnswer(answers->next()));
        return;
    }
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
    // Without patterns no filter is added and the chooser lists every file. An empty filter would
    // match none.
    if (!filter.patterns.empty()) {
        GtkFileFilter* f = gtk_file_filter_new();  // floating: the chooser takes it
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& p : filter.patterns) gtk_file_filter_add_pattern(f, p.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);
    }
    runChooser<Result<std::vector<std::string>>>(
        chooser, std::move(done), [](GtkFileChooser* c) -> Result<std::vector<std::string>> {
            std::vector<std::string> paths;
            // Only files with a local path are listed; others are left out.
            GSList* names = gtk_file_chooser_get_filenames(c);
            // Each name is copied into a std::string, so the list and its texts can be freed right
            // after.
            for (GSList* n = names; n; n = n->next) paths.emplace_back(static_cast<char*>(n->data));
            g_slist_free_full(names, g_free);
            return paths;
        });
}

void chooseFolderOnMain(GtkWindow* parent, dialogAnswers* answers, const std::string& title, const std::string& start,
                        std::function<void(Result<std::string>)> done) {
    if (answers) {
        answers->opened({{"folder", title}, {"start", start}});
        done(folderAnswer(answers->next()));
        return;
    }
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    std::error_code ec;
    // The overload with `ec` doesn't throw: a start folder that can't be looked at counts as gone,
    // and the home folder is used.
    std::string from = !start.empty() && std::filesystem::is_directory(start, ec) ? start : g_get_home_dir();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), from.c_str());
    // A new folder is never the plugin folder.
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), FALSE);
    // Taken before the chooser is shown, so a folder GTK makes while it is open has a later time.
    // It uses the file clock because removeMadeFolder compares it with a folder's last write time.
    const auto shown = std::filesystem::file_time_type::clock::now();
    runChooser<Result<std::string>>(chooser, std::move(done), [shown](GtkFileChooser* c) -> Result<std::string> {
        g_autofree char* name = gtk_file_chooser_get_filename(c);
        // A typed path comes back completed with one of its subfolders,
        // which GTK made when there was none.
        std::string chosen = name ? name : "";
        // For example, with plugin.json in "/v/Borva", a typed "/v/Borva" may come back as
        // "/v/Borva/P". meantFolder gives "/v/Borva", and "P" is then removed if it is empty and
        // was changed since `shown`.
        std::string meant = meantFolder(chosen);
        // When the two are equal the choice was taken as it is, and there is nothing to clean up.
        if (meant != chosen) removeMadeFolder(chosen, meant, shown);
        return meant;
    });
}

void askOnMain(GtkWindow* parent, dialogAnswers* answers, const std::string& question,
               std::function<void(bool)> done) {
    if (answers) {
        answers->opened({{"question", question}});
        auto a = answers->next();
        // Only a JSON true is a yes. No answer, a cancel, a missing "answer", or a value such as 1
        // or "yes" all count as no.
        done(a && a->is_object() && a->value("answer", json(false)) == json(true));
        return;
    }
    // The question goes in through "%s", so a percent sign in it, as in "50% done", is shown and
    // not read as a format directive.
    GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", question.c_str());
    // Named like the window it speaks for, not like the executable.
    if (parent) gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(parent));
    // Return picks No, so a stray key press can't confirm the question.
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
    // The callback moves to the heap because this function returns before the answer; the
    // handler's unique_ptr frees it.
    auto* held = new std::function<void(bool)>(std::move(done));
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                         std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(p));
                         // The box goes before `done` runs, so it is no longer on screen while the
                         // caller acts on the answer. `d` must not be used after this.
                         gtk_widget_destroy(GTK_WIDGET(d));
                         (*done)(response == GTK_RESPONSE_YES);
                     }),
                     held);
    gtk_widget_show(box);
}

}  // namespace zb
