/*
 * Runs a program in a tmux server of its own and turns what tmux says about it into values a test
 * can compare. The constructor makes a scratch directory for the socket, the configuration and the
 * files the shell leaves there, then starts the session; input goes in through tmux commands.
 * Output comes back through capture(), which parses tmux's coloured text into cells, and the
 * waiting methods poll through wait_until() because the program draws in its own time. The exit
 * status and terminal modes are files the shell writes after the program, so they are read once
 * wait_exit() has returned true and before the session object goes.
 */
#include "tmux_session.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

// curses colour number to PC colour number.
int pc_from_ansi(int ansi) {
    // The two orders swap the bits for red and blue: curses red 1 is PC 4, curses yellow 3 is PC 6
    // (brown), while 0, 2, 5 and 7 stay as they are.
    static constexpr int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[ansi & 7];
}

// The entries of the 256-colour palette nearest the PC's sixteen colours,
// which a 256-colour terminal is given (PC brown 0xAA5500 is 130).
constexpr int pc_in_256[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                               240, 63, 83, 87, 203, 207, 227, 231};

// A colour of the 256-colour palette to a PC colour, -1 if it is none.
int pc_from_256(int n) {
    if (n < 8) return pc_from_ansi(n);
    // Palette entries 8-15 are the bright versions of 0-7: 9 becomes pc_from_ansi(1) + 8 = 12,
    // bright red.
    if (n < 16) return pc_from_ansi(n - 8) + 8;
    for (int pc = 0; pc < 16; ++pc) {
        // The match must be exact: 130 gives 6, while its neighbour 131 gives -1.
        if (pc_in_256[pc] == n) return pc;
    }
    return -1;
}

// Makes s one word for the shell. Nothing is special inside single quotes except the quote itself,
// so that one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
// Quoted text can be quoted again, as the constructor does for a command that passes through two
// shells.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

std::string shell(const std::string& command, int* status) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (f == nullptr) throw std::runtime_error("popen failed");
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    // The output is read to its end before pclose(), which waits for the command; a command
    // blocked on a full pipe would otherwise never finish.
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0)
        out.append(buf.data(), n);
    const int rc = pclose(f);
    // A command ended by a signal has no exit code and is reported as -1.
    if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The timeout counts the pauses between polls only, so a loaded machine, on
// which each poll is slow, gets more time rather than fewer looks.
bool wait_until(const std::function<bool()>& condition, int timeout_ms, int poll_ms) {
    // The condition is tested before the time, so even a timeout of 0 gets one look, and the last
    // pause is followed by another: 5000 ms at 50 ms makes up to 101 looks.
    for (int waited = 0;; waited += poll_ms) {
        if (condition()) return true;
        if (waited >= timeout_ms) return false;
        sleep_ms(poll_ms);
    }
}

const TermCell& TermScreen::at(int column, int row) const {
    // Static because a reference to it is returned: a position off the screen reads as a space in
    // default colours, so callers need no bounds checks of their own.
    static const TermCell blank{};
    if (row < 1 || row > static_cast<int>(rows.size())) return blank;
    const auto& r = rows[static_cast<std::size_t>(row - 1)];
    if (column < 1 || column > static_cast<int>(r.size())) return blank;
    return r[static_cast<std::size_t>(column - 1)];
}

std::string TermScreen::text(int column, int row, int len) const {
    std::string out;
    for (int i = 0; i < len; ++i)
        out += at(column + i, row).ch;
    return out;
}

std::string TermScreen::row_text(int row) const {
    // The first row sets the width at which each row is read; a screen without rows gives an empty
    // string.
    const int width = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    return text(1, row, width);
}

bool TermScreen::same_as(const TermScreen& other) const {
    // The bounds are fixed whatever the size captured, with at() giving blanks for what is absent.
    // Bold, underline, reverse and the raw colour numbers are not compared, though bold shows
    // through fg, which capture() brightens.
    for (int row = 1; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) {
            const TermCell& x = at(col, row);
            const TermCell& y = other.at(col, row);
            if (x.ch != y.ch || x.fg != y.fg || x.bg != y.bg) return false;
        }
    }
    return true;
}

bool TermScreen::contains(const std::string& needle) const {
    // Rows are searched one at a time, so text that runs over a row's end is not found.
    for (std::size_t r = 1; r <= rows.size(); ++r) {
        if (row_text(static_cast<int>(r)).find(needle) != std::string::npos) return true;
    }
    return false;
}

