/*
 * Turns the --link texts into one LinkChoice and builds the port it names. choose_link reads each
 * text through the link table and accepts several only when they agree. LinkStack::build makes the
 * base port and, when a trace is asked for, puts a TracePort around it; top_ points at the outer
 * one, and io() and release() both go through it.
 */
#include "app/link_stack.h"

#include "app/link_table.h"
#include "platform/links/trace_port.h"

namespace zrn {
namespace {

Result<LinkChoice> parse_link(std::string_view text) {
    for (const LinkRow& row : link_table()) {
        // The first row that names the text decides: if its parser refuses the rest, that reason
        // is returned and no other row is tried.
        if (!row.names(text)) continue;
        LinkChoice choice;
        choice.kind = row.kind;
        if (auto read = row.parse(text, choice); !read) return Failure{read.reason()};
        return choice;
    }
    std::string reason = "--link takes ";
    reason += link_forms();
    reason += ", not \"";
    reason += text;
    reason += "\"";
    return Failure{std::move(reason)};
}

}  // namespace

std::string link_forms() {
    std::vector<std::string_view> forms;
    // Two passes put the forms without parameters first whatever the row order: sim is the last
    // row of the table, yet comes second here.
    for (const bool with_parameters : {false, true}) {
        for (const LinkRow& row : link_table()) {
            if (row.with_parameters == with_parameters) forms.push_back(row.form);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (i > 0) out += i + 1 == forms.size() ? " or " : ", ";
        out += forms[i];
    }
    return out;
}

Result<LinkChoice> choose_link(std::span<const std::string_view> named) {
    std::optional<LinkChoice> chosen;
    for (std::size_t i = 0; i < named.size(); ++i) {
        auto choice = parse_link(named[i]);
        if (!choice) return Failure{choice.reason()};
        // Parsed choices are compared, not texts, so two spellings of one link agree. The earlier
        // ones all equal the first, so named[0] can stand for them in the message.
        if (chosen && *chosen != *choice) {
            std::string reason = "two different links are chosen: ";
            reason += named[0];
            reason += " and ";
            reason += named[i];
            return Failure{std::move(reason)};
        }
        chosen = std::move(*choice);
    }
    return chosen.value_or(LinkChoice{});
}

std::string_view link_name(const LinkChoice& choice) {
    return link_row(choice.kind).name;
}

Result<std::unique_ptr<LinkStack>> LinkStack::build(const LinkChoice& choice, Clock& clock,
                                                    const MachinePorts& machine,
                                                    UniqueFd trace_to) {
    std::unique_ptr<LinkStack> stack(new LinkStack());
    auto base = link_row(choice.kind).make(choice, clock, machine);
    if (!base) return Failure{base.reason()};
    stack->base_ = std::move(*base);
    stack->top_ = stack->base_.get();
    if (!choice.trace.empty()) {
        // trace_to is looked at only when choice.trace is not empty; an open descriptor alone
        // starts no trace.
        auto trace = trace_to ? TracePort::open(*stack->top_, clock, std::move(trace_to),
                                                "on standard output")
                              : TracePort::open(*stack->top_, clock, choice.trace);
        if (!trace) {
            // Nothing was driven yet: the stack goes without touching the lines.
            stack->released_ = true;
            return trace.error();
        }
        stack->trace_ = std::move(*trace);
        stack->top_ = stack->trace_.get();
    }
    return stack;
}

LinkStack::~LinkStack() {
    try {
        release();
    } catch (...) {
        // Going anyway; the port's own destructor tries again.
    }
}

void LinkStack::release() {
    // top_ is still null when build could not make the base port, and then there is nothing to
    // release.
    if (released_ || top_ == nullptr) return;
    // Set before the call, so that the destructor does not repeat a release that threw.
    released_ = true;
    top_->release();
}

}  // namespace zrn
