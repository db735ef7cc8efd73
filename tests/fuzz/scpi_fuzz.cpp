// Fuzz target: SCPI lines through the parser, the command tree and the
// instrument, on a link that only counts what it is asked to send.  Every
// line gives an answer line or nothing, and errors in the queue, never more.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "app/server/instrument.h"
#include "app/server/scpi_parser.h"

namespace {

class NullLink final : public zrn::server::InstrumentLink {
  public:
    zrn::Result<> check_port(const zrn::State&) override { return {}; }
    zrn::Result<> send(zrn::State&, Words) override { return {}; }
    zrn::Result<bool> locked(const zrn::State&) override { return true; }
    // Locked at the strobe: the lock watch of a transfer ends at once.
    std::optional<int64_t> strobe_us() const override { return int64_t{0}; }
    std::string name() const override { return "fuzz"; }
    zrn::Result<> release() override { return {}; }
};

zrn::State settings() {
    zrn::State s;
    s.devmode = 1;
    s.pll1vcofreq = 900.0;
    s.pll1fmod = 8;
    s.devreffreq = 10.0;
    s.devnr = 10;
    s.port = 0x378;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Settings files the input stores go to a scratch directory (TMPDIR).
    static const std::filesystem::path dir = std::filesystem::temp_directory_path();
    NullLink link;
    zrn::server::Instrument instrument(settings(), dir, link);
    const auto client = instrument.add_client();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Lines as the event loop frames them.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        (void)zrn::server::parse_line(line);
        const std::string answer = instrument.execute(client, line);
        if (!answer.empty() && (answer.back() != '\n' || answer.find('\n') != answer.size() - 1))
            std::abort();
        for (int hop = 0; hop < 3 && instrument.list_running(); ++hop)
            instrument.play_hop(0);
        // A line that waits for the list goes on once it has ended.
        if (instrument.held(client)) {
            // Another client ends the list, as it could.
            const auto other = instrument.add_client();
            (void)instrument.execute(other, "ABOR;*RST");
            instrument.remove_client(other);
            for (const auto id : instrument.released()) {
                const std::string resumed = instrument.resume(id);
                if (!resumed.empty() &&
                    (resumed.back() != '\n' || resumed.find('\n') != resumed.size() - 1))
                    std::abort();
            }
            if (instrument.held(client)) std::abort();
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    const std::string errors = instrument.execute(client, "SYST:ERR:COUN?");
    if (std::atoi(errors.c_str()) > 20) std::abort();
    return 0;
}