std::string TermScreen::dump() const {
    std::string out;
    for (std::size_t r = 1; r <= rows.size(); ++r)
        out += row_text(static_cast<int>(r)) + "\n";
    return out;
}

bool send_until_locked(TmuxSession& t) {
    t.keys({"F10"});
    if (!t.wait_for("Request to send:")) return false;
    t.keys({"Enter"});
    // The two trailing spaces cover the whole eight-character field, the width of "Unlocked".
    return t.wait_for_at(72, 23, "Locked  ", 10000);
}

bool stopped(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The line reads as pid, name in parentheses, state. The name may itself hold spaces or
    // parentheses, so the last ')' is the one that ends it, and the state letter stands two
    // characters on. For a process that is gone the line is empty and the answer is false.
    const std::size_t after_name = line.rfind(')');
    return after_name != std::string::npos && after_name + 2 < line.size() &&
           line[after_name + 2] == 'T';
}

bool ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No line to read means the process is gone, which counts as ended here, where stopped()
    // answers false.
    if (!std::getline(stat, line)) return true;
    const std::size_t after_name = line.rfind(')');
    return after_name != std::string::npos && after_name + 2 < line.size() &&
           line[after_name + 2] == 'Z';
}

TmuxSession::TmuxSession(const std::string& command, int columns, int rows, const std::string& dir,
                         const std::string& term)
    : dir_(dir) {
    // A directory for each session gives it its own tmux socket, so sessions do not share a
    // server. The destructor finds the directory again from socket_.
    char name[] = "/tmp/zrn-e2e-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::string tmp = name;
    socket_ = tmp + "/tmux.sock";
    pid_file_ = tmp + "/pid";
    {
        // The inner scope closes the file, and so flushes it, before tmux reads it. remain-on-exit
        // keeps the pane once its shell has ended, so that pane_dead() and capture() still have
        // something to ask; without the status line the program gets all the rows.
        std::ofstream conf(tmp + "/tmux.conf");
        conf << "set -g remain-on-exit on\n"
                "set -g status off\n"
                "set -g default-terminal tmux-256color\n"
                "set -g history-limit 0\n";
    }
    // The shell stays to record how the program ended and the terminal
    // modes it left behind.
    const std::string inner = "echo $$ > " + pid_file_ + "; env TERM=" + quote(term) + " " +
                              command + "; echo $? > " + tmp + "/status; stty -a > " + tmp +
                              "/modes";
    // inner is quoted once for sh -c and the result once more for the shell that popen() runs, so
    // tmux receives the whole command as one argument.
    const std::string args = "-f " + quote(tmp + "/tmux.conf") + " new-session -d -s e2e -x " +
                             std::to_string(columns) + " -y " + std::to_string(rows) + " -c " +
                             quote(dir) + " " + quote("sh -c " + quote(inner));
    int status = 0;
    shell("tmux -S " + quote(socket_) + " " + args + " 2>&1", &status);
    if (status != 0) throw std::runtime_error("tmux could not start: " + args);
    // A program that ends at once leaves no process to wait for.
    for (int i = 0; i < 300 && pid() <= 0 && !pane_dead(); ++i)
        sleep_ms(10);
}

TmuxSession::~TmuxSession() {
    // A program still running is ended by a termination signal, and waited
    // for, before its terminal goes.  Were the terminal taken away first,
    // the hang-up's SIGCONT could come just after the leak checker, at the
    // program's exit, stops the program to look at its memory: the stop is
    // then lost, and the program spins in the checker for good, taking a
    // core from every test after it.
    if (!pane_dead()) {
        if (const int program = pid(); program > 0) {
            kill(program, SIGTERM);
            // A stopped process does not act on SIGTERM until it is continued.
            if (stopped(program)) kill(program, SIGCONT);
            // The wait is for the pane, not just the program: the shell still has its status and
            // modes files to write. SIGKILL is the last resort after 10 s.
            if (!wait_until([&] { return pane_dead(); }, 10000)) kill(program, SIGKILL);
        }
    }
    shell("tmux -S " + quote(socket_) + " kill-server >/dev/null 2>&1");
    shell("rm -rf " + quote(socket_.substr(0, socket_.rfind('/'))));
}

// Errors are discarded and the status is not looked at, so a failed command looks like an empty
// answer: capture() then has no rows and pane_dead() is false.
std::string TmuxSession::tmux(const std::string& args) const {
    return shell("tmux -S " + quote(socket_) + " " + args + " 2>/dev/null");
}

