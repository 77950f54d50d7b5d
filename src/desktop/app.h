// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's service: the operations the page calls, over the library,
// the device and the MPC. `mu` guards the fields below it and is held only
// to read or change them: never across I/O, a dialog, or a call into the
// library or another subsystem, so it never nests with the library's lock.
// One Write and one install or update run at a time (`writing`, `busy`).
// Another process may change the library at any time: a watcher sends the
// page each such change ("library" event), and the page's edits and Write
// name the version of the view they were made on and the wavetable's id, so
// one made on an older view is refused, changing nothing.
// Errors leave here in the form the page shows: sentence form where the
// message is the device's, the network's or the install's; the library's
// and `open`'s unchanged. The SSH password lives only in `conn`.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/app_browse.h"
#include "desktop/app_opened.h"
#include "desktop/app_records.h"
#include "shell/bridge.h"
#include "device/slot_spec.h"
#include "install/borva_zip.h"
#include "install/download_folder.h"
#include "library/library.h"
#include "mpc/connection.h"
#include "mpc/ssh.h"

namespace zb {

struct appOptions {
    // Host keys for SSH; empty: "known_hosts" in the library folder.
    std::filesystem::path knownHosts;
    // The files the program was started with, to offer to the page
    // (OpenedFiles); whole paths.
    std::vector<std::string> openedFiles;
    // Where USB drives are looked for; empty: the computer's drive roots.
    // Tests point it at folders of their own so the machine's own drives
    // can't answer for an MPC.
    std::function<std::vector<std::string>()> driveRoots;
};

// A file dropped on the page: its name (no path), its size, and its bytes
// in Base64, or none when the page could not read it or left it unread for
// its size.
struct droppedFile {
    std::string Name;
    std::uint64_t Size = 0;
    std::optional<std::string> Data;
};

// The most of one file a drop imports; a larger file stays unread. The page
// learns it from the view's limits.
inline constexpr std::uint64_t droppedFileLimit = std::uint64_t(64) << 20;

// A file named by its path (dropped from the file manager, or opened with
// the program), read whole; one over the drop limit is refused unread.
Result<Bytes> readDropped(const std::string& path);

class App : public shellService {
public:
    // The App owns the library for the rest of the run.
    explicit App(std::unique_ptr<library> lib, appOptions o = {});
    ~App() override;

    // shellService
    // Keeps the host and starts watching library.json: sends "warning" once
    // when the library opened with one, then "library" with a new view each
    // time another process changes the file (never for this window's own
    // edits, which their calls answer).
    void started(shellHost& host) override;
    // Runs the operation named: the result as JSON, or its error text with
    // any bad bytes made U+FFFD. A misspelt name, a wrong count or kind of
    // arguments answer the texts the page reports as its own fault
    // ("there is no operation X", "X takes N arguments", "argument I of X
    // must be ..."); an exception answers "X failed: <what>".
    Result<json> call(std::string_view name, const json& args) override;
    // The running write's, then the running install's question, then the
    // one for unwritten changes of the last view shown; empty otherwise.
    // Takes only `mu`, never the library's lock.
    std::string closeQuestion() override;
    // Stops sending to the page, then stops a running write or install as
    // an interrupt does (the write between two slots, its lists true to the
    // files) and returns once they have ended. No Write or install starts
    // after it.
    void closing() override;
    // A one-use token (32 hex digits) for the paths; only the last eight
    // drops are kept, an older token is refused. Empty when no random
    // token can be made.
    std::string dropped(std::vector<std::string> paths) override;

    // The operations the page calls. None sends an event unless it says so.
    // An edit changes library.json; the page is answered with the new view
    // and no "library" event. Every view carries the limits the page builds
    // on (pageLimits).

