#include "ui/ui.h"

namespace zrn {

// Placeholder until this screen lands.
void paraport(Program&) {}

}  // namespace zrn
