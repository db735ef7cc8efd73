// Where settings files are kept.  The screens and the commands load and save
// them by name through a SettingsStore; the one on disk is below, a store in
// memory stands in for it in tests.
//
// On disk, a save replaces the old file only once the new one is safely on disk: the
// text goes to a temporary file in the same directory, is synced, and is
// renamed over the old one.  A failure at any step leaves the old file as it
// was.  Where a replacement would not be the same file to its users (other
// hard links, an owner we cannot give the new file) or the directory does not
// allow it, the file is rewritten in place instead, as a plain save would.
// A name is only ever a path given to open() and rename(), and only a regular
// file is read or written (see regular_file.h).
//
// Saves and loads of one file take turns: every save holds an exclusive
// advisory lock (flock) on the file it replaces or rewrites, and every load a
// shared one while it reads, so that two saves never mix their text and a
// load never meets a half-written file, wherever the file system keeps such
// locks.  A file that another program keeps locked is waited for, a few
// seconds at most; a signal that ends the program ends the wait.
//
// The new text is written into a file with no name (O_TMPFILE), which is
// given one only to be renamed over the old file at once, so that a save
// that is killed leaves nothing behind.  Where the file system has no such
// files, a hidden temporary file is used, and removed again on every way out
// the program can see, a fatal signal included.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/files/regular_file.h"

namespace zrn {

// Why a save was not made, and what it left.
enum class SaveStatus {
    cannot_open,  // not a regular file we may write, or no such directory; nothing written
    cannot_write,    // the new text could not be put in place; the old file stands
    cannot_write_in_place,  // the rewrite in place failed part way; the file may be incomplete
};

// Why a file was written in place rather than replaced.
enum class InPlace {
    no,
    directory,   // its directory does not let us replace it (not writable, say)
    hard_links,  // other names share it, and would keep the old text
    owner,       // the replacement could not be given the file's owner
};

// A save that was made: the file replaced safely or created (InPlace::no), or
// rewritten in place, and why.
struct Saved {
    InPlace in_place = InPlace::no;
};

// A save that was not made.
struct SaveFailure {
    SaveStatus status = SaveStatus::cannot_open;
    InPlace in_place = InPlace::no;  // why it was being written in place, if it was
    FileProblem problem;             // what went wrong
};

using SaveResult = Result<Saved, SaveFailure>;

// "its directory does not allow replacing it", ...: why a file was or was to
// be written in place, to follow "as".
std::string_view in_place_reason(InPlace why);

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    // The start of the settings named name (up to their last line, at most
    // 1 MiB), or why they cannot be read.
    virtual Result<std::string, FileProblem> read(const std::string& name) = 0;
    // Keeps text under name, or says why it could not and what is left.
    virtual SaveResult save(const std::string& name, std::string_view text) = 0;

  protected:
    SettingsStore() = default;
    SettingsStore(const SettingsStore&) = default;
    SettingsStore& operator=(const SettingsStore&) = default;
};

// Settings files on the file system; a relative name is taken from the
// current directory.
class DiskSettingsStore final : public SettingsStore {
  public:
    static constexpr std::chrono::milliseconds default_lock_wait{5000};
    // lock_wait: how long a file that another program keeps locked is waited
    // for before the load or save gives up on it.
    explicit DiskSettingsStore(std::chrono::milliseconds lock_wait = default_lock_wait)
        : lock_wait_(lock_wait) {}

    // A read error ends the text where it happened.
    Result<std::string, FileProblem> read(const std::string& name) override;
    // A symbolic link is followed, so the file it points to gets the text and
    // the link stays; a link to nothing gets its file created.  An existing
    // file keeps its mode and its owner.
    SaveResult save(const std::string& name, std::string_view text) override;

  private:
    std::chrono::milliseconds lock_wait_;
};

}  // namespace zrn