void TmuxSession::keys(const std::vector<std::string>& names) {
    for (const auto& n : names) {
        tmux("send-keys -t e2e " + quote(n));
        // A lone Escape is told from the start of a sequence by the pause
        // after it (25 ms): keys must not run together.
        sleep_ms(30);
    }
}

void TmuxSession::type(const std::string& text) {
    for (char c : text) {
        // With -l tmux takes the character literally rather than looking it up as a key name, as
        // keys() wants it to.
        tmux("send-keys -t e2e -l " + quote(std::string(1, c)));
        // Typed at a person's pace, one key per read.
        sleep_ms(20);
    }
}

void TmuxSession::send_bytes(const std::string& bytes) {
    std::string hex;
    for (char c : bytes) {
        // Room for exactly a space, two hex digits and the final NUL. The cast through unsigned
        // char keeps a byte such as 0xe9 from being sign-extended to ffffffe9.
        char two[4];
        std::snprintf(two, sizeof two, " %02x",
                      static_cast<unsigned>(static_cast<unsigned char>(c)));
        hex += two;
    }
    tmux("send-keys -t e2e -H" + hex);
}

void TmuxSession::paste(const std::string& text) {
    // The -- lets the text begin with a dash without being read as an option.
    tmux("set-buffer -b e2e -- " + quote(text));
    tmux("paste-buffer -p -b e2e -t e2e");
}

std::string TmuxSession::pane_format(const std::string& format) const {
    std::string out = tmux("display-message -p -t e2e " + quote(format));
    // tmux ends its answer with a newline; without it a test can compare with plain text such as
    // "0,0".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

void TmuxSession::resize(int columns, int rows) {
    tmux("resize-window -t e2e -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

TermScreen TmuxSession::capture() const {
    const std::string raw = tmux("capture-pane -p -e -N -t e2e");
    TermScreen screen;
    // These hold the current attributes while the text is walked. They are not reset at a line
    // end, so a colour set on one row goes on into the next until a sequence changes it.
    int fg = -1;
    int bg = -1;
    int fg_index = -1;
    int bg_index = -1;
    bool bold = false;
    bool underline = false;
    bool reverse = false;
    std::vector<TermCell> row;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\n') {
            screen.rows.push_back(row);
            row.clear();
            continue;
        }
        if (c == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
            std::size_t j = i + 2;
            std::string params;
            while (j < raw.size() && ((raw[j] >= '0' && raw[j] <= '9') || raw[j] == ';'))
                params += raw[j++];
            // Sequences ending in 'm' set attributes; others are skipped without effect.
            if (j < raw.size() && raw[j] == 'm') {
                std::vector<int> p;
                std::stringstream ss(params);
                std::string item;
                while (std::getline(ss, item, ';'))
                    p.push_back(item.empty() ? 0 : std::stoi(item));
                if (p.empty()) p.push_back(0);
                for (std::size_t k = 0; k < p.size(); ++k) {
                    const int v = p[k];
                    if (v == 0) {
                        fg = bg = fg_index = bg_index = -1;
                        bold = underline = reverse = false;
                    } else if (v == 1) {
                        bold = true;
                    } else if (v == 4) {
                        underline = true;
                    } else if (v == 7) {
                        reverse = true;
                    } else if (v == 22) {
                        bold = false;
                    } else if (v == 24) {
                        underline = false;
                    } else if (v == 27) {
                        reverse = false;
                    } else if (v >= 30 && v <= 37) {
                        fg = pc_from_ansi(v - 30);
                        fg_index = v - 30;
                    } else if (v == 39) {
                        fg = fg_index = -1;
                    } else if (v >= 40 && v <= 47) {
                        bg = pc_from_ansi(v - 40);
                        bg_index = v - 40;
                    } else if (v == 49) {
                        bg = bg_index = -1;
                    } else if (v >= 90 && v <= 97) {
                        fg = pc_from_ansi(v - 90) + 8;
                        fg_index = v - 90 + 8;
                    } else if (v >= 100 && v <= 107) {
                        // A PC background has eight colours, so a bright one folds onto its dark
                        // one while the index keeps the difference: 101 gives bg 4 and bg_index 9.
                        bg = pc_from_ansi(v - 100);
                        bg_index = v - 100 + 8;
                    } else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                        // In 38;5;130 the 130 is the palette entry: fg becomes 6 and fg_index 130.
                        // Skipping two more parameters below keeps the 5 and the 130 from being
                        // read as attributes.
                        const int n = p[k + 2];
                        const int pc = pc_from_256(n);
                        if (v == 38) {
                            fg = pc;
                            fg_index = n;
                        } else {
                            // The -1 must be kept apart, since -1 & 7 would be 7, light grey. A
                            // bright entry folds to its dark one: 240 is PC 8 and gives 0.
                            bg = pc < 0 ? -1 : pc & 7;
                            bg_index = n;
                        }
                        k += 2;
                    }
                }
            }
            // j is at the sequence's final byte, and the loop's own increment steps past it.
            i = j;
            continue;
        }
        TermCell cell;
        cell.ch = c;
        // Bold brightens the eight dark colours, as on a PC: bold with 33 is 6 + 8 = 14, yellow.
        // The default and already bright colours stay, and fg_index keeps the number as sent.
        cell.fg = (bold && fg >= 0 && fg < 8) ? fg + 8 : fg;
        cell.bg = bg;
        cell.fg_index = fg_index;
        cell.bg_index = bg_index;
        cell.bold = bold;
        cell.underline = underline;
        cell.reverse = reverse;
        row.push_back(cell);
    }
    if (!row.empty()) screen.rows.push_back(row);
    return screen;
}

