// Every kind of link the program can drive, one row each: how --link names
// it, how its text is read, how it is made, and how it is described.
// Adding a link means a driver under platform/links and a row here.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/link_stack.h"

namespace zrn {

struct LinkRow {
    LinkChoice::Kind kind;
    // --link PREFIX, or --link PREFIX:..., as the row takes it.
    std::string_view prefix;
    bool alone = false;            // the prefix by itself names the link
    bool with_parameters = false;  // PREFIX:... names it, with its settings
    // What --link takes for it, for usage texts.
    std::string_view form;
    // What the full-screen program calls it ("The %s cannot be used:").
    std::string_view name;
    // What it is, as --help shows it: lines broken where --help breaks them.
    std::string_view description;
    // Fills the choice from the link's text; why the text is no such link.
    std::function<Result<>(std::string_view text, LinkChoice& choice)> parse;
    // The link the choice names, or why it cannot be made.
    std::function<Result<std::unique_ptr<PortIo>>(const LinkChoice& choice, Clock& clock,
                                                  const MachinePorts& machine)>
        make;

    bool names(std::string_view text) const {
        return (alone && text == prefix) ||
               (with_parameters && text.size() > prefix.size() && text.starts_with(prefix) &&
                text[prefix.size()] == ':');
    }
};

// The rows, in the order --help lists them.
std::span<const LinkRow> link_table();
// The row of a kind of link.
const LinkRow& link_row(LinkChoice::Kind kind);
// The --link lines of --help, from the rows.
std::string link_help();

}  // namespace zrn