    // The view: the lists, the remembered folder and host, the connection,
    // the dirty mark, the library's version and the limits. Never fails.
    // Each view made is remembered for the close question.
    libView Library();
    // The table's thumbnail as a PNG data URL, drawn as the slot description
    // (the connected MPC's, else the default) draws it and kept until that
    // description is replaced; empty for a text that is no table id or a
    // table that can't be read. At most two are drawn at once; the others
    // wait.
    std::string Preview(const std::string& id);
    // Asks for WAV or .wt files in a dialog and adds them at the end of the list
    // (0 to 2). Fails with "the window is not ready" before started, or
    // with the dialog's error; a cancelled dialog adds nothing. A file that
    // can't be added is named in Errors ("<file name>: <what>") and the
    // others are still added; Added names each as "Name" or "Name (note)".
    Result<addResult> Add(int list);
    // Add, each chosen file read in frames of frameSize samples (16 to
    // 65536) resampled to 2048; 0 reads each in the frame size it declares,
    // as Add does. Fails on any other size before the dialog opens.
    Result<addResult> AddWithFrameSize(int list, int frameSize);
    // Asks for WAV recordings in a dialog and adds each, made into a
    // wavetable of its periods, at the end of the list, as Add adds; a
    // sound with no steady pitch is named in Errors and adds nothing.
    Result<addResult> AddRecording(int list);
    // Dropped files imported as Add's chosen files are, with the same texts,
    // then put at `position` of the list in the order given. Fails only on a
    // position outside 0 to 10. A file over the drop limit or without
    // readable Base64 is named in Errors. A move lost to another edit
    // meanwhile leaves that file at the end of the list.
    Result<addResult> AddDropped(int list, int position, const std::vector<droppedFile>& files);
    // The files the shell stored under `token`, read from disk and imported
    // as AddDropped's are; the token is used up. Fails on a position outside
    // 0 to 10 (the token kept), or a token that is unknown, used or expired
    // ("The dropped files are no longer at hand: drop them again.").
    Result<addResult> AddDroppedFiles(int list, int position, const std::string& token);
    // The table's samples, frame after frame, as Base64 of 32-bit float
    // little-endian; empty for a text that is no table id or a table that
    // can't be read.
    std::string Samples(const std::string& id);
    // The edits. `id` is the wavetable the page shows in the slot, `version`
    // the view's. Each fails with changedElsewhere, changing nothing, when
    // the library's version is no longer `version` or the slot no longer
    // holds `id`; with the library's own text for any other refusal (a
    // name too long, a full list). Answers the new view.
    Result<libView> Remove(int list, int slot, const std::string& id, int version);
    Result<libView> Move(int fromList, int fromSlot, const std::string& id, int toList, int toPos, int version);
    Result<libView> Rename(int list, int slot, const std::string& id, const std::string& name, int version);
    // The plugin folders on the drives, in the order of the drives; none
    // (null to the page) when there is none. Never fails.
    std::vector<std::string> Detect();
    // The first drive that belongs to an MPC, or empty. Never fails.
    std::string DetectDrive();
    // Connects to the plugin folder given; with an empty text, scans the
    // drives and connects to the first plugin folder found. Found nothing:
    // NoBorva and the MPC's drive when an MPC drive is there, else NotFound;
    // neither is an error. A connection replaces the library's lists with
    // the MPC's wavetables (Found counts them), takes the MPC's slot
    // description, forgets the thumbnails, remembers the folder (over SSH
    // the host), and tells in Note what the MPC's last run left. Fails with open's text when the
    // folder can't be used, in sentence form when the MPC can't be read,
    // with the library's text when its lists can't be replaced; a failure
    // keeps the connection there was.
    Result<connResult> ConnectUSB(const std::string& folder);
    // Asks for a plugin folder, starting in the remembered one, and
    // connects to it as ConnectUSB does. Cancelled: NotFound. Fails with
    // "the window is not ready" before started, or with the dialog's error.
    Result<connResult> BrowseUSB();
    // Logs in to the MPC and connects to the first plugin folder found on
    // its drives, as ConnectUSB does; none found: NoBorva (no drive named).
    // Fails in sentence form when the login fails, or naming the drive when
    // every plugin folder found is on a drive whose name can't be used
    // (usableOnMPC). The password is kept
    // only in the connection and never sent to the page. A refusal because
    // the MPC's host key differs from the recorded one (or, after
    // ForgetHostKey, from the one confirmed) is remembered for NewHostKey
    // until the next ConnectSSH.
    Result<connResult> ConnectSSH(const std::string& host, const std::string& password);
    // The fingerprint ("SHA256:...", as ssh-keygen -l shows it) of the new
    // key that the MPC at `host` showed when the last ConnectSSH, made to
    // that same text, was refused for it; empty otherwise. Touches no
    // network. Never fails.
    std::string NewHostKey(const std::string& host);
    // Once the user confirmed that the MPC at `host` was reset: removes the
    // keys recorded for it from known_hosts, through a temp file and a
    // rename, every other line byte for byte as it was, so the next
    // ConnectSSH to `host` records the key it shows then, only if that is
    // the key of `fingerprint` (another is refused as a changed key).
    // `fingerprint` must be the one NewHostKey answers for `host`; otherwise
    // fails with hostKeyNotAtHand, removing nothing. A file that can't be
    // replaced fails in sentence form.
    Status ForgetHostKey(const std::string& host, const std::string& fingerprint);
    // Forgets the connection, so no new Write starts for the MPC being left.
    // Stops a running write or install as an interrupt does (the write
    // between two slots, its lists true to the files) and returns once they
    // have ended, so nothing of the MPC left goes on behind the next one; a
    // connection such a run made meanwhile is forgotten too. Never fails.
    void Disconnect();
    // Replaces the connected MPC's wavetables with the lists. Fails, writing
    // nothing, with "no MPC connected" when there is no connection or a
    // write, a Change MPC or the closing runs; with changedElsewhere when
    // the library moved on past `version`; in sentence form, naming the
    // library file kept aside, while the lists come from a damaged library
    // file not changed since (KeptAside). A failure to open the MPC or to
    // write fails in sentence form; a write stopped between two slots leaves
    // the MPC's lists true to its files. Sends "write" events: over SSH
    // "Connecting to <host>..." first, "Writing to <where>" once open, each
    // slot's line with the progress so far, progress alone, and at the end
    // "Done." at 1. Done: the library is clean unless it changed after the
    // write began; answers the text that tells what was written.
    Result<std::string> Write(int version);
    // The same write once the user agreed to write lists from a damaged
    // library file: never refused for it.
    Result<std::string> WriteAnyway(int version);
    // Why the lists should not replace the MPC's wavetables, as a sentence
    // naming the library file kept aside; empty when all is well.
    std::string KeptAside();
    // Downloads the newest ZOLT Borva for `gen` (1 or 2), installs it on
    // the drive and connects to the new plugin folder as ConnectUSB does,
    // with Installed telling what was installed where. Fails with "already
    // installing" while an install runs or the window closes or changes
    // MPC; with "Choose Gen 1 or Gen 2." before anything is sent; in
    // sentence form when the download, its check or the install fails (a
    // download stopped removes its folder). Sends "install" events: "Looking
    // for the newest ZOLT Borva for Gen <n>...", "Downloading ZOLT Borva
    // <version> for Gen <n>..." and each percentage of it once, "Installing
    // ZOLT Borva <version> on <drive>..." with its percentages, "Installed."
    // at 1.
    Result<connResult> InstallUSB(const std::string& drive, int gen);
    // The same over SSH: logs in ("Connecting to <host>..." sent first),
    // refuses a Gen other than the MPC's own ("This MPC is a Gen <n> ...
    // Choose Gen <n>."), finds its drive, downloads, then sends and unzips
    // the plugin into the drive's VST2 Plugins ("Sending ZOLT Borva
    // <version> to the MPC..." with percentages, then "Unzipping ZOLT Borva
    // <version> on the MPC..." once) and connects to it as ConnectSSH does.
    // A failed login, drive lookup, download or send fails in sentence form.
    Result<connResult> InstallSSH(const std::string& host, const std::string& password, int gen);
    // The installed and the newest version when the newest release for the
    // connected MPC's Gen is newer; none on every failure: no connection,
    // an MPC that can't be opened, a version that can't be read, a release
    // that can't be fetched. On a drive it first finishes or rolls back an
    // install stopped in its swap, telling the page which in "notice"
    // events; a failure to do so is sent as a "notice" too.
    std::optional<updateInfo> CheckUpdate();
    // Installs the newest release for the connected MPC's Gen in place of
    // the installed plugin, with the "install" events of InstallUSB or
    // InstallSSH ("Connecting to <host>..." first over SSH, "Installing
    // ZOLT Borva <version>..." on a drive) and "Updated." at 1. Then a
    // library with unwritten changes keeps its lists and takes only the
    // new slot description (kept as it was when it can't be read); a clean
    // one is read from the MPC again as a connection does. Installed tells
    // which version replaced which. Fails with "already installing" as
    // InstallUSB does, "no MPC connected", open's text when the MPC can't be
    // opened, a sentence when the installed version can't be read (nothing
    // downloaded), and in sentence form when a stopped install can't be
    // settled or the download or the install fails.
    Result<connResult> Update();