bool TmuxSession::wait_for(const std::string& text, int timeout_ms) const {
    return wait_until([&] { return capture().contains(text); }, timeout_ms);
}

bool TmuxSession::wait_for_at(int column, int row, const std::string& expected,
                              int timeout_ms) const {
    // The length comes from expected, so its trailing spaces count: "127     " also demands that
    // the rest of the field is blank.
    return wait_until(
        [&] { return capture().text(column, row, static_cast<int>(expected.size())) == expected; },
        timeout_ms);
}

bool TmuxSession::wait_settled(int quiet_ms, int timeout_ms) const {
    // The raw text with its escape sequences is compared, which is how a change of colour alone
    // counts. A program that has not yet reacted to its input looks just as quiet, so a caller
    // expecting a change should wait for it first.
    std::string last = tmux("capture-pane -p -e -N -t e2e");
    auto since = std::chrono::steady_clock::now();
    return wait_until(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            std::string screen = tmux("capture-pane -p -e -N -t e2e");
            if (screen != last) {
                last = std::move(screen);
                since = now;
                return false;
            }
            // Quiet time is real time, unlike the timeout, which wait_until() counts in pauses;
            // each change starts it again.
            return now - since >= std::chrono::milliseconds(quiet_ms);
        },
        timeout_ms, 20);
}

bool TmuxSession::pane_dead() const {
    // The pane's process is the shell, so this turns true after the program's status and modes
    // have been written.
    return tmux("display-message -p -t e2e '#{pane_dead}'").starts_with("1");
}

bool TmuxSession::wait_exit(int timeout_ms) const {
    return wait_until([&] { return pane_dead(); }, timeout_ms);
}

int TmuxSession::exit_status() const {
    std::ifstream in(dir_of_files() + "/status");
    // Stays -1 while there is no status file. For a program killed by a signal the shell records
    // 128 plus its number, 143 for SIGTERM.
    int status = -1;
    in >> status;
    return status;
}

int TmuxSession::pid() const {
    std::ifstream in(pid_file_);
    int shell_pid = 0;
    in >> shell_pid;
    if (shell_pid <= 0) return 0;
    // The file holds the shell's own id, and the program is its child; env replaces itself with
    // the program, so the id stays the same. If the command is a list, this is whichever child
    // runs now, such as the sleep after the program. 0 means no shell id yet or no child.
    const std::string child = shell("pgrep -P " + std::to_string(shell_pid) + " | head -1");
    return child.empty() ? 0 : std::stoi(child);
}

std::string TmuxSession::tty_modes() const {
    // Empty until the shell has reached its stty, the last thing it runs.
    std::ifstream in(dir_of_files() + "/modes");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string TmuxSession::tty_path() const {
    std::string path = tmux("display-message -p -t e2e '#{pane_tty}'");
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    return path;
}

std::string TmuxSession::dir_of_files() const {
    // The destructor removes this directory, so the files in it last as long as the session
    // object.
    return pid_file_.substr(0, pid_file_.rfind('/'));
}

}  // namespace e2e
