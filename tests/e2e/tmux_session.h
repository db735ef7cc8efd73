// Runs the real program in a detached tmux session of its own and reads its
// screen back with colours, as a person at a terminal would see it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

struct TermCell {
    char ch = ' ';
    int fg = -1;  // PC colour 0-15, -1 for the terminal's default
    int bg = -1;  // PC colour 0-7, -1 for the terminal's default
    // The terminal's own colour numbers (0-255) as the program sent them,
    // -1 for the default.
    int fg_index = -1;
    int bg_index = -1;
    bool bold = false;
    bool underline = false;
    bool reverse = false;
};

struct TermScreen {
    std::vector<std::vector<TermCell>> rows;  // rows[row - 1][column - 1]
    // len characters from (column, row), 1-based; blanks past the end.
    std::string text(int column, int row, int len) const;
    std::string row_text(int row) const;
    const TermCell& at(int column, int row) const;
    bool contains(const std::string& needle) const;
    // Same characters and colours in every cell of the 80 x 25 screen.
    bool same_as(const TermScreen& other) const;
    std::string dump() const;
};

class TmuxSession {
  public:
    // Starts command (run by sh) in a new session of the given size, in dir,
    // with TERM set to term.
    TmuxSession(const std::string& command, int columns, int rows, const std::string& dir,
                const std::string& term = "tmux-256color");
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // tmux key names (F1, Enter, Escape, C-q, Up ...), one per element.
    void keys(const std::vector<std::string>& names);
    // Literal text, typed character by character.
    void type(const std::string& text);
    void resize(int columns, int rows);
    // Raw bytes, sent at once as a terminal sends a report of its own.
    void send_bytes(const std::string& bytes);
    // Text pasted as a terminal pastes it: between bracketed-paste markers
    // where the program asked for them, bare otherwise; line ends as CR.
    void paste(const std::string& text);
    // A tmux format of the pane (#{mouse_any_flag} ...): the modes the
    // program left the terminal in.
    std::string pane_format(const std::string& format) const;

    TermScreen capture() const;
    // Waits until the screen shows text; false after timeout_ms.
    bool wait_for(const std::string& text, int timeout_ms = 5000) const;
    // Waits until the text at (column, row) equals expected.
    bool wait_for_at(int column, int row, const std::string& expected, int timeout_ms = 5000) const;
    // Waits until the screen has not changed, characters or colours, for
    // quiet_ms: the program has drawn what it is going to draw.
    bool wait_settled(int quiet_ms = 200, int timeout_ms = 5000) const;
    // Waits until the program has ended (and the shell has noted how);
    // false after timeout_ms.
    bool wait_exit(int timeout_ms = 5000) const;
    int exit_status() const;
    // The program's process id (the shell execs it).
    int pid() const;
    // The terminal modes the program left, as stty printed them after it.
    std::string tty_modes() const;
    // The pane's terminal device, for doing to it what a shell would.
    std::string tty_path() const;

  private:
    bool pane_dead() const;
    std::string tmux(const std::string& args) const;
    std::string dir_of_files() const;
    std::string socket_;
    std::string dir_;
    std::string pid_file_;
};

// Runs a shell command, returns its standard output.
std::string shell(const std::string& command, int* status = nullptr);
void sleep_ms(int ms);
// Polls condition every poll_ms until it holds; false if it still does not
// after timeout_ms.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 5000, int poll_ms = 50);

// Whether the process stands stopped (by a job-control signal).
bool stopped(int pid);
// Whether the process has ended (gone, or a zombie not yet reaped): a look
// at /proc, cheap enough to time an exit by on a loaded machine, where a
// question to tmux can take longer than what is timed.
bool ended(int pid);

// F10 and Enter, the words of the working screen sent; true once the lock
// indicator says "Locked" (within 10 s).
bool send_until_locked(TmuxSession& t);

}  // namespace e2e
