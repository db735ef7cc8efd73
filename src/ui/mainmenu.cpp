// Start-up, the command loop and the exit.
#include "core/convert.h"
#include "core/words.h"
#include "ui/look.h"
#include "ui/pauses.h"
#include "ui/ui.h"

namespace zrn {
namespace {

// State private to the command loop.
struct Loop {
    uint16_t quit = 0;
    uint16_t olddevlock = 0;
    uint16_t menuflag = 1;  // 1: redraw the lock indicator on the next pass
};

// The byte that stands for "no key" on a pass.
constexpr uint8_t no_key = 0x46;

void full_redraw(Program& p, Loop& loop) {
    pll1menu(p);
    pll2menu(p);
    devmenu(p);
    help1menu(p);
    loop.menuflag = 1;
}

// After a charge-pump hotkey: the main pane only, and a key that was pressed
// while the word went out is thrown away.
void hotkey_redraw(Program& p, Loop& loop) {
    pll1menu(p);
    if (p.con.key_waiting()) p.con.read_key();
    loop.menuflag = 1;
}

void charge_pump_up(Program& p, int step) {
    State& s = p.s;
    s.sendflag = 2;
    s.pll1cn = low16(s.pll1cn + step);
    if (s.pll1cn > 255) s.pll1cn = 255;
    hotkey(s);
    send(p);
}

void charge_pump_down(Program& p, int step, int16_t above) {
    State& s = p.s;
    s.sendflag = 2;
    if (s.pll1cn > above) {
        s.pll1cn = low16(s.pll1cn - step);
        hotkey(s);
        send(p);
    }
}

void lock_poll(Program& p, Loop& loop) {
    State& s = p.s;
    const uint8_t status = p.io.read_io_byte(static_cast<uint16_t>(s.port + 1u));
    s.devlock = (status & line::lock) != 0 ? 1 : 0;
    if (static_cast<uint16_t>(s.devlock) != loop.olddevlock || loop.menuflag != 0) {
        Console& con = p.con;
        set_window(con, look::lock_indicator);
        con.set_background_colour(look::lock_background);
        con.set_text_colour(look::lock_text);
        con.print(s.devlock == 1 ? "Locked  " : "Unlocked");
        loop.olddevlock = static_cast<uint16_t>(s.devlock);
        loop.menuflag = 0;
    }
}

// Ctrl-Q: nothing to run; the loop ends after this pass.
void quit_loop(Program&) {}

// Puts the terminal right after something else wrote on it; the screen's
// cells and every setting stay as they are.
void repaint(Program& p) {
    p.con.repaint();
}

void edit_main_pll(Program& p) {
    help2men(p);
    p.s.crntwin = 1;
    pll1(p);
}

void edit_aux_pll(Program& p) {
    help2men(p);
    p.s.crntwin = 2;
    pll2(p);
}

void edit_device(Program& p) {
    help2men(p);
    p.s.crntwin = 4;
    device(p);
}

void send_words(Program& p) {
    p.s.sendflag = 1;
    bitmap(p);
}

void charge_pump_up_1(Program& p) {
    charge_pump_up(p, 1);
}

void charge_pump_up_5(Program& p) {
    charge_pump_up(p, 5);
}

void charge_pump_down_1(Program& p) {
    charge_pump_down(p, 1, 0);
}

// Never below 1: a current of 5 or less is left as it is.
void charge_pump_down_5(Program& p) {
    charge_pump_down(p, 5, 5);
}

// The command loop's keys.  A byte is looked up as it comes: the loop does
// not tell a plain character from the second byte of an extended key, so
// ";" runs F1's command too.  Other keys, F3 and F6 among them, do nothing.
constexpr Command command_table[] = {
    {key::ctrl_q, quit_loop, AfterCommand::end_loop},
    {key::ctrl_l, repaint, AfterCommand::nothing},
    {key::f1, edit_main_pll, AfterCommand::full_redraw},
    {key::f2, edit_aux_pll, AfterCommand::full_redraw},
    {key::f4, edit_device, AfterCommand::full_redraw},
    {key::f5, bitmap, AfterCommand::full_redraw},
    {key::f7, paraport, AfterCommand::full_redraw},
    {key::f8, fileread, AfterCommand::full_redraw},
    {key::f9, filesave, AfterCommand::full_redraw},
    {key::f10, send_words, AfterCommand::full_redraw},
    {'u', charge_pump_up_1, AfterCommand::hotkey_redraw},
    {'U', charge_pump_up_5, AfterCommand::hotkey_redraw},
    {'j', charge_pump_down_1, AfterCommand::hotkey_redraw},
    {'J', charge_pump_down_5, AfterCommand::hotkey_redraw},
};

// Runs the command bound to key byte c, if any.
void dispatch(Program& p, Loop& loop, uint8_t c) {
    const Command* command = find_command(c);
    if (command == nullptr) return;
    command->run(p);
    switch (command->then) {
        case AfterCommand::end_loop:
            loop.quit = 1;
            break;
        case AfterCommand::nothing:
            break;
        case AfterCommand::full_redraw:
            report_link_error(p);
            full_redraw(p, loop);
            break;
        case AfterCommand::hotkey_redraw:
            hotkey_redraw(p, loop);
            break;
    }
}

void start_up(Program& p, Loop& loop) {
    State& s = p.s;
    Console& con = p.con;
    greet(p);
    set_window(con, look::whole_screen);
    con.clear_window();
    s.port = 0;
    loop = Loop{};
    con.set_cursor_shape(CursorShape::hidden);
    s.dlngflag = 0;
    s.devmode = 1;
    s.initflag = 1;
    fileread(p);
    s.initflag = 0;
    pll1menu(p);
    pll2menu(p);
    devmenu(p);
    help1menu(p);
    p.io.write_io_byte(s.port, 0);
    if (report_link_error(p)) full_redraw(p, loop);
}

void shut_down(Program& p) {
    Console& con = p.con;
    set_window(con, look::whole_screen);
    con.set_background_colour(look::exit_background);
    con.set_text_colour(look::exit_text);
    con.clear_window();
    con.set_cursor_shape(CursorShape::normal);
    con.present();
}

}  // namespace

std::span<const Command> commands() {
    return command_table;
}

const Command* find_command(uint8_t key_byte) {
    for (const Command& command : command_table) {
        if (command.key == key_byte) return &command;
    }
    return nullptr;
}

void mainmenu(Program& p) {
    Loop loop;
    start_up(p, loop);
    while (loop.quit == 0) {
        uint8_t c = no_key;
        lock_poll(p, loop);
        // A status read that failed is told at once, and once: the port is
        // not read again until it gets another try, and shows "Unlocked".
        if (report_link_error(p)) full_redraw(p, loop);
        // A key that is waiting is taken at once; otherwise the pass waits
        // for one, or for the lock line to change, instead of spinning.
        // Where nothing can move the line, or the link is sure to tell of
        // its change, it waits for that alone, once the indicator a report
        // just covered has been drawn again.
        const uint16_t status = static_cast<uint16_t>(p.s.port + 1u);
        const bool still = p.io.lock_line_still(status);
        const int lock_events = still ? -1 : p.io.lock_event_fd(status);
        int wait_ms = still                           ? -1
                      : lock_events < 0               ? pause::idle_wait_polled_ms
                      : p.io.lock_events_sure(status) ? -1
                                                      : pause::idle_wait_with_events_ms;
        if (wait_ms < 0 && loop.menuflag != 0) wait_ms = 0;
        if (p.con.wait_for_key(wait_ms, lock_events)) {
            c = p.con.read_key();
        }
        // Seen: the line is read again at the top of the next pass.
        if (lock_events >= 0) p.io.take_lock_events(status);
        p.s.sendflag = 0;
        if (c == no_key) continue;
        dispatch(p, loop, c);
        if (report_link_error(p)) full_redraw(p, loop);
    }
    shut_down(p);
}

}  // namespace zrn