    // Sets of the lists, in the library folder (library/sets.h).
    // Every set by name, with when it was saved and how many wavetables it
    // holds; a damaged one says why. Fails only when the sets folder can't
    // be read.
    Result<std::vector<setInfo>> Sets();
    // Keeps the lists as they are now under `name`; the library's refusals
    // unchanged ("a set needs a name", "there is already a set named X").
    Result<setInfo> SaveSet(const std::string& name);
    // Puts the set's lists in place of these, as an edit made on the view
    // of `version` (changedElsewhere when the library moved on); answers
    // the new view, with unwritten changes.
    Result<libView> LoadSet(const std::string& name, int version);
    // Deletes the set; answers the sets left.
    Result<std::vector<setInfo>> DeleteSet(const std::string& name);
    // "Your sounds" (app_browse.h): the page names files and folders by
    // the ids of the listing shown; an id of another listing, or of a
    // folder where a file is meant, is refused with soundGone.
    // The folder shown (at first the one shown in the last run, remembered
    // in the library folder) listed again: its first page; the chosen
    // folder's top when it is gone; none chosen when none is remembered or
    // the chosen one is gone. Never fails.
    soundsPage Sounds();
    // Asks for a folder, starting in the one shown, and lists it. Every
    // folder shown is remembered for the next run. Cancelled: the listing shown. Fails with "the
    // window is not ready" before started, with the dialog's error, or in
    // sentence form when the folder can't be listed.
    Result<soundsPage> ChooseSounds();
    // Goes into a folder of the listing, or up with its Up id (never above
    // the chosen folder): its first page.
    Result<soundsPage> OpenSounds(const std::string& id);
    // The page of the listing shown from `from` on.
    Result<soundsPage> MoreSounds(const std::string& listing, int from);
    // A file's frames and picture, drawn as the lists' pictures are, or why
    // it can't be added. Kept by path, size and change time. Never fails.
    soundInfo SoundInfo(const std::string& id);
    // A file's frames as Samples gives a table's; fails with why it can't
    // be read.
    Result<std::string> SoundSamples(const std::string& id);
    // The file imported as a dropped file is, with the same texts and
    // limits, at `position` of the list. Fails on a position outside 0 to
    // 10 or an id not listed.
    Result<addResult> AddSound(int list, int position, const std::string& id);

