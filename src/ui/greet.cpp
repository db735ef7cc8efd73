#include "ui/ui.h"

namespace zrn {

// Placeholder until this screen lands.
void greet(Program&) {}

}  // namespace zrn
