/*
 * Checks JSON documents against a JSON Schema and returns the mismatches as text, each led by the
 * path of the value concerned. Validator::check walks schema and value together: it handles the
 * keywords that suit any value itself, then passes on to the object, array and combining checks,
 * which call it again for nested values. Mismatches gather in faults_ and the walk goes on, while
 * an unknown type name or an unresolved $ref throws. output_faults applies one named definition of
 * the output schema, which is loaded on first use.
 */
#include "support/json_schema.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace zrn::test {
namespace {

using nlohmann::json;

// JSON Schema's type names for a value; an integer is a number too.
bool has_type(const json& value, const std::string& type) {
    if (type == "null") return value.is_null();
    if (type == "boolean") return value.is_boolean();
    // This goes by how the number is stored: 3 passes as integer and as number, 3.0 as number
    // only.
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "string") return value.is_string();
    if (type == "array") return value.is_array();
    if (type == "object") return value.is_object();
    throw std::runtime_error("schema: unknown type " + type);
}

class Validator {
  public:
    explicit Validator(const json& root) : root_(root) {}

    void check(const json& schema, const json& value, const std::string& at) {
        // true lets anything be, false nothing.
        if (schema.is_boolean()) {
            if (!schema.get<bool>()) fault(at, value.dump() + " may not be here");
            return;
        }
        // A keyword outside known() is itself a fault, so a schema cannot rely on a rule that this
        // validator would silently pass over.
        for (const auto& [keyword, argument] : schema.items()) {
            if (!known().contains(keyword))
                fault(at, "the schema's keyword " + keyword + " is not checked");
        }
        // References resolve against root_, not the schema at hand, so a definition can refer to
        // others or to itself. Keywords beside $ref still apply, as the walk continues after the
        // nested check.
        if (const auto ref = schema.find("$ref"); ref != schema.end()) {
            const std::string name = ref->get<std::string>();
            const std::string prefix = "#/$defs/";
            if (!name.starts_with(prefix) ||
                !root_.at("$defs").contains(name.substr(prefix.size())))
                throw std::runtime_error("schema: no definition " + name);
            check(root_.at("$defs").at(name.substr(prefix.size())), value, at);
        }
        if (const auto type = schema.find("type"); type != schema.end()) {
            bool any = false;
            if (type->is_array()) {
                for (const json& t : *type)
                    any = any || has_type(value, t.get<std::string>());
            } else {
                any = has_type(value, type->get<std::string>());
            }
            // A value of the wrong type ends the check here, so one mistake does not also bring
            // faults from const, enum or the combined schemas.
            if (!any) return fault(at, value.dump() + " is not of type " + type->dump());
        }
        if (const auto c = schema.find("const"); c != schema.end() && *c != value)
            fault(at, value.dump() + " is not " + c->dump());
        if (const auto e = schema.find("enum"); e != schema.end()) {
            bool listed = false;
            for (const json& v : *e)
                listed = listed || v == value;
            if (!listed) fault(at, value.dump() + " is none of " + e->dump());
        }
        if (value.is_object()) check_object(schema, value, at);
        if (value.is_array()) check_array(schema, value, at);
        check_combined(schema, value, at);
    }

    const std::vector<std::string>& faults() const { return faults_; }

  private:
    static const std::set<std::string>& known() {
        // A keyword added here also needs code that checks it, unless it only annotates, as title
        // does; otherwise it would be accepted without effect.
        static const std::set<std::string> words{
            "$schema",  "$id",   "$defs", "$comment",   "title",    "description",          "$ref",
            "type",     "const", "enum",  "properties", "required", "additionalProperties", "items",
            "minItems", "oneOf", "anyOf", "allOf",      "not"};
        return words;
    }

    void fault(const std::string& at, const std::string& why) {
        // The root's path is empty and is shown as "/"; nested paths already begin with a slash,
        // as in "/a/0".
        faults_.push_back((at.empty() ? "/" : at) + ": " + why);
    }

