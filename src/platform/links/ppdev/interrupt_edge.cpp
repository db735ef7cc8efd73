#include "platform/links/ppdev/interrupt_edge.h"

namespace zrn {

void InterruptEdge::observe(bool high, unsigned interrupts) {
    const int level = high ? 1 : 0;
    if (level_ >= 0 && level != level_ && edge_ != Edge::none) {
        const Edge change = high ? Edge::rising : Edge::falling;
        if (change == edge_) {
            // A miss may be a read that beat the interrupt handler, yet it
            // leaves the edge in doubt until the next signalled change.
            proven_ = interrupts > 0;
            if (interrupts > 0) {
                misses_ = 0;
            } else if (++misses_ >= 2) {
                edge_ = edge_ == Edge::rising ? Edge::falling : Edge::none;
                misses_ = 0;
            }
        }
    }
    level_ = level;
}

bool InterruptEdge::next_change_signalled() const {
    switch (edge_) {
        case Edge::rising:
            return level_ == 0;
        case Edge::falling:
            return level_ == 1;
        case Edge::none:
            return false;
    }
    return false;
}

}  // namespace zrn
