/*
 * Prints the links found on this machine, either as text or as one JSON document. The run function
 * makes a single call to links_present and hands the result to one of two writers, so both forms
 * show the same listing. The listing pairs a row of the link table with its offers, or with a
 * reason where there are none, and both writers keep that split. The entry function at the end
 * bundles the usage text, the options and the run function.
 */
#include "app/commands/command.h"
#include "app/commands/json.h"
#include "app/link_table.h"
#include "core/printable.h"

namespace zrn::commands {
namespace {

constexpr std::string_view links_head =
    "Usage: zrn5130 links [--json]\n"
    "\n"
    "Lists the links this machine offers, each with the text that selects it on\n"
    "the command line: the parallel ports the kernel knows (the device, the\n"
    "address a settings file names to reach it, whether this user may open it and\n"
    "the group to join where not), the GPIO chips (path, name, label and line\n"
    "count), the FTDI adapters (bus/address, VID:PID, serial, description,\n"
    "whether this user may open it) and the simulated board.  Nothing is opened\n"
    "for its lines, claimed or driven.\n"
    "\n";

constexpr OptionRow links_rows[] = {
    {"--json", Takes::nothing, "",
     "one JSON document: links (one object per link: kind, link and its\n"
     "facts, null where it has none of a fact) and none (per kind, why\n"
     "there is none, or null)"},
};

constexpr std::string_view links_tail =
    "\n"
    "Exit status: 0 listed, 2 bad usage.\n";

void write_text(std::ostream& out,
                const std::vector<std::pair<const LinkRow*, LinkListing>>& present) {
    for (const auto& [row, listing] : present) {
        out << row->name << ":";
        // With no offers, listing.none holds the reason, so the kind still gets its line instead
        // of dropping out of the output.
        if (listing.offers.empty()) {
            out << " none, " << printable(listing.none) << '\n';
            continue;
        }
        out << '\n';
        for (const LinkOffer& offer : listing.offers) {
            // Link and text go through printable here, but not in links_json, where the JSON dump
            // does its own escaping.
            out << "  --link " << printable(offer.link) << '\n';
            out << "      " << printable(offer.text) << '\n';
        }
    }
}

Json links_json(const std::vector<std::pair<const LinkRow*, LinkListing>>& present) {
    Json links = Json::array();
    Json none = Json::object();
    for (const auto& [row, listing] : present) {
        const std::string kind(row->prefix);
        // A key is set whether or not there are offers, so a reader can look up any listed kind:
        // null means that links has entries for it.
        none[kind] = listing.offers.empty() ? Json(listing.none) : Json(nullptr);
        for (const LinkOffer& offer : listing.offers) {
            Json object{{"kind", kind}, {"link", offer.link}};
            // A fact's value is a variant. The visitor assigns the type it holds, so a number
            // stays a number in the JSON and is not turned into a string.
            for (const auto& [key, value] : offer.facts)
                std::visit([&, &k = key](const auto& v) { object[k] = v; }, value);
            object["text"] = offer.text;
            links.push_back(std::move(object));
        }
    }
    return Json{{"links", std::move(links)}, {"none", std::move(none)}};
}

int links_command(Command& cmd, const Arguments& a) {
    if (!a.positional.empty()) return cmd.bad_usage("takes no file name");
    const auto present = links_present(cmd.context().link_places);
    if (a.has("--json")) {
        write_json(cmd.out(), links_json(present));
    } else {
        write_text(cmd.out(), present);
    }
    return exit_code::ok;
}

}  // namespace

CommandEntry links_entry() {
    static constexpr OptionTable options{links_rows, 10};
    return {.name = "links",
            .outline = "links",
            .summary =
                "list the ports, GPIO chips and FTDI adapters here, as --link\n"
                "selects them",
            .drives = Drives::never,
            .options = options,
            .usage = write_usage(links_head, options, links_tail),
            .run = links_command};
}

}  // namespace zrn::commands
