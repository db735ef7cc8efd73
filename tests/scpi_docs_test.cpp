// The SCPI server's documents cannot drift from it: the manual page and the
// README's command table list every command of the tree, and no other, each
// form (a command, a query) one the tree has; their error tables list every
// error the server can queue, code and text as SYST:ERR? answers them, and
// no other; and the error codes their prose names are among them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/command_tree.h"
#include "app/server/instrument.h"
#include "app/server/scpi_errors.h"

namespace zrn::server {
namespace {

std::string source_file(const std::string& name) {
    std::ifstream in(std::string(ZRN_SOURCE) + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text from the first line that holds `from` up to the next that holds
// `to` (or the end).
std::string between(const std::string& text, std::string_view from, std::string_view to) {
    const std::size_t a = text.find(from);
    if (a == std::string::npos) return {};
    const std::size_t b = text.find(to, a + from.size());
    return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// A command as a document writes it: the header and whether it asks.
struct Form {
    std::string header;
    bool query = false;
};

// A node of a documented header: "[SOURce[1]]", "SOURce2", "FREQuency".
struct DocNode {
    std::string name;  // as written: capitals the short form
    bool optional = false;
    std::optional<long> suffix;  // 2 for "SOURce2", 1 for "[SOURce[1]]"
};

std::optional<std::vector<DocNode>> doc_nodes(std::string_view h) {
    std::vector<DocNode> nodes;
    std::size_t i = 0;
    const auto at = [&](char c) { return i < h.size() && h[i] == c; };
    const auto letter = [&] {
        return i < h.size() && ((h[i] >= 'A' && h[i] <= 'Z') || (h[i] >= 'a' && h[i] <= 'z'));
    };
    while (i < h.size()) {
        DocNode n;
        if (at('[')) {
            n.optional = true;
            ++i;
        }
        if (at(':')) ++i;
        while (letter())
            n.name += h[i++];
        if (at('[') && h.substr(i, 3) == "[1]") {
            n.suffix = 1;
            i += 3;
        }
        while (i < h.size() && h[i] >= '0' && h[i] <= '9')
            n.suffix = n.suffix.value_or(0) * 10 + (h[i++] - '0');
        if (n.optional && !at(']')) return std::nullopt;
        if (n.optional) ++i;
        if (n.name.empty()) return std::nullopt;
        nodes.push_back(std::move(n));
    }
    return nodes;
}

// Whether a documented header spells a pattern of the tree: node by node
// the same short and long forms; a suffix only where the tree takes one;
// and an optional node shown optional, or given with a suffix that must be
// typed ("SOURce2").
bool spells(std::string_view header, std::string_view pattern) {
    if (header.starts_with('*') || pattern.starts_with('*')) return header == pattern;
    const auto doc = doc_nodes(header);
    const std::vector<TreeNode> tree = compile_pattern(pattern);
    if (!doc || doc->size() != tree.size()) return false;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const DocNode& d = (*doc)[i];
        const std::vector<TreeNode> own = compile_pattern(d.name);
        if (own.size() != 1 || own[0].long_form != tree[i].long_form ||
            own[0].short_form != tree[i].short_form)
            return false;
        if (d.suffix && !tree[i].takes_suffix) return false;
        const bool typed = d.suffix.has_value() && *d.suffix != 1;
        if (d.optional != tree[i].optional && !(tree[i].optional && typed)) return false;
    }
    return true;
}

// Holds the documented forms against the tree: each form names a command
// of the tree that has that form, and each command of the tree is named.
void expect_forms_match_the_tree(const std::vector<Form>& forms, std::string_view where) {
    const std::vector<Instrument::Command> commands = Instrument::commands();
    std::set<std::string_view> named;
    for (const Form& f : forms) {
        const Instrument::Command* c = nullptr;
        for (const Instrument::Command& k : commands) {
            if (spells(f.header, k.pattern)) c = &k;
        }
        if (c == nullptr) {
            ADD_FAILURE() << where << " names " << f.header << ", which the server lacks";
            continue;
        }
        named.insert(c->pattern);
        EXPECT_TRUE(f.query ? c->asks : c->sets)
            << where << " names " << f.header << (f.query ? "?" : "")
            << ", a form the server lacks";
    }
    for (const Instrument::Command& k : commands)
        EXPECT_TRUE(named.contains(k.pattern)) << where << " lacks " << k.pattern;
}

// A token of a form, "*ESE?" or "[SOURce]:LIST:COUNt", into a Form.
Form form_of(std::string token) {
    Form f;
    if (!token.empty() && token.back() == '?') {
        f.query = true;
        token.pop_back();
    }
    f.header = std::move(token);
    return f;
}

// The README's command table: in the first cell of each row, each `span`'s
// first word is a form; "?" alone is the query of the form before it.
std::vector<Form> readme_forms(const std::string& section) {
    std::vector<Form> forms;
    for (const std::string& line : lines_of(section)) {
        if (!line.starts_with("| `")) continue;
        const std::string cell = line.substr(2, line.find(" | ", 2) - 2);
        for (std::size_t a = cell.find('`'); a != std::string::npos;) {
            const std::size_t b = cell.find('`', a + 1);
            if (b == std::string::npos) break;
            const std::string span = cell.substr(a + 1, b - a - 1);
            const std::string first = span.substr(0, span.find(' '));
            if (first == "?" && !forms.empty()) {
                forms.push_back({forms.back().header, true});
            } else {
                forms.push_back(form_of(first));
            }
            a = cell.find('`', b + 1);
        }
    }
    return forms;
}

// The manual page's command tree: the tag line of each entry, its
// parameters in italics.  Every other word that looks like a header (a
// capital, "*" or "[" first, no "|" of a choice in it) is a form.
std::vector<Form> man_forms(const std::string& section) {
    std::vector<Form> forms;
    const std::vector<std::string> lines = lines_of(section);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i - 1] != ".TP" || !lines[i].starts_with(".B ")) continue;
        std::string text;
        const std::string& tag = lines[i];
        for (std::size_t k = 3; k < tag.size(); ++k) {
            if (tag.compare(k, 3, "\\fI") == 0) {  // a parameter, up to the next font
                const std::size_t end = tag.find("\\f", k + 3);
                k = end == std::string::npos ? tag.size() : end + 2;
                text += ' ';
            } else if (tag.compare(k, 2, "\\f") == 0) {
                k += 2;  // another font
            } else if (tag.compare(k, 2, "\\%") == 0) {
                ++k;
            } else if (tag[k] == '\\') {
                text += ' ';
                ++k;
            } else {
                text += tag[k] == ',' ? ' ' : tag[k];
            }
        }
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = std::min(text.find(' ', at), text.size());
            const std::string token = text.substr(at, end - at);
            at = end + 1;
            if (token.empty() || token.find('|') != std::string::npos) continue;
            const char c = token.front();
            if (c == '*' || c == '[' || (c >= 'A' && c <= 'Z')) forms.push_back(form_of(token));
        }
    }
    return forms;
}

