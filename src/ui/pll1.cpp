#include "ui/ui.h"

namespace zrn {

// Placeholder until this screen lands.
void pll1(Program&) {}

}  // namespace zrn
