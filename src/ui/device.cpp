#include "ui/ui.h"

namespace zrn {

// Placeholder until this screen lands.
void device(Program&) {}

}  // namespace zrn
