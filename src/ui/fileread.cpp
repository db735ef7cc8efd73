#include "ui/ui.h"

namespace zrn {

// Placeholder until this screen lands.
void fileread(Program&) {}

}  // namespace zrn
