// Fuzz target: the text-to-number conversions on arbitrary text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const double real = zrn::to_real(text);
    const int32_t whole = zrn::to_long(text);
    const int16_t low = zrn::to_int(text);
    // The int is always the low 16 bits of the long.
    if (low != zrn::low16(whole)) std::abort();
    // A finite real never comes from text without a digit.
    if (text.find_first_of("0123456789") == std::string_view::npos && real != 0.0) std::abort();
    (void)std::isfinite(real);
    return 0;
}