    void check_object(const json& schema, const json& value, const std::string& at) {
        const auto properties = schema.find("properties");
        if (const auto required = schema.find("required"); required != schema.end()) {
            for (const json& key : *required) {
                if (!value.contains(key.get<std::string>()))
                    fault(at, "lacks the key " + key.get<std::string>());
            }
        }
        const auto more = schema.find("additionalProperties");
        // A key named in properties is checked by its own schema and never reaches
        // additionalProperties. For the rest, false there is a fault reported at the object, a
        // schema checks the value, and without the keyword the key passes.
        for (const auto& [key, v] : value.items()) {
            const std::string here = at + "/" + key;
            if (properties != schema.end() && properties->contains(key)) {
                check(properties->at(key), v, here);
            } else if (more != schema.end() && more->is_boolean()) {
                if (!more->get<bool>()) fault(at, "has the key " + key + ", which it may not");
            } else if (more != schema.end()) {
                check(*more, v, here);
            }
        }
    }

    void check_array(const json& schema, const json& value, const std::string& at) {
        if (const auto least = schema.find("minItems");
            least != schema.end() && value.size() < least->get<std::size_t>())
            fault(at, "has fewer than " + least->dump() + " items");
        if (const auto items = schema.find("items"); items != schema.end()) {
            for (std::size_t i = 0; i < value.size(); ++i)
                check(*items, value[i], at + "/" + std::to_string(i));
        }
    }

    // How many of the schemas the value matches, its own faults kept apart.
    std::size_t matching(const json& schemas, const json& value, const std::string& at,
                         std::vector<std::string>& why) {
        std::size_t n = 0;
        for (const json& s : schemas) {
            // A fresh Validator for each schema keeps a failed alternative's faults out of
            // faults_, where they would count against the document. It shares root_, so $ref still
            // resolves.
            Validator inner(root_);
            inner.check(s, value, at);
            if (inner.faults_.empty()) {
                ++n;
            } else {
                // One fault for each failed alternative is enough to explain it, and a schema that
                // fails has at least one, so front() is valid.
                why.push_back(inner.faults_.front());
            }
        }
        return n;
    }

    void check_combined(const json& schema, const json& value, const std::string& at) {
        std::vector<std::string> why;
        const auto joined = [&] {
            std::string text;
            for (const std::string& w : why)
                text += " [" + w + "]";
            return text;
        };
        // allOf needs no counting: every schema must hold, so their faults go straight into
        // faults_.
        if (const auto all = schema.find("allOf"); all != schema.end()) {
            for (const json& s : *all)
                check(s, value, at);
        }
        if (const auto any = schema.find("anyOf"); any != schema.end()) {
            if (matching(*any, value, at, why) == 0) fault(at, "matches none of anyOf:" + joined());
        }
        if (const auto one = schema.find("oneOf"); one != schema.end()) {
            // Reasons left from anyOf would otherwise appear in the oneOf message. When two
            // alternatives match, n is 2 and why holds only those that did not.
            why.clear();
            const std::size_t n = matching(*one, value, at, why);
            if (n != 1)
                fault(at, "matches " + std::to_string(n) + " of oneOf, not one:" + joined());
        }
        if (const auto no = schema.find("not"); no != schema.end()) {
            why.clear();
            // The single schema is wrapped in an array so that matching can count it: 1 means the
            // value fits what is forbidden, 0 that it does not.
            if (matching(json::array({*no}), value, at, why) == 1)
                fault(at, "matches what it may not: " + no->dump());
        }
    }

    // Held by reference, so the root schema must outlive the Validator.
    const json& root_;
    std::vector<std::string> faults_;
};

}  // namespace

const nlohmann::json& output_schema() {
    // The schema is parsed once and shared by later calls. If reading or parsing throws, the
    // static stays uninitialised and the next call tries again.
    static const json schema = [] {
        const std::string path = std::string(ZRN_TEST_DATA) + "/json_output.schema.json";
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot read " + path);
        std::stringstream text;
        text << in.rdbuf();
        return json::parse(text.str());
    }();
    return schema;
}

// root supplies the $defs and schema is where checking starts; they may be the same document. An
// empty result means that no fault was found.
std::vector<std::string> schema_faults(const nlohmann::json& root, const nlohmann::json& schema,
                                       const nlohmann::json& document) {
    Validator v(root);
    v.check(schema, document, "");
    return v.faults();
}

std::vector<std::string> output_faults(const nlohmann::json& document,
                                       std::string_view definition) {
    const json& root = output_schema();
    const std::string name(definition);
    // An unknown definition name is the test's own mistake, so it throws rather than being listed
    // among the document's faults.
    if (!root.at("$defs").contains(name)) throw std::runtime_error("schema: no definition " + name);
    return schema_faults(root, root.at("$defs").at(name), document);
}

}  // namespace zrn::test
