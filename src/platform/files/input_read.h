// Reading a descriptor the program does not own, such as standard input,
// without outliving a signal that ends the program.
#pragma once

#include <cstddef>
#include <string>

#include "core/result.h"

namespace zrn {

class SignalWatch;

// What fd gives up to its end or its max_lines-th line end, at most
// max_bytes; why it cannot be read, if so.  The read waits in poll(2) on fd
// and on watch's descriptor (nullptr: none), so that an ending signal held
// back for the watch ends it at once by throwing Terminated, however long
// the other end stays silent.  With a line bound it reads byte by byte, so
// that what follows the last line stays for the next reader.
Result<std::string> read_input(int fd, const SignalWatch* watch, std::size_t max_lines,
                               std::size_t max_bytes);

}  // namespace zrn
