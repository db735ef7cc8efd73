#include "ui/ui.h"

namespace zrn {

// Placeholder until this screen lands.
void help2men(Program&) {}

}  // namespace zrn