// The rows of an error table: code and text.
using ErrorList = std::map<int, std::string>;

ErrorList server_errors() {
    ErrorList out;
    for (const ErrorRow& r : error_table())
        out[r.code] = std::string(r.text);
    return out;
}

// "| -102 | Syntax error | ..." rows.
ErrorList readme_errors(const std::string& section) {
    ErrorList out;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (const std::string& line : lines_of(section)) {
        if (!line.starts_with("| ") || line.size() < 4) continue;
        if (!digit(line[2]) && !(line[2] == '-' && digit(line[3]))) continue;
        const std::size_t a = line.find(" | ");
        const std::size_t b = line.find(" | ", a + 3);
        if (b == std::string::npos) continue;
        out[std::stoi(line.substr(2, a - 2))] = line.substr(a + 3, b - a - 3);
    }
    return out;
}

// The rows of the first table (.TS to .TE) of the section: "\-102<TAB>Syntax error".
ErrorList man_errors(const std::string& section) {
    ErrorList out;
    bool in_table = false;
    for (std::string line : lines_of(section)) {
        if (line == ".TS") in_table = true;
        if (line == ".TE") break;
        const std::size_t tab = line.find('\t');
        if (!in_table || tab == std::string::npos) continue;
        std::string code = line.substr(0, tab);
        if (code.starts_with("\\-")) code.erase(0, 1);
        out[std::stoi(code)] = line.substr(tab + 1);
    }
    return out;
}

