// Compiled by a layer test against the screens' include root: every header
// of core, of the screens and of the platform interfaces they see, in one
// translation unit, so that no two of them give one name two meanings.  The
// word layout's settings and the editors' cells come first: they once did.
#include "core/word_layout.h"
#include "ui/edit_fields.h"
#include ZRN_PROBE_HEADERS

int main() { return 0; }
