// Text from outside (file names, arguments, the system's reasons) as it may
// be shown on a terminal or written into generated code.
#pragma once

#include <string>
#include <string_view>

namespace zrn {

// The text as it is when every character of it prints; otherwise the whole
// text in the shell's $'...' form, as `ls` quotes such names: control
// characters (C0, DEL, C1), the bidirectional overrides and bytes that are
// not UTF-8 become \a \b \t \n \v \f \r \e or \xHH (one per byte), and \ and
// ' become \\ and \'.  Pasted into bash, zsh or ksh it gives back the bytes;
// it never carries a byte a terminal acts on.
std::string printable(std::string_view text);

}  // namespace zrn
