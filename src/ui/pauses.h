// The fixed pauses of the screens, in milliseconds: the opening screen and
// the loading of a settings file (at start-up and with F9); and the idle
// command loop's wait for a key.
#pragma once

namespace zrn::pause {

// The blue box of the opening screen grows in 34 steps of 8 ms; the title
// page then stands for three seconds.
inline constexpr int greeting_steps = 34;
inline constexpr int greeting_step_ms = 8;
inline constexpr int title_page_ms = 3000;

// "... file has been found and is being loaded." stands for a second before
// the file is read, and the port report for two seconds after.
inline constexpr int file_found_ms = 1000;
inline constexpr int file_loaded_ms = 2000;

// How long an idle pass of the command loop waits for a key.  Where the link
// tells of a change of the lock line the pass wakes for it at once, and
// waits for nothing else (the GPIO link's edges, the simulated board's own
// timer).  Where what it tells rests on a guess (a parallel port's interrupt
// is taken to come on the rising edge until the line shows it does), a
// change the guess misses would never be seen: the wait is bounded then, by
// a quarter of a second, so that the line is read and the guess put right.
// Where the link cannot tell, the line is read every 9 ms, so that a change
// shows within 10 ms, quicker than a person can see.  Where nothing can
// move the line (no device behind the address, a port that failed, the
// simulated board between its changes) the pass waits for a key alone.
inline constexpr int idle_wait_polled_ms = 9;
inline constexpr int idle_wait_with_events_ms = 250;

}  // namespace zrn::pause
