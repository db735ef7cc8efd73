#include "ui/ui.h"

namespace zrn {

// Placeholders until the serial transfer lands.
void send(Program&) {}
void shortword(Program&, int) {}
void longword(Program&) {}

}  // namespace zrn
