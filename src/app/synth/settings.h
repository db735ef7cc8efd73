// The settings by name, as the server sets them, with what each takes: the
// values its pane shows without "ERROR" (core/setting_ranges.h) that its
// field in the words carries as they are.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/setting_ranges.h"
#include "core/state.h"

namespace zrn::synth {

struct NamedSetting {
    std::string_view pattern;  // as the command tree lists it
    long loop;                 // the SOURce suffix it is under: 1 main, 2 auxiliary, 0 the device
    Ranged id;
};

// Every setting by name, in the order the command tree lists them.
std::span<const NamedSetting> named_settings();

// The setting a command's pattern names, if any.
const NamedSetting* named(std::string_view pattern);

// What a setting takes in the mode (and prescaler) of s, lo to hi; none
// where it is not a setting of that mode.
std::optional<ValueRange> accepted_range(Ranged id, const State& s);

// The settings of s that their panes flag, as "FMOD 20, PR 3"; empty when
// none is.
std::string flagged_settings(const State& s);

}  // namespace zrn::synth