    // The files the program was started with (app_opened.h), until
    // AddOpened took them; none after. Never fails.
    openedFiles OpenedFiles();
    // Those files imported as dropped files are, with the same texts,
    // limits and notes, at the end of the list (0 to 2); one that can't
    // be read is named in Errors with OpenedFiles' reason. Once only: then
    // fails with "The files you opened were added already.".
    Result<addResult> AddOpened(int list);

    // The library the App owns, for callers beside the page (the tests).
    library& lib() { return *lib_; }

private:
    using stageReporter = std::function<void(const std::string& line, double fraction)>;
    struct fetched {
        borvaZip zip;
        downloadFolder folder;
    };

    libView view();
    Result<std::string> write(int version, bool agreed);
    // Fails with the page's text when the library moved on past `version`.
    Status sameVersion(int version);
    // An edit's outcome: the new view, or the page's text for a wavetable
    // that is no longer where the page showed it.
    Result<libView> edited(const Status& st);
    // Sends the page the library when another process changed it.
    void watch(std::stop_token stop);
    // Until these end, a change of library.json is this window's own.
    void ownChange(bool begins);
    // Imports one file's bytes (or the error that stopped their reading)
    // into `list` at position + placed, as the drops do.
    void importDropped(addResult& r, int list, int position, int& placed, const std::string& nameOrPath,
                       Result<Bytes> bytes);
    // Add's and Add a recording's end: each chosen file made into a table by
    // `decode` and added at the end of `list`, its error kept by its name.
    addResult addFiles(int list, const std::vector<std::string>& paths,
                       const std::function<Result<table>(const std::string& path)>& decode);
    Result<connResult> connect(const connection& c);
    bool installing(bool flag);
    Result<fetched> fetchBorva(int gen, const stageReporter& stage);
    // Finishes or rolls back an install on the connected drive that was
    // stopped in its swap, telling the page which; fails in sentence form.
    Status settleStoppedInstall(const connection& c);

