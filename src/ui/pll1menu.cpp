// The main PLL pane: rows 1-11 of the working screen.
#include <cmath>
#include <cstddef>
#include <string_view>

#include "core/divider.h"
#include "core/setting_ranges.h"
#include "ui/look.h"
#include "ui/pane.h"
#include "ui/ui.h"

namespace zrn {
namespace {

using look::left_value;
using look::right_half;
using look::right_value;

unsigned u16(int16_t v) {
    return static_cast<unsigned>(static_cast<uint16_t>(v));
}
unsigned long u32(int32_t v) {
    return static_cast<unsigned long>(static_cast<uint32_t>(v));
}

class PaneWriter {
  public:
    explicit PaneWriter(Console& con) : con_(con) {}

    // A left label from column 1.  Every row is placed by number, so a value
    // that ran past the right edge cannot push the rows below it down.
    void left_label(int row, int colour, std::string_view label) {
        con_.move_cursor(1, row);
        text(colour, label);
    }
    void right_label(int row, int colour, std::string_view label) {
        con_.move_cursor(right_half, row);
        text(colour, label);
    }
    void text(int colour, std::string_view s) {
        con_.set_text_colour(colour);
        con_.put_text(s);
    }
    void range(std::string_view s) { text(look::range, s); }
    void name(std::string_view s) { text(look::value_name, s); }
    void error() { text(look::error, look::error_text); }
    void at(int column, int row) { con_.move_cursor(column, row); }
    Console& con() { return con_; }

    // A derived frequency: "%-8.3f", or the placeholder when there is none.
    void frequency(int column, int row, double khz) {
        at(column, row);
        con_.set_text_colour(look::derived);
        if (std::isfinite(khz)) {
            con_.print("%-8.3f", khz);
        } else {
            con_.put_text(look::no_value);
        }
    }

    // "%-8d" at the left value column, or ERROR in place.
    void left_int(int row, int colour, int16_t v, bool flagged) {
        at(left_value, row);
        if (flagged) return error();
        con_.set_text_colour(colour);
        con_.print("%-8d", static_cast<int>(v));
    }

    void vco(int row, double mhz) {
        at(left_value, row);
        if (!(mhz >= 0.0 && mhz <= 2000.0)) return error();
        con_.set_text_colour(look::main_value);
        con_.print("%-8.3f", mhz);
    }

    // "%-Nd" at the right value column, or ERROR in place.
    void right_int(int row, int16_t v, bool flagged, bool narrow = false) {
        at(right_value, row);
        if (flagged) return error();
        con_.set_text_colour(look::setting);
        if (narrow) {
            con_.print("%-7d", static_cast<int>(v));
        } else {
            con_.print("%-8d", static_cast<int>(v));
        }
    }

    // Row 2 of either mode: the VCO frequency, and the main count ("%-8lu",
    // or ERROR where flagged) with its label on the right.
    void vco_and_count(double mhz, std::string_view label, int32_t count, bool flagged) {
        left_label(2, look::main_value, "VCO Freq (MHz) ");
        vco(2, mhz);
        at(right_half, 2);
        range(label);
        at(right_value, 2);
        if (flagged) return error();
        con_.set_text_colour(look::setting);
        con_.print("%-8lu", u32(count));
    }

