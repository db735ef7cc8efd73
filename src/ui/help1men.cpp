#include "ui/ui.h"

namespace zrn {

// Placeholder until this screen lands.
void help1menu(Program&) {}

}  // namespace zrn