    // The folder `at` (inside root) listed as the new listing shown.
    Result<soundsPage> listSounds(const std::filesystem::path& root, const std::filesystem::path& at);
    soundsPage soundsPageOf(int from);
    void rememberSounds(const std::filesystem::path& root, const std::filesystem::path& at);
    // The chosen folder and the path inside it of a listed file (or folder).
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> soundAt(const std::string& id,
                                                                                  bool folder);

    // The host stored by started, or none before it.
    shellHost* host();
    void send(std::string_view event, double progress, const std::string& line);
    // A sentence for the page's message line ("notice" event).
    void notice(const std::string& text);
    stageReporter installStage();
    std::vector<std::string> roots();
    std::filesystem::path knownHosts() const;
    // The connection, or none; takes `mu`.
    std::optional<connection> current();
    // A new slot description with an empty preview cache; takes `mu`.
    void replaceSpec(slotSpec s);

    const std::unique_ptr<library> lib_;
    const appOptions opt_;

    std::mutex mu;
    shellHost* ctx = nullptr;
    // Shared so Preview can draw from it without a copy and tell, when it
    // stores the picture, whether the description changed meanwhile.
    std::shared_ptr<const slotSpec> spec;
    std::map<std::string, std::string> preview;
    bool writing = false;
    bool busy = false;
    std::optional<connection> conn;
    // The address, as the page gave it, of the last ConnectSSH refused for
    // a changed host key, and that key.
    std::optional<std::pair<std::string, changedHostKey>> newKey;
    // The address and the key's fingerprint that the user confirmed for a
    // reset MPC, until a ConnectSSH to it records that key.
    std::optional<std::pair<std::string, std::string>> confirmedKey;
    // AddOpened ran: the opened files are offered no more.
    bool openedTaken = false;
    // Drops from the shell not yet imported, the newest last.
    std::deque<std::pair<std::string, std::vector<std::string>>> drops;
    // The last view handed to the page: its version and dirty mark, so the
    // close question needs no lock of the library's.
    std::uint64_t shown = 0;
    bool shownDirty = false;
    int owning = 0;
    bool stopping = false;
    // Disconnects waiting for the runs they stopped.
    int leaving = 0;
    // Signalled when writing or busy ends.
    std::condition_variable ended;

    // Has a lock of its own, never taken together with `mu`.
    soundsBrowser sounds;

    std::jthread watcher;
};

// The page's text for an edit or Write refused because the library changed.
inline constexpr const char* changedElsewhere = "Your library was changed by another window or command.";

// The page's text for a forget of a host key that no refused connection showed.
inline constexpr const char* hostKeyNotAtHand = "That host key is no longer at hand: connect again.";

}  // namespace zb
