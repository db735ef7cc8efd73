// Settings files on disk: the bounded read that feeds the codec, and the safe
// save that F9 and the command line share.
//
// A save replaces the old file only once the new one is safely on disk: the
// text goes to a temporary file in the same directory, is synced, and is
// renamed over the old one.  A failure at any step leaves the old file as it
// was.  A name is only ever a path given to open() and rename().
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zrn {

// The start of the file named name (up to its last settings line, at most
// 1 MiB), or nothing if it cannot be opened or is a directory.  A read error
// ends the text where it happened.
std::optional<std::string> read_settings_file(const std::string& name);

enum class SaveResult {
    saved,
    cannot_open,   // not a regular file we may write, or no such directory
    cannot_write,  // the new text could not be put in place; the old file stands
};

// Writes text to the file named name, replacing it safely.  A symbolic link
// is followed, so the file it points to gets the text and the link stays; an
// existing file keeps its mode and, where allowed, its owner.
SaveResult save_settings_file(const std::string& name, std::string_view text);

}  // namespace zrn
