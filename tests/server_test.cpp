// The SCPI server's parser, command tree and instrument, on a link that
// records what it was asked to send.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/commands/settings_io.h"
#include "app/server/command_tree.h"
#include "app/server/event_loop.h"
#include "app/server/instrument.h"
#include "app/server/scpi_parser.h"
#include "app/synth/calculations.h"
#include "core/settings_file.h"
#include "core/words.h"
#include "platform/clock.h"
#include "server_fixture.h"
#include "support/example.h"
#include "support/scratch.h"

namespace zrn::server {
namespace {

using test_support::RecordingLink;
using test_support::serve_lines;
using test_support::Served;

// ---------------------------------------------------------------------------
// Parser.

struct ParseCase {
    std::string_view line;
    // Counts the units completed before any error, so a line can give both: "*IDN?;FREQ 1 2"
    // yields one unit and then -102 for the second.
    std::size_t units;
    int error;  // 0: none
};

// Empty units cost nothing: "FREQ 1e9;;FREQ?;" has four places between semicolons but yields two
// units and no error. A comma, by contrast, promises another parameter, so "FREQ 1," fails with
// -109.
TEST(ScpiParser, SplitsUnitsAndFindsTheirErrors) {
    const ParseCase cases[] = {
        {"", 0, 0},
        {"   \r", 0, 0},
        {"*IDN?", 1, 0},
        {"*idn?;*rst", 2, 0},
        {"FREQ 900.025 MHZ", 1, 0},
        {":SOUR2:FREQ:CW 10e6;FREQ?", 2, 0},
        {"FREQ 1e9;;FREQ?;", 2, 0},
        {"LIST:FREQ 1e9, 2 GHZ ,3E+8HZ", 1, 0},
        {"MMEM:LOAD:STAT \"a \"\"b\"\"\"", 1, 0},
        {"FREQ #H10", 1, 0},
        {"FREQ 1,", 0, -109},
        {"FREQ \"open", 0, -102},
        {"FR@Q 1", 0, -102},
        {"*IDN?;FREQ 1 2", 1, -102},
        {"FREQ .", 0, -102},
        {"FREQ #Z1", 0, -102},
        {"FREQ 1e999", 0, -123},  // an exponent beyond a double's
        {":", 0, -102},
        {"*", 0, -102},
        {"FREQ ?", 0, -102},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ", 0, -112},
    };
    for (const ParseCase& c : cases) {
        // Names the input line in the failure message, since all cases share the same two checks
        // below.
        SCOPED_TRACE(std::string(c.line));
        const ParsedLine p = parse_line(c.line);
        EXPECT_EQ(p.units.size(), c.units);
        EXPECT_EQ(p.error ? p.error->code : 0, c.error);
    }
}

// One line covers what the command tree relies on: mnemonics come out in upper case with their
// numeric suffix split off, and a leading colon and a trailing question mark become flags instead
// of staying in the header.
TEST(ScpiParser, TakesHeadersSuffixesNumbersAndUnitsApart) {
    const ParsedLine p = parse_line(":sour2:Freq:cw? ; LIST:FREQ 1.5 khz,2E3,-4e-1MHZ,INF,'x''y'");
    ASSERT_FALSE(p.error);
    ASSERT_EQ(p.units.size(), 2u);
    const ProgramUnit& q = p.units[0];
    EXPECT_TRUE(q.absolute);
    EXPECT_TRUE(q.query);
    ASSERT_EQ(q.header.size(), 3u);
    EXPECT_EQ(q.header[0], (Mnemonic{"SOUR", 2}));
    // A mnemonic written without a digit has no suffix at this stage. The default of 1 appears
    // later, when the tree matches the header.
    EXPECT_EQ(q.header[1], (Mnemonic{"FREQ", std::nullopt}));
    const auto& params = p.units[1].parameters;
    ASSERT_EQ(params.size(), 5u);
    // The parser leaves the number unscaled and hands the unit on beside it: "1.5 khz" is 1.5 with
    // "KHZ", not 1500. Whoever takes the parameter has to apply the unit.
    EXPECT_DOUBLE_EQ(params[0].number, 1.5);
    EXPECT_EQ(params[0].unit, "KHZ");
    EXPECT_DOUBLE_EQ(params[1].number, 2000.0);
    EXPECT_EQ(params[1].unit, "");
    EXPECT_DOUBLE_EQ(params[2].number, -0.4);
    EXPECT_EQ(params[2].unit, "MHZ");
    // INF is a word to the parser and not a number, so it is for the command to decide whether it
    // accepts it, as LIST:COUN does.
    EXPECT_EQ(params[3].kind, Parameter::Kind::characters);
    EXPECT_EQ(params[3].text, "INF");
    EXPECT_EQ(params[4].kind, Parameter::Kind::string);
    // A quote doubled inside a quoted string stands for one quote, so 'x''y' becomes x'y.
    EXPECT_EQ(params[4].text, "x'y");
}

// ---------------------------------------------------------------------------
// Tree.

TEST(CommandTree, MatchesShortLongAndOptionalForms) {
    // Capitals spell the short form, brackets mark a node that may be left out, and # marks a node
    // that takes a numeric suffix. The order matters here, as a match is reported by its index in
    // this array.
    const std::string_view patterns[] = {"*IDN", "[SOURce#]:FREQuency[:CW]", "SYSTem:ERRor[:NEXT]",
                                         "[SOURce#]:FREQuency:MODE"};
    const CommandTree tree(patterns);
    struct Case {
        std::string_view line;
        std::optional<std::size_t> row;
        // One entry for the pattern's # node, filled with 1 when the line gives no number or
        // leaves the whole node out: "FREQ 1" gives {1}, "SOURCE2:FREQUENCY 1" gives {2}.
        std::vector<long> suffixes;
    };
    const Case cases[] = {
        {"*IDN?", 0, {}},
        {"*idn?", 0, {}},
        {"FREQ 1", 1, {1}},
        {"frequency 1", 1, {1}},
        {"SOUR:FREQ:CW 1", 1, {1}},
        {"SOURCE2:FREQUENCY 1", 1, {2}},
        {"SOUR1:FREQ 1", 1, {1}},
        {"FREQ:MODE CW", 3, {1}},
        {"FREQU 1", std::nullopt, {}},  // neither short nor long
        {"FREQ2 1", std::nullopt, {}},  // no suffix on that node
        {"SYST:ERR?", 2, {}},
        {"SYSTEM:ERROR:NEXT?", 2, {}},
        {"SYST:NEXT?", std::nullopt, {}},  // a node left out that is not optional
        {"CW 1", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        const ParsedLine p = parse_line(c.line);
        ASSERT_EQ(p.units.size(), 1u);
        const auto found = tree.find(p.units[0].common, p.units[0].header);
        // Must stay an ASSERT: it guarantees that c.row holds a value whenever a match was found,
        // which the dereference below depends on.
        ASSERT_EQ(found.has_value(), c.row.has_value());
        if (!found) continue;
        EXPECT_EQ(found->row, *c.row);
        EXPECT_EQ(found->suffixes, c.suffixes);
    }
}

TEST(ListenAddress, TakesHostAndPortAPortAloneOrStdio) {
    struct Case {
        // When this is false the remaining fields are placeholders, because the loop moves on
        // before comparing them.
        std::string_view text;
        bool ok;
        std::string host, port;
        bool stdio;
    };
    const Case cases[] = {
        {"127.0.0.1:5025", true, "127.0.0.1", "5025", false},
        {"0.0.0.0:0", true, "0.0.0.0", "0", false},
        {"[::1]:5025", true, "::1", "5025", false},
        {"localhost:65535", true, "localhost", "65535", false},
        {"stdio", true, "", "", true},
        {"127.0.0.1", false, "", "", false},
        // A port alone is the loopback host's, with or without its colon.
        {":5025", true, "127.0.0.1", "5025", false},
        {"5025", true, "127.0.0.1", "5025", false},
        {":0", true, "127.0.0.1", "0", false},
        {"65536", false, "", "", false},
        {"50a", false, "", "", false},
        {":", false, "", "", false},
        {"", false, "", "", false},
        {"127.0.0.1:65536", false, "", "", false},
        {"127.0.0.1:99999999999999999999", false, "", "", false},
        {"127.0.0.1:50a", false, "", "", false},
        {"127.0.0.1:", false, "", "", false},
        {"[::1]5025", false, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        // Port 0 is accepted and 65535 is the highest that passes. The twenty-digit port checks
        // that a number too large for an integer is refused and does not wrap into range.
        const auto a = parse_listen(c.text);
        ASSERT_EQ(a.ok(), c.ok);
        if (!a) continue;
        EXPECT_EQ(a->stdio, c.stdio);
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
    }
}

// ---------------------------------------------------------------------------
// Instrument.

using test::example_settings;

class InstrumentTest : public ::testing::Test {
  protected:
    // Members are built in the order they are declared, not in the order written here, so
    // scratch_, dir_ and clock_ have to stay above link_ and instrument_, which use them.
    // Destruction runs the other way, so the directory outlives the instrument.
    InstrumentTest() : link_(clock_), instrument_(example_settings(), dir_, link_) {
        instrument_.set_clock(&clock_);
        client_ = instrument_.add_client();
    }

    // Gives the answer with its newline. An empty result means either that the line had nothing to
    // answer or that it is held in a wait; held() tells the two apart, and resume() later delivers
    // the held answer.
    std::string ask(std::string_view line) { return instrument_.execute(client_, line); }
    // Reading takes the oldest entry off the queue, so a second call shows the next error, or 0
    // when none is left.
    std::string next_error() { return ask("SYST:ERR?"); }
    // The answer starts with the code, and std::stoi stops at the comma after it, so -113 followed
    // by its message reads as -113.
    int next_code() { return std::stoi(next_error()); }

    // Runs what the event loop would, on the virtual clock, until nothing
    // is due or `until` passes.
    void run_until(int64_t until) {
        // Each pass jumps straight to the next due time, so seconds of waiting cost no real time.
        // The loop relies on run_due clearing the due time or moving it forward; otherwise it
        // would not end.
        while (const auto due = instrument_.next_due_us()) {
            if (*due > until) break;
            // A due time already in the past gives a negative difference, which is held at 0 so
            // that the clock does not run backwards.
            clock_.advance_us(std::max<int64_t>(*due - clock_.now_us(), 0));
            instrument_.run_due(clock_.now_us());
        }
        // Work may end early or be due after the limit, so the clock is brought up to the limit
        // itself. Callers can then count on the full interval having passed.
        clock_.advance_us(std::max<int64_t>(until - clock_.now_us(), 0));
    }

    const test::TempDir scratch_{"zrn-server-test"};
    const std::filesystem::path& dir_ = scratch_.path();
    VirtualClock clock_;
    RecordingLink link_;
    Instrument instrument_;
    Instrument::ClientId client_ = 0;
};

TEST_F(InstrumentTest, IdentifiesItselfAndStartsWithoutErrors) {
    const std::string idn = ask("*IDN?");
    EXPECT_NE(idn.find(",zrn5130,simulated port,"), std::string::npos) << idn;
    EXPECT_TRUE(idn.ends_with("," ZRN_PROJECT_VERSION "\n")) << "the project's version: " << idn;
    EXPECT_EQ(idn.back(), '\n');
    EXPECT_EQ(next_error(), "0,\"No error\"\n");
    EXPECT_TRUE(link_.sends.empty()) << "nothing is sent until asked";
}

TEST_F(InstrumentTest, AFrequencyThatSolvesIsSentAsTheWordsOfItsSettings) {
    ask("FREQ 900.125 MHZ");
    EXPECT_EQ(next_code(), 0);
    ASSERT_EQ(link_.sends.size(), 1u);
    EXPECT_EQ(link_.sends[0], InstrumentLink::Words::sequence);
    EXPECT_EQ(ask("FREQ?"), "900125000.000\n");
    // The words sent are those `words` prints for the same settings.
    State s = instrument_.state();
    ASSERT_TRUE(synth::assemble(s));
    const auto expected = assembled_words(s);
    // Sizes are compared with an ASSERT because the loop below indexes last_words by the length of
    // the expected words.
    ASSERT_EQ(link_.last_words.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(link_.last_words[i].bits, expected[i].bits);
    // The same frequency in Hz, kHz and GHz programs the same words.
    for (std::string_view line :
         {"FREQ 900125000", "SOUR:FREQ:CW 900125 KHZ", "SOURCE1:FREQUENCY 0.900125GHZ"}) {
        // Moves away first, so that the 900.125 MHz read back can only come from the line under
        // test and not from the one before it.
        ask("FREQ 901 MHZ");
        ask(line);
        EXPECT_EQ(ask("FREQ?"), "900125000.000\n") << line;
    }
    // Errors queue up, so this single read after the loop would show the first one raised by any
    // of its lines.
    EXPECT_EQ(next_code(), 0);
}

TEST_F(InstrumentTest, AFrequencyThatDoesNotSolveSendsNothingAndSaysSo) {
    // The frequency is kept to prove that a refused command leaves the settings as they were,
    // besides sending nothing.
    const std::string before = ask("FREQ?");
    ask("FREQ 900.025 MHZ");
    EXPECT_EQ(next_code(), device_error::no_divider_solution);
    EXPECT_TRUE(link_.sends.empty());
    EXPECT_EQ(ask("FREQ?"), before);
}

TEST_F(InstrumentTest, ErrorsTakeTheirStandardCodes) {
    struct Case {
        std::string_view line;
        int code;
    };
    const Case cases[] = {
        {"FROB 1", -113},
        {"FREQ", -109},
        {"FREQ 1 MHZ, 2", -108},
        {"FREQ 1 VOLT", -131},
        {"FREQ \"x\"", -104},
        {"FREQ -5 MHZ", -222},
        {"FREQ MAXIMUM", -224},
        {"FREQ 1 2", -102},
        {"SOUR3:FREQ 1", -114},
        {"*IDN", -113},
        {"WORD:SEND?", -113},
        {"CN 300", -222},
        {"SOUR2:CN 3", -114},
        {"FREQ:MODE SOME", -224},
        {"INIT", -221},
        {"MMEM:LOAD:STAT \"../init.cfg\"", -257},
        {"MMEM:LOAD:STAT \"nothing.cfg\"", -256},
        {"MMEM:STOR:STAT \"a/b\"", -257},
    };
    for (const Case& c : cases) {
        ask(c.line);
        EXPECT_EQ(next_code(), c.code) << c.line;
        // The second read has to find an empty queue: a bad line leaves exactly one error, and
        // nothing spills over into the next case.
        EXPECT_EQ(next_code(), 0) << c.line;
    }
}

TEST_F(InstrumentTest, TheQueueOverflowsIntoItsLastEntryAndTheStatusShowsIt) {
    // Thirty errors meet a queue of twenty. The first nineteen are kept and the last place turns
    // into -350, so the oldest errors, which usually explain the rest, survive the overflow.
    for (int i = 0; i < 30; ++i)
        ask("FROB");
    EXPECT_EQ(ask("SYST:ERR:COUN?"), "20\n");
    // 4 is bit 2 of the status byte, which says that the error queue is not empty.
    EXPECT_EQ(ask("*STB?"), "4\n");
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(next_code(), -113);
    EXPECT_EQ(next_code(), -350);
    EXPECT_EQ(next_code(), 0);
    // Command errors set bit 5 of the event status register, read once.
    EXPECT_EQ(ask("*ESR?"), "32\n");
    EXPECT_EQ(ask("*ESR?"), "0\n");
    // With bit 5 enabled the command error also reaches the status byte: 32 for the event summary
    // plus 4 for the waiting error makes 36. *CLS then clears both sources, so the byte falls to
    // 0.
    ask("*ESE 32;FROB");
    EXPECT_EQ(ask("*STB?"), "36\n");
    ask("*CLS");
    EXPECT_EQ(ask("*STB?"), "0\n");
}

TEST_F(InstrumentTest, ClientsKeepTheirOwnErrors) {
    // Both clients share the instrument's settings but not the error queue, so one client's
    // mistake cannot be read, or used up, by the other.
    const auto other = instrument_.add_client();
    ask("FROB");
    EXPECT_EQ(instrument_.execute(other, "SYST:ERR?"), "0,\"No error\"\n");
    EXPECT_EQ(next_code(), -113);
}

TEST_F(InstrumentTest, QueriesOfOneLineAnswerInOneLineAndPathsCarryOn) {
    // Answers are joined by semicolons with one newline at the end, and the FREQ command in
    // between adds nothing to them.
    EXPECT_EQ(ask("*OPC?;:FREQ 900.125MHZ;FREQ?;SYST:ERR?"), "1;900125000.000;0,\"No error\"\n");
    // After "SOUR2:FREQ", "FREQ?" is under SOUR2; after ":" it starts afresh.
    EXPECT_EQ(ask("SOUR2:FREQ 81 MHZ;FREQ?;:FREQ?"), "81000000.000;900125000.000\n");
}

TEST_F(InstrumentTest, TheAuxiliaryLoopHasItsOwnFrequency) {
    const std::string before = ask("FREQ?");
    ask("SOUR2:FREQ 81 MHZ");
    EXPECT_EQ(next_code(), 0);
    EXPECT_EQ(ask("SOUR2:FREQ?"), "81000000.000\n");
    EXPECT_EQ(ask("FREQ?"), before);
    // A refusal here carries the counter error and not the divider error of the main loop, so a
    // client can tell which of the two loops could not be solved.
    ask("SOUR2:FREQ 80.5 MHZ");
    EXPECT_EQ(next_code(), device_error::no_counter_solution);
}

TEST_F(InstrumentTest, WordsLockAndLockTime) {
    State s = instrument_.state();
    ASSERT_TRUE(synth::assemble(s));
    std::string expected;
    for (const AssembledWord& w : assembled_words(s)) {
        char hex[16];
        // The text must match WORD? digit for digit: a word of kind a1 is padded to eight hex
        // digits, the others to six.
        std::snprintf(hex, sizeof hex, w.kind == WordKind::a1 ? "0x%08X" : "0x%06X", w.bits);
        expected += (expected.empty() ? "" : ",") + std::string(hex);
    }
    EXPECT_EQ(ask("WORD?"), expected + "\n");
    ask("WORD:SEND");
    // WORD? went first, so a count of one also shows that asking for the words does not send them.
    EXPECT_EQ(link_.sends.size(), 1u);
    // The lock time waits for the watch that follows the transfer: read
    // every 0.1 ms from the strobe, so 20.049 ms is seen at 20.1 ms.
    EXPECT_EQ(ask("LOCK:TIME?"), "");
    EXPECT_TRUE(instrument_.held(client_));
    run_until(clock_.now_us() + 2'000'000);
    // A wait ends in two steps: released() names the clients whose wait is over, and resume() runs
    // the rest of the held line and returns its whole answer.
    EXPECT_EQ(instrument_.released(), std::vector<Instrument::ClientId>{client_});
    EXPECT_EQ(instrument_.resume(client_), "20.1\n");
    EXPECT_FALSE(instrument_.held(client_));
    // The watch is over, so the same question is now answered at once from the stored result.
    EXPECT_EQ(ask("LOCK:TIME?"), "20.1\n");
    EXPECT_EQ(ask("LOCK?"), "1\n");
    EXPECT_EQ(ask("STAT:QUES:COND?"), "0\n");
    link_.lock = false;
    EXPECT_EQ(ask("LOCK?"), "0\n");
    EXPECT_EQ(ask("STAT:QUES:COND?"), std::to_string(ques_unlocked) + "\n");
    // The condition register shows the present state, while this event register remembers a change
    // and is cleared by reading. That is why the second read gives 0 although the line is still
    // low.
    EXPECT_EQ(ask("STAT:QUES?"), std::to_string(ques_unlocked) + "\n");
    EXPECT_EQ(ask("STAT:QUES?"), "0\n");
    // A line that does not rise within 1200 ms.
    ask("WORD:SEND;LOCK:TIME?");
    // The two runs bracket the limit: at 1199 ms the client is still held, and at 1201 ms the
    // watch has given up.
    run_until(clock_.now_us() + 1'199'000);
    EXPECT_TRUE(instrument_.released().empty()) << "the watch runs 1200 ms from the strobe";
    run_until(clock_.now_us() + 2'000);
    EXPECT_EQ(instrument_.resume(client_), "9.91E+37\n");
    EXPECT_EQ(next_code(), device_error::not_locked);
    for (const bool lock : {false, true}) {
        link_.lock = lock;
        EXPECT_EQ(ask("*TST?"), "");
        // Two seconds exceed the 1200 ms limit, so the self-test has finished even when the line
        // stays low. It answers 0 for a pass and 1 for a failure.
        run_until(clock_.now_us() + 2'000'000);
        EXPECT_EQ(instrument_.resume(client_), lock ? "0\n" : "1\n");
    }
}

TEST_F(InstrumentTest, TheLockTimeCountsFromTheStrobeHoweverLateItIsAsked) {
    ask("WORD:SEND");
    run_until(clock_.now_us() + 500'000);
    EXPECT_FALSE(instrument_.watching_lock());
    const int readings = link_.readings;
    EXPECT_EQ(ask("LOCK:TIME?"), "20.1\n");
    EXPECT_EQ(link_.readings, readings) << "the line is not read again";
    // A line seen high at 20.1 ms takes about 201 readings at 0.1 ms each, and 205 leaves a little
    // room. Polling through the whole 500 ms would take about 5000.
    EXPECT_LT(readings, 205) << "the watch ends when the line is high";
    // A port whose status cannot be read gives no lock time but its reason.
    link_.read_fails = true;
    ask("WORD:SEND");
    EXPECT_EQ(ask("LOCK:TIME?"), "9.91E+37\n");
    const std::string e = next_error();
    EXPECT_EQ(std::stoi(e), device_error::link_failed);
    EXPECT_NE(e.find("cannot be read"), std::string::npos) << e;
}

TEST_F(InstrumentTest, AWaitHoldsItsClientOnlyAndTheRestOfItsLine) {
    const auto other = instrument_.add_client();
    ask("WORD:SEND");
    // FREQ? could be answered at once, but its answer is kept back with the rest, since one line
    // gives one response.
    EXPECT_EQ(ask("FREQ?;LOCK:TIME?;SOUR2:FREQ?"), "");
    EXPECT_EQ(instrument_.execute(other, "SYST:ERR?"), "0,\"No error\"\n");
    EXPECT_FALSE(instrument_.held(other));
    const std::string freq = instrument_.execute(other, "FREQ?");
    const std::string aux = instrument_.execute(other, "SOUR2:FREQ?");
    run_until(clock_.now_us() + 2'000'000);
    const std::string answer = instrument_.resume(client_);
    // The newline of the first answer is cut off to rebuild the joined line. The last one keeps
    // its own, which ends the response.
    EXPECT_EQ(answer, freq.substr(0, freq.size() - 1) + ";20.1;" + aux) << answer;
}

TEST_F(InstrumentTest, OperationCompleteWaitsForAFiniteList) {
    const auto other = instrument_.add_client();
    const auto third = instrument_.add_client();
    // Two frequencies played twice make four hops, and the three 1 ms dwells between them put the
    // last hop at about 3 ms. The check at 2.5 ms therefore falls while the list still plays.
    ask("LIST:FREQ 900.125 MHZ, 901 MHZ;:LIST:COUN 2;:LIST:DWEL 1 MS;:FREQ:MODE LIST");
    EXPECT_EQ(ask("INIT;*OPC?;STAT:OPER:COND?;FREQ?"), "");
    EXPECT_EQ(instrument_.execute(other, "*WAI;*IDN?"), "");
    // *OPC, unlike *OPC? and *WAI, does not hold its client: the line goes on at once and reads 8,
    // the running list. Its mark, bit 0 of the event status register, is set when the list ends.
    EXPECT_EQ(instrument_.execute(third, "*ESE 1;*OPC;STAT:OPER:COND?"), "8\n");
    EXPECT_EQ(instrument_.execute(third, "*ESR?"), "0\n");
    run_until(clock_.now_us() + 2'500);
    EXPECT_TRUE(instrument_.released().empty()) << "the list still plays";
    run_until(clock_.now_us() + 100'000);
    EXPECT_FALSE(instrument_.list_running());
    EXPECT_EQ(instrument_.released(), (std::vector<Instrument::ClientId>{client_, other}));
    // The 0 and the last frequency show that the rest of the line ran after the list ended, not
    // when the line arrived.
    EXPECT_EQ(instrument_.resume(client_), "1;0;901000000.000\n");
    EXPECT_NE(instrument_.resume(other).find(",zrn5130,"), std::string::npos);
    EXPECT_EQ(link_.sends.size(), 4u);
    EXPECT_EQ(instrument_.execute(third, "*ESR?"), "1\n") << "*OPC notes the end";
    // Another client's ABORt ends the wait; an endless list is not waited for.
    ask("LIST:COUN 5;:INIT;*OPC?");
    EXPECT_TRUE(instrument_.held(client_));
    instrument_.execute(other, "ABOR");
    EXPECT_EQ(instrument_.released(), std::vector<Instrument::ClientId>{client_});
    EXPECT_EQ(instrument_.resume(client_), "1\n");
    // An endless count would hold the client forever, so *OPC? answers at once, and the 8 beside
    // it shows that the list is still running.
    EXPECT_EQ(ask("LIST:COUN INF;:INIT;*OPC?;STAT:OPER:COND?"), "1;8\n");
    ask("ABOR");
    // A client that goes while it waits leaves nothing behind.
    ask("LIST:COUN 1;:INIT;*WAI");
    instrument_.remove_client(client_);
    EXPECT_TRUE(instrument_.released().empty());
}

TEST_F(InstrumentTest, TheUnlockedConditionFollowsTheLineReadBetweenCommands) {
    // Enables the unlocked bit in the questionable register's summary, which appears as 8 in the
    // status byte.
    ask("STAT:QUES:ENAB 32");
    instrument_.read_lock_line();
    EXPECT_EQ(ask("*STB?"), "0\n");
    link_.lock = false;
    instrument_.read_lock_line();
    EXPECT_EQ(ask("*STB?"), "8\n") << "the rising unlocked bit is latched";
    link_.lock = true;
    instrument_.read_lock_line();
    // The line is high again, yet the event is still there, because it is latched until read.
    // Reading it clears the summary too, so the status byte drops to 0.
    EXPECT_EQ(ask("STAT:QUES:EVEN?"), std::to_string(ques_unlocked) + "\n");
    EXPECT_EQ(ask("*STB?"), "0\n");
    // A line that cannot be read is no answer: the condition stays.
    link_.read_fails = true;
    instrument_.read_lock_line();
    EXPECT_EQ(next_code(), device_error::link_failed);
    link_.read_fails = false;
    EXPECT_EQ(ask("STAT:QUES?"), "0\n");
}

TEST_F(InstrumentTest, AFailingLinkIsAnErrorWithItsReason) {
    link_.fail = true;
    ask("WORD:SEND");
    const std::string e = next_error();
    EXPECT_EQ(std::stoi(e), device_error::link_failed);
    EXPECT_NE(e.find("the port went away"), std::string::npos) << e;
}

TEST_F(InstrumentTest, SettingsByNameAreCheckedAndSentInTheirWord) {
    // The example file is in mode EPM: CN lives in B, NR in D, FMOD in C.
    ask("CN 100");
    EXPECT_EQ(next_code(), 0);
    EXPECT_EQ(ask("CN?"), "100\n");
    // A single setting costs one transfer of the word that holds it, not the whole sequence.
    ASSERT_EQ(link_.sends.size(), 1u);
    EXPECT_EQ(link_.sends.back(), InstrumentLink::Words::b);
    ask("DEV:NR 12");
    EXPECT_EQ(link_.sends.back(), InstrumentLink::Words::d);
    ask("SOUR1:FMOD 16");
    EXPECT_EQ(link_.sends.back(), InstrumentLink::Words::c);
    ask("FMOD 17");
    EXPECT_EQ(next_code(), -222);
    ask("PRESC 1");  // mode SA7025 only
    EXPECT_EQ(next_code(), -221);
    // A change of mode sends the full sequence. It also changes the limits: FMOD 16 was accepted
    // in the earlier mode, and FMOD 5 is refused in this one.
    ask("DEV:MODE SA7025");
    EXPECT_EQ(ask("DEV:MODE?"), "0\n");
    EXPECT_EQ(link_.sends.back(), InstrumentLink::Words::sequence);
    ask("FMOD 5");
    EXPECT_EQ(next_code(), -222);
    ask("*RST");
    EXPECT_EQ(ask("CN?;DEV:MODE?"), std::to_string(example_settings().pll1cn) + ";1\n");
}

TEST_F(InstrumentTest, TheStrobePauseTakesWhatItsPaneShowsUnflagged) {
    // 0 is the speed-up wait of the A0 word; the pane flags only 32767.
    for (std::string_view line : {"STR 0", "STR 5", "STR -1", "STR 32766"}) {
        ask(line);
        EXPECT_EQ(next_code(), 0) << line;
    }
    ask("STR 32767");
    EXPECT_EQ(next_code(), -222);
    // The refused value left the last accepted one in place.
    EXPECT_EQ(ask("STR?"), "32766\n");

    // STR 0's words are those words gives for a file holding it.
    ask("STR 0");
    ask("MMEM:STOR:STAT \"str0.cfg\"");
    ASSERT_EQ(next_code(), 0);
    State saved;
    std::ifstream in(dir_ / "str0.cfg", std::ios::binary);
    // The return value is compared with settings_lines to make sure that the stored file is
    // complete, so the strobe value checked next was read from it and is not a default.
    ASSERT_EQ(load_settings(std::string(std::istreambuf_iterator<char>(in), {}), saved),
              settings_lines);
    EXPECT_EQ(saved.pll1strobe, 0);
    std::ostringstream out, err;
    CliContext context{out, err, clock_, {}, dir_};
    // The command-line program reads the same file from the same directory, which makes it an
    // independent source for the words the server should report.
    ASSERT_EQ(run_cli({"words", "str0.cfg"}, context), 0) << err.str();
    std::string listed;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
        listed += (listed.empty() ? "" : ",") + line.substr(line.find('\t') + 1);
    EXPECT_EQ(ask("WORD?"), listed + "\n");
    EXPECT_EQ(listed.find("0x"), 0u) << listed;
}

TEST_F(InstrumentTest, FlaggedOrCutValuesAreOutOfRangeAndFmodGoesInItsModesWord) {
    // G's pane flags only above 15, but its 4 bits would cut -1 to 15.
    ask("G -1");
    EXPECT_EQ(next_code(), -222);
    ask("FMOD 0");  // flagged in mode EPM
    EXPECT_EQ(next_code(), -222);
    ask("DEV:MODE SA7025");
    // Counted after the mode change, because that sends words of its own.
    const std::size_t sent = link_.sends.size();
    ask("FMOD 0");  // the FM bit of the D word in mode SA7025
    EXPECT_EQ(next_code(), 0);
    ASSERT_EQ(link_.sends.size(), sent + 1);
    EXPECT_EQ(link_.sends.back(), InstrumentLink::Words::d);
    ask("G 1");  // mode EPM's only
    EXPECT_EQ(next_code(), -221);
}

TEST_F(InstrumentTest, SettingsFilesStayInTheServersDirectory) {
    ask("CN 77");
    ask("MMEM:STOR:STAT \"kept.cfg\"");
    EXPECT_EQ(next_code(), 0);
    ASSERT_TRUE(std::filesystem::is_regular_file(dir_ / "kept.cfg"));
    ask("*RST");
    EXPECT_NE(ask("CN?"), "77\n");
    // Earlier commands have already sent words, so the load is judged by the count staying the
    // same and not by its being zero.
    const std::size_t sent = link_.sends.size();
    ask("MMEM:LOAD:STAT \"kept.cfg\"");
    EXPECT_EQ(next_code(), 0);
    EXPECT_EQ(ask("CN?"), "77\n");
    EXPECT_EQ(link_.sends.size(), sent) << "a load sends nothing, as F8";
    // A link out of the directory, or a FIFO, is not a settings file.
    std::filesystem::create_symlink("/etc/passwd", dir_ / "away");
    ask("MMEM:LOAD:STAT \"away\"");
    EXPECT_EQ(next_code(), -257);
    // Storing has to refuse the link as well, or the settings would be written to the file it
    // points to.
    ask("MMEM:STOR:STAT \"away\"");
    EXPECT_EQ(next_code(), -257);
    // Opening a FIFO for reading normally blocks until a writer appears, so a load that did not
    // refuse it would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    ask("MMEM:LOAD:STAT \"pipe\"");
    EXPECT_EQ(next_code(), -257);
    for (std::string_view bad : {"\"\"", "\"..\"", "\".\"", "\"/etc/passwd\"", "\"a\x01\""}) {
        ask("MMEM:STOR:STAT " + std::string(bad));
        EXPECT_EQ(next_code(), -257) << bad;
    }
}

TEST_F(InstrumentTest, PlanAnswersTheBestPlanInOneLine) {
    const std::string plan = ask("PLAN? 900.025 MHZ");
    EXPECT_EQ(next_code(), 0);
    // The first newline is also the last character, so a plan of several parts still arrives as
    // one response.
    EXPECT_EQ(plan.find('\n'), plan.size() - 1);
    EXPECT_NE(plan.find("MHZ 900.025"), std::string::npos) << plan;
    ask("PLAN? 0");
    EXPECT_EQ(next_code(), -222);
}

TEST_F(InstrumentTest, AListIsSolvedWholeBeforeItPlays) {
    ask("LIST:FREQ 900.125 MHZ, 900.025 MHZ, 901 MHZ");
    const std::string e = next_error();
    EXPECT_EQ(std::stoi(e), device_error::no_divider_solution);
    EXPECT_NE(e.find("channel 2"), std::string::npos) << e;
    // One unsolvable channel rejects the whole list, so not even the first frequency, which does
    // solve, is kept.
    EXPECT_EQ(ask("LIST:FREQ:POIN?"), "0\n");

    ask("LIST:FREQ 900.125 MHZ, 901 MHZ;:LIST:COUN 2;:LIST:DWEL 1 MS;:FREQ:MODE LIST;:INIT");
    EXPECT_EQ(next_code(), 0);
    EXPECT_TRUE(instrument_.list_running());
    std::vector<std::string> heard;
    // Hops are played by hand, without the clock. The limit of ten keeps a list that fails to stop
    // from looping forever; four hops are expected.
    for (int hop = 0; hop < 10 && instrument_.list_running(); ++hop) {
        instrument_.play_hop(0);
        heard.push_back(ask("FREQ?"));
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"900125000.000\n", "901000000.000\n",
                                               "900125000.000\n", "901000000.000\n"}));
    ASSERT_EQ(link_.sends.size(), 4u);
    EXPECT_EQ(link_.sends[0], InstrumentLink::Words::sequence);
    // The first hop sends the full sequence and the next one just the A word, as the other
    // settings are already in place.
    EXPECT_EQ(link_.sends[1], InstrumentLink::Words::a);
    ask("LIST:COUN INF;:INIT");
    instrument_.play_hop(0);
    EXPECT_TRUE(instrument_.list_running());
    ask("ABOR");
    EXPECT_FALSE(instrument_.list_running());
}

// A virtual clock on which the lock watch waits for the link's events, as
// on the machine's clock.
class EventClock final : public VirtualClock {
  public:
    bool watches_descriptors() const override { return true; }
};

// Told of the line's changes, the watch does not read it every 0.1 ms but
// as soon as it changes: the lock time is the change's own (20.049 ms), where
// a poll sees it at 20.1 ms.
TEST(InstrumentLockEvents, TheWatchToldOfTheLinesChangesReadsItAsItChanges) {
    EventClock clock;
    RecordingLink link(clock);
    // Nothing writes to this descriptor. It gives the instrument something to wait on, while the
    // loop below decides when it would have turned readable.
    link.event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(link.event_fd, 0);
    Instrument instrument(example_settings(), std::filesystem::temp_directory_path(), link);
    instrument.set_clock(&clock);
    const auto client = instrument.add_client();
    EXPECT_EQ(instrument.execute(client, "WORD:SEND;LOCK:TIME?"), "");
    // As the event loop runs it: the timer at the due time, the descriptor
    // turning readable as the line rises.
    const int64_t rises = clock.now_us() + link.settle_us;
    int wakes = 0;
    while (const auto due = instrument.next_due_us()) {
        ++wakes;
        // Whichever comes first wins, the line's rise or the timer, and the rise counts only while
        // the instrument is really waiting on this descriptor.
        const bool told = instrument.lock_event_fd() == link.event_fd && rises <= *due;
        clock.advance_us(std::max<int64_t>((told ? rises : *due) - clock.now_us(), 0));
        if (told) {
            // Events are taken before the line is read, so that a change arriving in between
            // leaves the descriptor readable and is not lost.
            instrument.take_lock_events();
            instrument.read_lock_line();
        } else {
            instrument.run_due(clock.now_us());
        }
    }
    EXPECT_EQ(instrument.released(), std::vector<Instrument::ClientId>{client});
    // 20.049 ms shown to one decimal is 20.0. The polled watch reports 20.1 for the same line.
    EXPECT_EQ(instrument.resume(client), "20.0\n");
    EXPECT_EQ(wakes, 1) << "woken by the change alone";
    // Two readings are enough here, where polling every 0.1 ms needs about two hundred.
    EXPECT_EQ(link.readings, 2);
    ::close(link.event_fd);
}

// ---------------------------------------------------------------------------
// The event loop, one client on pipes, on the machine's clock.

TEST(EventLoop, AWaitingClientsLaterLinesRunAfterTheList) {
    RealClock clock;
    RecordingLink link(clock);
    const test::TempDir dir;
    Instrument instrument(example_settings(), dir.path(), link);
    instrument.set_clock(&clock);
    // The *OPC? line is held until the list ends, and the line after it must wait its turn even
    // though it has already arrived. Running early, its FREQ? could report a hop other than the
    // last.
    const Served s = serve_lines(instrument, clock,
                                 "LIST:FREQ 900.125 MHZ,901 MHZ;:LIST:DWEL 20 MS;:LIST:COUN 2;"
                                 ":FREQ:MODE LIST;:INIT\n"
                                 "*OPC?;STAT:OPER:COND?\nFREQ?;LOCK:TIME?\n");
    // The lock time of the last hop, read on the machine's clock.
    const std::string first = "1;0\n901000000.000;";
    ASSERT_EQ(s.output.substr(0, first.size()), first) << s.output;
    const double lock_ms = std::stod(s.output.substr(first.size()));
    EXPECT_GE(lock_ms, 20.0);
    // The upper limit is loose because this runs on the real clock, where a busy machine can wake
    // the loop late.
    EXPECT_LT(lock_ms, 100.0);
    EXPECT_GE(s.ms, 60.0) << "three dwells between four hops";
    EXPECT_EQ(link.sends.size(), 4u);
}

TEST(EventLoop, TheUnlockedConditionFollowsTheLineWithoutACommand) {
    struct Case {
        const char* what;
        bool events;
        int unlock_ms;
        int dwell_ms;
    };
    // Polled every 100 ms; with events at once, before a poll could see it.
    const Case cases[] = {{"polled", false, 50, 300}, {"events", true, 30, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RealClock clock;
        RecordingLink link(clock);
        link.strobe_untold = true;  // no lock watch after the hops
        link.unlock_at_us = clock.now_us() + int64_t{c.unlock_ms} * 1000;
        if (c.events) {
            // A timer stands in for the port's change notice: the descriptor turns readable at the
            // moment the simulated line falls.
            link.event_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
            ASSERT_GE(link.event_fd, 0);
            itimerspec at{};
            // 30 ms becomes 30,000,000 ns, well below the limit of one second for this field. The
            // interval stays zero, so the timer fires once.
            at.it_value.tv_nsec = long{c.unlock_ms} * 1'000'000;
            // The zero flag makes the time relative to this call, which comes after unlock_at_us
            // was set, so the line is already low when the timer fires.
            ASSERT_EQ(timerfd_settime(link.event_fd, 0, &at, nullptr), 0);
        }
        const test::TempDir dir;
        Instrument instrument(example_settings(), dir.path(), link);
        instrument.set_clock(&clock);
        const Served s = serve_lines(
            instrument, clock,
            "STAT:QUES:ENAB 32;*STB?\nLIST:FREQ 900.125 MHZ,901 MHZ;:LIST:DWEL " +
                std::to_string(c.dwell_ms) + " MS;:LIST:COUN 1;:FREQ:MODE LIST;:INIT;*WAI;*STB?\n");
        // The first status byte is read before the line falls. The second waits for the list, and
        // its 8 shows that the loop noticed the change with no command asking for the line.
        EXPECT_EQ(s.output, "0\n8\n");
        if (link.event_fd >= 0) ::close(link.event_fd);
    }
}

}  // namespace
}  // namespace zrn::server
