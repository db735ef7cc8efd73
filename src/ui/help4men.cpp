#include "ui/ui.h"

namespace zrn {

// Placeholder until this screen lands.
void help4men(Program&) {}

}  // namespace zrn
