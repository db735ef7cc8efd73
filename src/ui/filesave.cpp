#include "ui/ui.h"

namespace zrn {

// Placeholder until this screen lands.
void filesave(Program&) {}

}  // namespace zrn
