#include "ui/ui.h"

namespace zrn {

// Placeholder until this screen lands.
void pll2(Program&) {}

}  // namespace zrn