// The negative codes the prose names ("-222 outside", "(\-223)").
std::set<int> codes_named(const std::string& text) {
    std::set<int> out;
    for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
        if (text[i] != '-' || (i > 0 && text[i - 1] != ' ' && text[i - 1] != '(' &&
                               text[i - 1] != '\\' && text[i - 1] != '`'))
            continue;
        std::size_t digits = 0;
        while (i + 1 + digits < text.size() && text[i + 1 + digits] >= '0' &&
               text[i + 1 + digits] <= '9')
            ++digits;
        if (digits == 3) out.insert(-std::stoi(text.substr(i + 1, 3)));
    }
    return out;
}

void expect_codes_known(const std::string& text, std::string_view where) {
    const ErrorList known = server_errors();
    for (const int code : codes_named(text))
        EXPECT_TRUE(known.contains(code))
            << where << " names error " << code << ", which the server never queues";
}

TEST(ScpiDocs, TheReadmeListsTheCommandTreeAndTheErrors) {
    const std::string readme = source_file("README.md");
    ASSERT_FALSE(readme.empty()) << "README.md cannot be read";
    const std::string tree = between(readme, "### The command tree", "\n### ");
    const std::vector<Form> forms = readme_forms(tree);
    EXPECT_GT(forms.size(), 40u) << "the command table is not found";
    expect_forms_match_the_tree(forms, "README's command table");

    const std::string errors = between(readme, "### Errors", "\n### ");
    EXPECT_EQ(readme_errors(errors), server_errors()) << "README's error table";
    expect_codes_known(between(readme, "## The synthesizer as a lab instrument", "\n## "),
                       "README's server section");
}

TEST(ScpiDocs, TheManualPageListsTheCommandTreeAndTheErrors) {
    const std::string page = source_file("doc/zrn5130.1");
    ASSERT_FALSE(page.empty()) << "doc/zrn5130.1 cannot be read";
    const std::string serve = between(page, ".BI serve ", "\n.BI ");
    const std::string tree = between(serve, "The command tree", "\n.RE");
    const std::vector<Form> forms = man_forms(tree);
    EXPECT_GT(forms.size(), 40u) << "the command tree is not found";
    expect_forms_match_the_tree(forms, "the manual page");

    EXPECT_EQ(man_errors(between(serve, "\n.RE", "\n.TE")), server_errors())
        << "the manual page's error table";
    expect_codes_known(serve, "the manual page's serve");
}

// How a documented header is held to a pattern of the tree.
TEST(ScpiDocs, AHeaderSpellsAPatternNodeByNode) {
    struct Case {
        std::string_view header, pattern;
        bool spelt;
    };
    const Case cases[] = {
        {"[SOURce[1]]:FREQuency[:CW]", "[SOURce#]:FREQuency[:CW]", true},
        {"SOURce2:FREQuency[:CW]", "[SOURce#]:FREQuency[:CW]", true},
        {"[SOURce]:LIST:COUNt", "[SOURce#]:LIST:COUNt", true},
        {"*IDN", "*IDN", true},
        {"LIST:COUNt", "[SOURce#]:LIST:COUNt", false},                 // a node left out
        {"[SOURce]:LIST:COUNT", "[SOURce#]:LIST:COUNt", false},        // another short form
        {"[SOURce]:FREQuency:CW", "[SOURce#]:FREQuency[:CW]", false},  // shown as needed
        {"SOURce:FREQuency", "[SOURce#]:FREQuency[:CW]", false},
        {"SYSTem2:ERRor[:NEXT]", "SYSTem:ERRor[:NEXT]", false},  // no suffix there
        {"[SOURce[1]:FREQuency", "[SOURce#]:FREQuency", false},  // not closed
    };
    for (const Case& c : cases)
        EXPECT_EQ(spells(c.header, c.pattern), c.spelt) << c.header << " against " << c.pattern;
}

}  // namespace
}  // namespace zrn::server
