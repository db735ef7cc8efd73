#include "ui/ui.h"

namespace zrn {

// Placeholder until this screen lands.
void bitmap(Program&) {}

}  // namespace zrn
