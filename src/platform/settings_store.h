// Settings files on disk: the bounded read that feeds the codec, and the safe
// save that F9 and the command line share.
//
// A save replaces the old file only once the new one is safely on disk: the
// text goes to a temporary file in the same directory, is synced, and is
// renamed over the old one.  A failure at any step leaves the old file as it
// was.  Where a replacement would not be the same file to its users (other
// hard links, an owner we cannot give the new file) or the directory does not
// allow it, the file is rewritten in place instead, as a plain save would.
// A name is only ever a path given to open() and rename(), and only a regular
// file is read or written (see regular_file.h).
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "platform/regular_file.h"

namespace zrn {

// The start of the file named name (up to its last settings line, at most
// 1 MiB), or why it cannot be read.  A read error ends the text where it
// happened.
std::variant<std::string, FileProblem> read_settings_file(const std::string& name);

enum class SaveStatus {
    saved,           // replaced safely, or created
    saved_in_place,  // rewritten in place; in_place says why
    cannot_open,     // not a regular file we may write, or no such directory; nothing written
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

struct SaveResult {
    SaveStatus status = SaveStatus::saved;
    InPlace in_place = InPlace::no;
    FileProblem problem;  // what went wrong, unless saved
};

// "its directory does not allow replacing it", ...: why a file was or was to
// be written in place, to follow "as".
std::string_view in_place_reason(InPlace why);

// Writes text to the file named name.  A symbolic link is followed, so the
// file it points to gets the text and the link stays; a link to nothing gets
// its file created.  An existing file keeps its mode and its owner.
SaveResult save_settings_file(const std::string& name, std::string_view text);

}  // namespace zrn
