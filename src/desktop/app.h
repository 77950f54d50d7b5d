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

#include "desktop/app_records.h"
#include "shell/bridge.h"
#include "device/slot_spec.h"
#include "install/borva_zip.h"
#include "install/download_folder.h"
#include "library/library.h"
#include "mpc/connection.h"

namespace zb {

struct appOptions {
    // Host keys for SSH; empty: "known_hosts" in the library folder.
    std::filesystem::path knownHosts;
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

class App : public shellService {
public:
    // The App owns the library for the rest of the run.
    explicit App(std::unique_ptr<library> lib, appOptions o = {});
    ~App() override;

    // shellService
    void started(shellHost& host) override;
    Result<json> call(std::string_view name, const json& args) override;
    std::string closeQuestion() override;
    // Stops sending to the page, then stops a running write or install as
    // an interrupt does (the write between two slots, its lists true to the
    // files) and returns once they have ended.
    void closing() override;
    // Only the last few drops are kept; an older token is refused.
    std::string dropped(std::vector<std::string> paths) override;

    // The operations the page calls.
    libView Library();
    std::string Preview(const std::string& id);
    Result<addResult> Add(int list);
    // Dropped files imported as Add's chosen files are, with the same texts,
    // then put at `position` of the list in the order given. Fails only on a
    // position outside 0 to 10.
    Result<addResult> AddDropped(int list, int position, const std::vector<droppedFile>& files);
    // The files the shell stored under `token`, read from disk and imported
    // as AddDropped's are; the token is used up. Fails on a position outside
    // 0 to 10 or a token that is unknown, used or expired.
    Result<addResult> AddDroppedFiles(int list, int position, const std::string& token);
    // The table's samples, frame after frame, as Base64 of 32-bit float
    // little-endian; empty for a text that is no table id or a table that
    // can't be read.
    std::string Samples(const std::string& id);
    // `id` is the wavetable the page shows in the slot, `version` the view's.
    Result<libView> Remove(int list, int slot, const std::string& id, int version);
    Result<libView> Move(int fromList, int fromSlot, const std::string& id, int toList, int toPos, int version);
    Result<libView> Rename(int list, int slot, const std::string& id, const std::string& name, int version);
    std::vector<std::string> Detect();
    std::string DetectDrive();
    Result<connResult> ConnectUSB(const std::string& folder);
    Result<connResult> BrowseUSB();
    Result<connResult> ConnectSSH(const std::string& host, const std::string& password);
    // Stops a running write or install as an interrupt does (the write
    // between two slots, its lists true to the files) and returns once they
    // have ended, so nothing of the MPC left goes on behind the next one.
    void Disconnect();
    // Refused, writing nothing, while the lists come from a damaged library
    // file not changed since (KeptAside says which); WriteAnyway is the
    // same write once the user agreed.
    Result<std::string> Write(int version);
    Result<std::string> WriteAnyway(int version);
    // Why the lists should not replace the MPC's wavetables, as a sentence
    // naming the library file kept aside; empty when all is well.
    std::string KeptAside();
    Result<connResult> InstallUSB(const std::string& drive, int gen);
    Result<connResult> InstallSSH(const std::string& host, const std::string& password, int gen);
    std::optional<updateInfo> CheckUpdate();
    Result<connResult> Update();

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
    Result<connResult> connect(const connection& c);
    bool installing(bool flag);
    Result<fetched> fetchBorva(int gen, const stageReporter& stage);
    // Finishes or rolls back an install on the connected drive that was
    // stopped in its swap, telling the page which; fails in sentence form.
    Status settleStoppedInstall(const connection& c);

    // The host stored by started, or none before it.
    shellHost* host();
    void send(std::string_view event, double progress, const std::string& line);
    // A sentence for the page's message line ("notice" event).
    void notice(const std::string& text);
    stageReporter installStage();
    std::vector<std::string> roots();
    std::filesystem::path knownHosts() const;
    // Under mu: the connection, or none.
    std::optional<connection> current();
    // Under mu: a new slot description with an empty preview cache.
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

    std::jthread watcher;
};

// The page's text for an edit or Write refused because the library changed.
inline constexpr const char* changedElsewhere = "Your library was changed by another window or command.";

}  // namespace zb
