#include "ui/ui.h"

namespace zrn {

// Placeholder until this screen lands.
void pll1calc(Program&) {}

}  // namespace zrn
