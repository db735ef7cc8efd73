#include "ui/ui.h"

namespace zrn {

// Placeholder until this screen lands.
void pll2calc(Program&) {}

}  // namespace zrn
