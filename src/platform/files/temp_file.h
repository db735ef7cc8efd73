// The file a save writes its new text into, beside the file it replaces,
// and what a save that was killed outright left of one.
#pragma once

#include <string>

#include "platform/files/regular_file.h"

namespace zrn {

// Removes what saves of target killed outright (SIGKILL) between naming
// their file and the rename that takes the name away left in directory.
// Only a save that holds target's lock may call it, so that it cannot meet
// another save of the same file midway.
void remove_leftovers(const std::string& directory, const std::string& target);

// The new file beside the target.  Where the file system allows, it has no
// name until the rename (O_TMPFILE), so that nothing is left of it however
// the program ends; otherwise it is a hidden file, removed again unless it
// was renamed, by the fault handler too.
class TempFile {
  public:
    TempFile(const std::string& directory, const std::string& target);
    ~TempFile() { discard(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Removes the file now, before the old one is written in place.
    void discard();

    // 0 once created, or the errno of the failed create.
    int error() const { return error_; }
    UniqueFd& fd() { return fd_; }
    // Puts the file in place of target: 0, or the errno of the failure,
    // after which the file is still not in place.  The descriptor must be
    // open still.
    int rename_to(const std::string& target);

  private:
    // Links the nameless file into the directory under a hidden name.
    int give_name();
    void forget_name();

    std::string prefix_;
    std::string path_;
    UniqueFd fd_;
    int error_ = 0;
    bool named_ = false;  // path_ names the file, which must go unless renamed
    int removal_ = -1;    // the fault handler's slot for path_
};

}  // namespace zrn
