// Claiming a ppdev port that another program may hold, without waiting for
// ever and without outliving a termination signal.
#pragma once

namespace zrn::ppdev {

enum class Claim { claimed, held, interrupted, failed };

// Claims the port behind fd.  PPCLAIM sleeps for as long as another program
// holds the port, so a timer interrupts it every tick: between tries a
// pending termination signal ends the wait, leaving the signal to the
// program's normal way out, and after about a second the port counts as
// held.  error is set for Claim::failed.
Claim claim(int fd, int& error);

}  // namespace zrn::ppdev
