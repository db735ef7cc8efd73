#include "ui/ui.h"

namespace zrn {

// Placeholder until this screen lands.
void help3men(Program&) {}

}  // namespace zrn
