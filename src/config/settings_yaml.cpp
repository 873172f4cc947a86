/*
 * Turns settings text into a Config and a Config back into text, both by walking the field tables
 * of settings_fields.h. parseSettings checks the raw bytes, lets yaml-cpp build the node tree and
 * hands the root mapping to a Decoder, whose record, members and value functions call each other
 * down through nested records. The Decoder reports a wrong value through its error string, not by
 * throwing, so failed() has to be asked after the walk. formatSettings runs the Encoder over the
 * same tables and then asks the emitter for its state. Exceptions from yaml-cpp become a failed
 * Result in both directions.
 */
#include "config/settings_yaml.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <set>

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include "config/settings_fields.h"

namespace config {
namespace {

// Collects the first decoding error; later fields are still visited but not reported.
struct Decoder {
    std::string error;

    bool failed() const { return !error.empty(); }

    void fail(const YAML::Node& node, const std::string& key, const std::string& expected) {
        if (failed()) return;
        std::string got = node.IsSequence() ? "a sequence" : node.IsMap() ? "a mapping" : "`" + node.Scalar() + "`";
        error =
            "line " + std::to_string(node.Mark().line + 1) + ": \"" + key + "\" expects " + expected + ", got " + got;
    }

    // Visits the scalar-keyed members of a mapping; a key given twice is an error.
    template <class Visit>
    void members(const YAML::Node& mapping, Visit visit) {
        // The set belongs to one mapping, so a key may appear again inside a nested record but not
        // twice side by side. Unknown keys are checked too, since this happens before the name is
        // looked up in a table.
        std::set<std::string> seen;
        for (auto it = mapping.begin(); it != mapping.end(); ++it) {
            const YAML::Node key = it->first;
            if (!key.IsScalar()) continue;
            const std::string& name = key.Scalar();
            if (!seen.insert(name).second) {
                if (!failed()) {
                    error = "line " + std::to_string(key.Mark().line + 1) + ": mapping key \"" + name +
                            "\" already defined";
                }
                return;
            }
            visit(name, YAML::Node(it->second));
        }
    }

    void textValue(const YAML::Node& node, const std::string& key, std::string& out) {
        if (node.IsNull()) return;
        if (!node.IsScalar()) return fail(node, key, "a string");
        out = node.Scalar();
    }

    void boolValue(const YAML::Node& node, const std::string& key, std::optional<bool>& out) {
        if (node.IsNull()) return;
        bool value = false;
        if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) return fail(node, key, "true or false");
        out = value;
    }

    void intValue(const YAML::Node& node, const std::string& key, int64_t& out) {
        if (node.IsNull()) return;
        int64_t value = 0;
        // decode answers false instead of throwing, so the message can name the key and the line.
        // Text after the number and values outside 64 bits are refused as well: 5x and
        // 9223372036854775808 both end here.
        if (!node.IsScalar() || !YAML::convert<int64_t>::decode(node, value)) return fail(node, key, "an integer");
        out = value;
    }

    void listValue(const YAML::Node& node, const std::string& key, std::vector<std::string>& out) {
        if (node.IsNull()) return;
        if (!node.IsSequence()) return fail(node, key, "a sequence of strings");
        // Gathered aside so that a bad element in the middle leaves the field as it was, not half
        // filled.
        std::vector<std::string> values;
        for (auto it = node.begin(); it != node.end(); ++it) {
            const YAML::Node element = *it;
            if (element.IsNull()) {
                // A null element keeps its place as an empty string: [a, ~, b] gives "a", "", "b".
                values.emplace_back();
            } else if (element.IsScalar()) {
                values.push_back(element.Scalar());
            } else {
                return fail(element, key, "a sequence of strings");
            }
        }
        out = std::move(values);
    }

    void value(const YAML::Node& node, const std::string& key, std::string& out) { textValue(node, key, out); }
    void value(const YAML::Node& node, const std::string& key, std::optional<bool>& out) { boolValue(node, key, out); }
    void value(const YAML::Node& node, const std::string& key, int64_t& out) { intValue(node, key, out); }
    void value(const YAML::Node& node, const std::string& key, std::vector<std::string>& out) {
        listValue(node, key, out);
    }
    // Taken for nested records only: for std::optional<bool> the plain overload above matches
    // equally well and wins over a template. An empty mapping still sets the field, to a record
    // with nothing set, which differs from null.
    template <class R>
    void value(const YAML::Node& node, const std::string& key, std::optional<R>& out) {
        if (node.IsNull()) return;
        if (!node.IsMap()) return fail(node, key, "a mapping");
        R decoded;
        record(node, decoded);
        out = std::move(decoded);
    }

