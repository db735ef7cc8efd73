// The fixed pauses of the screens, in milliseconds: the opening screen and
// the loading of a settings file (at start-up and with F9).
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

}  // namespace zrn::pause
