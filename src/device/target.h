// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File access to the plugin folder. Names are "/"-separated paths relative
// to the plugin folder, possibly starting with "../"; every write replaces
// its file by a move of a complete copy (name + ".tmp", or a staging folder
// beside the plugin folder), so no file is ever left half written. Reads are
// bounded, so an endless file (a link to /dev/zero) is refused rather than
// filling memory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/crypto.h"
#include "common/result.h"

namespace zb {

// The largest files read from the plugin side: its JSON and text files, and
// a device WAV file of 256 frames.
constexpr std::size_t textFileMax = std::size_t(4) << 20;
constexpr std::size_t deviceWavMax = 44 + 256 * 2048 * 4;
// The plugin's own images, copied into empty slots.
constexpr std::size_t imageFileMax = std::size_t(64) << 20;

// The refusal of a file longer than max bytes.
Error tooLarge(const std::string& name, std::size_t max);
bool isTooLarge(const Error& e);

// One change of apply: a write of content, or a removal. A write may come
// without its bytes, as a loader run only when a target needs them: then
// digest and size are set and content is empty.
struct change {
    bool remove = false;
    std::string name;
    Bytes content;
    // Set when content is exactly that of an earlier change of this apply or
    // run, of this name: a target may then copy that file rather than send
    // the bytes again.
    std::string copyOf = {};
    // The SHA-256 of content when its maker knows it already, so a target
    // comparing by digest need not hash it again.
    std::optional<Sha256> digest = {};
    // Gives the bytes when content is not there, exactly those of digest
    // (a loader checks what it read); its error names the file it could not
    // read. A copy may share its source's loader.
    std::function<Result<Bytes>()> load = {};
    // The size of the bytes the loader gives.
    std::size_t size = 0;
};

// The size of the change's bytes, whether they are there or not.
inline std::size_t contentSize(const change& c) { return c.load ? c.size : c.content.size(); }
// The change's bytes: its content, or what its loader gives, which are then
// put in held (held may be the change's own content). A load that fails, or
// gives bytes of another size, is an error naming the change's file.
Result<const Bytes*> contentOf(const change& c, Bytes& held);

// Changes handed over one at a time and carried out by finish at the
// latest: a target may carry each out at once, or send them all ahead and
// put them in place together. Each file is at every moment its old or its
// new self; the order between files of one run is kept only across a
// barrier, and a later change of a file wins over an earlier one. A file already holding exactly
// the bytes it would get is left untouched, as by apply.
class changeRun {
public:
    // Ends an unfinished run: what was not yet in place may never be.
    virtual ~changeRun() = default;
    // Takes one change, perhaps waiting while earlier ones go out. An error
    // (which names the file) ends the run; later calls return it again.
    virtual Status add(change c) = 0;
    // Changes taken after this are carried out after every one before it.
    virtual void barrier() {}
    // Offers the bytes of a write that a later add of the same file will
    // likely carry, so that a run that sends ahead may send them while the
    // rest is still being made. Changes nothing: only an add puts a file in
    // place. true when the run took the bytes (moved out of c): an add of
    // that file with the same digest then needs none. false: c is as it
    // was, or the run ended with an error that its next add returns.
    virtual bool prefetch(change& c) {
        (void)c;
        return false;
    }
    // Every change taken is in place, or the error names a file that is
    // not; then some of the others may be.
    virtual Status finish() = 0;
};

class target {
public:
    virtual ~target() = default;
    // Ends the target's use; a second close does nothing.
    virtual void close() = 0;
    // Makes to hold from's bytes as write does; a missing source fails and
    // makes nothing.
    virtual Status copyFile(const std::string& from, const std::string& to) = 0;
    // The file's whole content. A missing or unreadable file fails, and so
    // does one longer than max bytes (tooLarge), of which at most max + 1
    // bytes are read.
    Result<Bytes> read(const std::string& name, std::size_t max = textFileMax) { return readAtMost(name, max); }
    // Each file as read would give it, in one go where the target can.
    virtual std::vector<Result<Bytes>> readAll(std::span<const std::string> names, std::size_t max = textFileMax);
    // Deletes the file; a missing file is no error.
    virtual Status remove(const std::string& name) = 0;
    // The place for the user.
    virtual std::string where() const = 0;
    // Makes the file hold exactly content, making missing folders; the old
    // file stays until the new one is complete.
    virtual Status write(const std::string& name, const Bytes& content) = 0;

    // No error when name resolves to a file this target may write: inside
    // the folder that holds the plugin folder, and neither that folder nor
    // the plugin folder itself. Touches no file.
    virtual Status reaches(const std::string& name) const = 0;
    // Carries out the changes in order, each as write or remove would,
    // except that a file already holding exactly the bytes it would get
    // (compared by bytes, never by name or time) is left untouched. The
    // changes name distinct files. A target may carry out many changes in
    // one round trip. A change's loader runs only when its bytes are
    // compared or written. Stops at the first failure with its error, which
    // names the file; the changes before it stay done.
    virtual Status apply(std::span<const change> changes);
    // Starts a run of changes. writes names the files the run may write,
    // for a target that looks at them ahead; the run may change others too.
    // The target is the run's alone until it ends.
    virtual std::unique_ptr<changeRun> startRun(std::span<const std::string> writes);
    // A run of these writes likely follows the next readAll: a target may
    // start it with those reads (on the MPC: taking it and looking at the
    // files in the same command). startRun with other writes starts
    // afresh. Empty: nothing is expected any more, and a run started ahead
    // and not taken ends.
    virtual void expectRun(std::span<const std::string> writes) { (void)writes; }
    // What an earlier run on the device, cut off, left for the user to
    // know, told once across runs and connections; "" when nothing. May
    // ask the device.
    virtual std::string takeNote() { return {}; }
    // A folder where the target may keep what it knows of the files it
    // wrote, so that a later write tells an unchanged file without reading
    // it; a target that keeps nothing ignores it.
    virtual void keepRecordsIn(const std::filesystem::path& folder) { (void)folder; }

protected:
    virtual Result<Bytes> readAtMost(const std::string& name, std::size_t max) = 0;
};

using targetPtr = std::unique_ptr<target>;

}  // namespace zb
