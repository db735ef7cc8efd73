// Claiming a ppdev port that another program may hold, without waiting for
// ever and without outliving a termination signal.
#pragma once

namespace zrn::ppdev {

enum class Claim { claimed, held, interrupted, failed };

// Claims the port behind fd.  PPCLAIM sleeps for as long as another program
// holds the port, so a timer interrupts it every tick: between tries a
// pending ending signal (any of ending_signals) ends the wait, leaving the
// signal to the program's normal way out, and after about a second the port
// counts as held.  The ticks come on the last real-time signal and carry a
// value of their own: that signal sent by a user is told apart from them
// and ends the wait as every other ending signal does, and no signal is
// eaten.  error is set for Claim::failed.
//
// Each try after an interrupted one is made on device opened anew, and fd
// becomes that descriptor (or -1 where it cannot be opened, a failure).  The
// kernel leaves a descriptor whose claim was interrupted on the port's wait
// list and queues it a second time on its next claim, which corrupts the list:
// when the holder lets go, the kernel then oopses or hangs.  Closing the
// descriptor takes it off the list.
Claim claim(int& fd, const char* device, int& error);

}  // namespace zrn::ppdev
