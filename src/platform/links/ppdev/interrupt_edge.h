// Which edge of the lock line a ppdev port's interrupt signals.
#pragma once

namespace zrn {

// Which change of the lock line a port's interrupt signals, as far as the
// status reads show it.  The hardware decides the edge, and the kernel does
// not say which, so the rising edge of PC ports is assumed until the line
// proves otherwise: a change that a status read sees with no interrupt
// counted since the read before was not signalled.  One such miss may be a
// read that beat the interrupt handler by a few microseconds, so two in a
// row (with no signalled change of that direction between them) are needed
// to give up the assumed edge: then the other edge is assumed, and after
// two misses of that too, none (the IRQ never fires).  While the guess is
// wrong, what it costs is the changes it takes for signalled ones: each is
// seen at the end of the loop's longer wait instead of at once.
class InterruptEdge {
  public:
    enum class Edge { rising, falling, none };

    // A status read: the lock line's level, and the interrupts counted since
    // the read before it.
    void observe(bool high, unsigned interrupts);
    // The next change of the line from the level last read raises an
    // interrupt.
    bool next_change_signalled() const;
    Edge edge() const { return edge_; }
    // A change the edge stands for came with an interrupt, and none has
    // come without one since: the edge is the port's, not just assumed.
    bool proven() const { return proven_; }
    // A new claim: the level is not known until the next read.
    void restart() { level_ = -1; }

  private:
    Edge edge_ = Edge::rising;
    int misses_ = 0;
    bool proven_ = false;
    int level_ = -1;  // as last read: 0, 1, or -1 when not known
};

}  // namespace zrn