    // The members of a mapping that name a stored field of R; others are ignored.
    template <class R>
    void record(const YAML::Node& mapping, R& out) {
        members(mapping, [&](const std::string& name, const YAML::Node& node) {
            ForEachStoredField<R>([&](const auto& field) {
                // The type of the member selects the value overload, so a table row needs no type
                // tag. Dotted keys such as "sapgui.path" are compared whole; they are one key, not
                // a path into a nested mapping.
                if (name == field.key) value(node, name, out.*field.member);
            });
        });
    }
};

// yaml-cpp writes some strings plain that do not read back the same (null words, a trailing
// carriage return, edge spaces); those are double-quoted, which escapes every control byte.
bool needsQuotes(const std::string& value) {
    // The empty check has to come first, as front() and back() need at least one character. A
    // string "null" written plain would read back as a null and leave its field unset.
    if (value.empty() || YAML::IsNullString(value)) return true;
    if (value.front() == ' ' || value.back() == ' ') return true;
    // Unsigned, so that the bytes of UTF-8 letters (0x80 and up) do not turn negative and count as
    // control bytes.
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// Writes every stored field of a record, null for an unset optional value.
struct Encoder {
    YAML::Emitter& out;

    void value(const std::string& text) {
        // The manipulator holds for the next scalar only, so it is given anew for each string that
        // needs it.
        if (needsQuotes(text)) out << YAML::DoubleQuoted;
        out << text;
    }
    // An unset flag is written as null, which the decoder skips, so it comes back unset and not as
    // false.
    void value(const std::optional<bool>& flag) {
        if (flag) {
            out << *flag;
        } else {
            out << YAML::Null;
        }
    }
    void value(int64_t number) { out << number; }
    void value(const std::vector<std::string>& texts) {
        if (texts.empty()) out << YAML::Flow;  // "[]" on the key's line
        out << YAML::BeginSeq;
        for (const auto& text : texts) value(text);
        out << YAML::EndSeq;
    }
    template <class R>
    void value(const std::optional<R>& nested) {
        if (nested) {
            record(*nested);
        } else {
            out << YAML::Null;
        }
    }

    template <class R>
    void record(const R& fields) {
        out << YAML::BeginMap;
        ForEachStoredField<R>([&](const auto& field) {
            out << YAML::Key << std::string(field.key) << YAML::Value;
            value(fields.*field.member);
        });
        out << YAML::EndMap;
    }
};

}  // namespace

util::Result<Config> parseSettings(std::string_view text) {
    // yaml-cpp misreads the text around a NUL byte and can change a value without an error;
    // settings text never holds one.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
        auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1;
        return util::Fail("line " + std::to_string(line) + ": NUL byte in the text");
    }
    // DeepRecursion derives from std::exception, so its handler must stay ahead of the general one
    // or it would never be reached.
    try {
        YAML::Node root = YAML::Load(std::string(text));
        Config parsed;
        if (!root.IsDefined() || root.IsNull()) return parsed;
        Decoder decoder;
        if (!root.IsMap()) {
            // The root has no key, so "settings" stands in for it in the message.
            decoder.fail(root, "settings", "a mapping");
            return util::Fail(decoder.error);
        }
        decoder.record(root, parsed);
        // By now parsed may hold the fields that did decode; on an error it is dropped as a whole,
        // so no caller sees a partial record.
        if (decoder.failed()) return util::Fail(decoder.error);
        return parsed;
    } catch (const YAML::DeepRecursion& e) {
        // yaml-cpp stops at a fixed depth but calls it "bad file".
        return util::Fail("yaml-cpp: error at line " + std::to_string(e.mark.line + 1) + ", column " +
                          std::to_string(e.mark.column + 1) + ": nesting too deep");
    } catch (const std::exception& e) {
        return util::Fail(e.what());
    } catch (...) {
        return util::Fail("unreadable YAML");
    }
}

util::Result<std::string> formatSettings(const Config& config) {
    try {
        YAML::Emitter out;
        Encoder{out}.record(config);
        // The emitter records a misuse in its state instead of throwing, so the text is taken only
        // after this check.
        if (!out.good()) return util::Fail(out.GetLastError());
        std::string text = out.c_str();
        text += '\n';
        return text;
    } catch (const std::exception& e) {
        return util::Fail(e.what());
    } catch (...) {
        return util::Fail("unwritable YAML");
    }
}

}  // namespace config
