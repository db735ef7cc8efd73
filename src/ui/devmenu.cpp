#include "ui/ui.h"

namespace zrn {

// Placeholder until this screen lands.
void devmenu(Program&) {}

}  // namespace zrn