  private:
    Console& con_;
};

std::string_view reference_name(int16_t sm) {
    return look::reference_names[static_cast<std::size_t>(sm)];
}

// Row 8 of both modes: the derived frequencies, each worked out just before
// it is shown.
void frequencies(Program& p, PaneWriter& w) {
    State& s = p.s;
    s.pll1pdfreq = phase_detector_frequency(s.devreffreq, s.devnr, s.pll1sm, s.pll1pdfreq);
    w.left_label(8, look::derived, look::phase_detector_label);
    w.frequency(left_value, 8, s.pll1pdfreq);
    s.pll1chspfreq = channel_spacing(s.devmode, s.pll1fmod, s.pll1pdfreq, s.pll1chspfreq);
    w.right_label(8, look::derived, "Channel Spacing (kHz)");
    w.frequency(right_value, 8, s.pll1chspfreq);
}

// The charge-pump currents, alike in both modes: CL right of row 5, then
// CN | CK on row 6.
void charge_pumps(const State& s, PaneWriter& w) {
    w.right_label(5, look::setting, "Prprtnl Chrgpmp I ");
    w.range("CL (0-3) ");
    w.right_int(5, s.pll1cl, pane_flags(Ranged::pll1cl, s));

    w.left_label(6, look::setting, "Main Chrgpmp I ");
    w.range("CN (0-255) ");
    w.left_int(6, look::setting, s.pll1cn, pane_flags(Ranged::pll1cn, s));
    w.right_label(6, look::setting, "Intgrl Chrgpmp I ");
    w.range("CK (0-15) ");
    w.right_int(6, s.pll1ck, pane_flags(Ranged::pll1ck, s), true);
}

void draw_sa7025(Program& p, PaneWriter& w) {
    const State& s = p.s;
    Console& con = w.con();

    // Row 2: VCO frequency | NM1.
    w.vco_and_count(s.pll1vcofreq, "NM1 (0-4095) ", s.pll1nm1, pane_flags(Ranged::pll1nm1, s));

    // Row 3: prescaler | NM2, which is always shown, flagged or not.
    w.left_label(3, look::main_value, "Prsclr ");
    w.range("PR (1,2) ");
    if (!pane_flags(Ranged::pll1pr, s)) {
        w.name(s.pll1pr == 1 ? "64/65" : "64/65/72");
        w.at(left_value, 3);
        con.set_text_colour(look::main_value);
        con.print("%-8d", static_cast<int>(s.pll1pr));
    } else {
        w.at(left_value, 3);
        w.error();
    }
    w.at(right_half, 3);
    w.range("NM2 (0-15) or (0-255) ");
    w.at(right_value, 3);
    if (pane_flags(Ranged::pll1nm2, s)) w.error();
    con.set_text_colour(look::setting);
    con.print("%-8u", u16(s.pll1nm2));

    // Row 4: NF | NM3, shown only for the 64/65/72 prescaler.
    w.left_label(4, look::setting, "Frctnl Numerator ");
    w.range("NF (0-7) ");
    w.left_int(4, look::setting, s.pll1nf, pane_flags(Ranged::pll1nf, s));
    w.at(right_half, 4);
    w.range("NM3 (0-15) ");
    w.at(right_value, 4);
    if (pane_flags(Ranged::pll1nm3, s)) w.error();
    con.set_text_colour(look::setting);
    if (s.pll1pr == 2) {
        con.print("%-8u", u16(s.pll1nm3));
    } else {
        con.put_text(look::empty_cell);
    }

    // Row 5: FMOD | CL, and row 6.
    w.left_label(5, look::setting, "Frctnl Modulus ");
    w.range("FMOD (0,1) ");
    if (!pane_flags(Ranged::pll1fmod, s)) {
        w.name(s.pll1fmod == 0 ? "mod-5" : "mod-8");
        w.left_int(5, look::setting, s.pll1fmod, false);
    } else {
        w.left_int(5, look::setting, s.pll1fmod, true);
    }
    charge_pumps(s, w);

    // Row 7: SM | strobe width, flagged only at its maximum.
    w.left_label(7, look::setting, "Rfrnc Select ");
    w.range("SM (0-3) ");
    const bool sm_flagged = pane_flags(Ranged::pll1sm, s);
    if (!sm_flagged) w.name(reference_name(s.pll1sm));
    w.left_int(7, look::setting, s.pll1sm, sm_flagged);
    w.right_label(7, look::setting, "Strobe PWth ");
    w.range(" (10-32767) ");
    w.right_int(7, s.pll1strobe, pane_flags(Ranged::pll1strobe, s), true);

    frequencies(p, w);
}

void draw_epm(Program& p, PaneWriter& w) {
    const State& s = p.s;
    Console& con = w.con();

    // Row 2: VCO frequency | N.
    w.vco_and_count(s.pll1vcofreq, "N (0-262143) ", s.pll1n, pane_flags(Ranged::pll1n, s));

    // Row 3: the fixed 32/33 prescaler | speed-up time.
    w.left_label(3, look::main_value, look::prescaler_label);
    w.name("32/33");
    w.at(left_value, 3);
    w.text(look::main_value, look::empty_cell);
    w.right_label(3, look::setting, "Speedup time ");
    w.range("G (0-15) ");
    w.right_int(3, s.pll1g, pane_flags(Ranged::pll1g, s));

    // Row 4: NF | charge-pump polarity.
    w.left_label(4, look::setting, "Frctnl Numerator ");
    w.range("NF (0-15) ");
    w.left_int(4, look::setting, s.pll1nf, pane_flags(Ranged::pll1nf, s));
    w.right_label(4, look::setting, look::polarity_label);
    w.range("MCP (0,1) ");
    if (!pane_flags(Ranged::pll1mcp, s)) {
        w.name(look::polarity_names[s.pll1mcp == 1 ? 1 : 0]);
        w.at(right_value, 4);
        con.set_text_colour(look::setting);
        con.print("%-8lu", static_cast<unsigned long>(s.pll1mcp));
    } else {
        w.at(right_value, 4);
        w.error();
    }

    // Row 5: FMOD, the modulus itself | CL, and row 6.
    w.left_label(5, look::setting, "Frctnl Modulus ");
    w.range("FMOD (1-16) ");
    w.left_int(5, look::setting, s.pll1fmod, pane_flags(Ranged::pll1fmod, s));
    charge_pumps(s, w);

    // Row 7: SM, whose flag stands where its name would | nothing to set.
    w.left_label(7, look::setting, "Rfrnc Select ");
    w.range("SM (0-3) ");
    if (!pane_flags(Ranged::pll1sm, s)) {
        w.name(reference_name(s.pll1sm));
        w.left_int(7, look::setting, s.pll1sm, false);
    } else {
        w.error();
    }
    w.at(right_value, 7);
    w.text(look::setting, look::empty_cell);

    frequencies(p, w);
}

}  // namespace

void pll1menu(Program& p) {
    Console& con = p.con;
    set_window(con, look::main_pane);
    con.clear_window();
    con.set_text_colour(look::pane_background);
    clear_pane_rows(con, 11);
    // One "=" longer than the row: the last lands in column 1 of row 2,
    // under the first label.
    con.put_text(
        "==========================Main Phase-locked Loop #1==============================");

    PaneWriter w(con);
    if (p.s.devmode == 0) {
        draw_sa7025(p, w);
    } else if (p.s.devmode == 1) {
        draw_epm(p, w);
    }
}

}  // namespace zrn
