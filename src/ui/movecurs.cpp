#include "ui/ui.h"

namespace zrn {

// Placeholder until the field navigation lands.
uint16_t movecurs(Program& p, uint16_t, uint16_t) {
    p.s.bye = 1;
    return 0;
}

}  // namespace zrn
