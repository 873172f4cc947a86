#include "config/settings_yaml.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <set>

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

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
        if (!node.IsScalar() || !YAML::convert<int64_t>::decode(node, value)) return fail(node, key, "an integer");
        out = value;
    }

    void listValue(const YAML::Node& node, const std::string& key, std::vector<std::string>& out) {
        if (node.IsNull()) return;
        if (!node.IsSequence()) return fail(node, key, "a sequence of strings");
        std::vector<std::string> values;
        for (auto it = node.begin(); it != node.end(); ++it) {
            const YAML::Node element = *it;
            if (element.IsNull()) {
                values.emplace_back();
            } else if (element.IsScalar()) {
                values.push_back(element.Scalar());
            } else {
                return fail(element, key, "a sequence of strings");
            }
        }
        out = std::move(values);
    }

    void cloudflared(const YAML::Node& node, std::optional<Cloudflared>& out) {
        if (node.IsNull()) return;
        if (!node.IsMap()) return fail(node, "cloudflared", "a mapping");
        Cloudflared record;
        members(node, [&](const std::string& name, const YAML::Node& value) {
            if (name == "binary") textValue(value, name, record.Binary);
            else if (name == "version") textValue(value, name, record.Version);
            else if (name == "download_retries") intValue(value, name, record.Retries);
            else if (name == "no_update") boolValue(value, name, record.NoUpdate);
        });
        out = std::move(record);
    }

    void selfUpdate(const YAML::Node& node, std::optional<SelfUpdate>& out) {
        if (node.IsNull()) return;
        if (!node.IsMap()) return fail(node, "update", "a mapping");
        SelfUpdate record;
        members(node, [&](const std::string& name, const YAML::Node& value) {
            if (name == "skip") textValue(value, name, record.Skip);
            else if (name == "build") textValue(value, name, record.Build);
            else if (name == "channel") textValue(value, name, record.Channel);
        });
        out = std::move(record);
    }

    void groupSelection(const YAML::Node& node, std::optional<UrlGroupSelection>& out) {
        if (node.IsNull()) return;
        if (!node.IsMap()) return fail(node, "ugs", "a mapping");
        UrlGroupSelection record;
        members(node, [&](const std::string& name, const YAML::Node& value) {
            if (name == "show_on_startup") boolValue(value, name, record.Show);
            else if (name == "filter_untagged") boolValue(value, name, record.Filter);
            else if (name == "selected") listValue(value, name, record.Selected);
        });
        out = std::move(record);
    }

    void settings(const YAML::Node& node, Config& out) {
        members(node, [&](const std::string& name, const YAML::Node& value) {
            if (name == "cloudflared") cloudflared(value, out.Cloudflared);
            else if (name == "enable_admin") boolValue(value, name, out.EnableAdmin);
            else if (name == "connectionlist") textValue(value, name, out.ConnectionList);
            else if (name == "keyfile") textValue(value, name, out.Keyfile);
            else if (name == "loglevel") textValue(value, name, out.LogLevel);
            else if (name == "tagstate") textValue(value, name, out.TagState);
            else if (name == "update") selfUpdate(value, out.SelfUpdate);
            else if (name == "ugs") groupSelection(value, out.UrlGroupSelection);
            else if (name == "sapgui.path") textValue(value, name, out.SapGuiPath);
            else if (name == "saperion.path") textValue(value, name, out.SaperionPath);
            else if (name == "applications.notifications") boolValue(value, name, out.EnableNotifications);
        });
    }
};

// yaml-cpp writes some strings plain that do not read back the same (null words, a trailing
// carriage return, edge spaces); those are double-quoted, which escapes every control byte.
bool needsQuotes(const std::string& value) {
    if (value.empty() || YAML::IsNullString(value)) return true;
    if (value.front() == ' ' || value.back() == ' ') return true;
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

void emitString(YAML::Emitter& out, const std::string& value) {
    if (needsQuotes(value)) out << YAML::DoubleQuoted;
    out << value;
}

void emitBool(YAML::Emitter& out, const std::optional<bool>& value) {
    if (value) {
        out << *value;
    } else {
        out << YAML::Null;
    }
}

}  // namespace

util::Result<Config> parseSettings(std::string_view text) {
    // yaml-cpp misreads the text around a NUL byte and can change a value without an error;
    // settings text never holds one.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
        auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1;
        return util::Fail("line " + std::to_string(line) + ": NUL byte in the text");
    }
    try {
        YAML::Node root = YAML::Load(std::string(text));
        Config parsed;
        if (!root.IsDefined() || root.IsNull()) return parsed;
        Decoder decoder;
        if (!root.IsMap()) {
            decoder.fail(root, "settings", "a mapping");
            return util::Fail(decoder.error);
        }
        decoder.settings(root, parsed);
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
        out << YAML::BeginMap;

        out << YAML::Key << "cloudflared" << YAML::Value;
        if (config.Cloudflared) {
            const auto& c = *config.Cloudflared;
            out << YAML::BeginMap;
            out << YAML::Key << "binary" << YAML::Value;
            emitString(out, c.Binary);
            out << YAML::Key << "version" << YAML::Value;
            emitString(out, c.Version);
            out << YAML::Key << "download_retries" << YAML::Value << c.Retries;
            out << YAML::Key << "no_update" << YAML::Value;
            emitBool(out, c.NoUpdate);
            out << YAML::EndMap;
        } else {
            out << YAML::Null;
        }

        out << YAML::Key << "enable_admin" << YAML::Value;
        emitBool(out, config.EnableAdmin);
        out << YAML::Key << "connectionlist" << YAML::Value;
        emitString(out, config.ConnectionList);
        out << YAML::Key << "keyfile" << YAML::Value;
        emitString(out, config.Keyfile);
        out << YAML::Key << "loglevel" << YAML::Value;
        emitString(out, config.LogLevel);
        out << YAML::Key << "tagstate" << YAML::Value;
        emitString(out, config.TagState);

        out << YAML::Key << "update" << YAML::Value;
        if (config.SelfUpdate) {
            const auto& u = *config.SelfUpdate;
            out << YAML::BeginMap;
            out << YAML::Key << "skip" << YAML::Value;
            emitString(out, u.Skip);
            out << YAML::Key << "build" << YAML::Value;
            emitString(out, u.Build);
            out << YAML::Key << "channel" << YAML::Value;
            emitString(out, u.Channel);
            out << YAML::EndMap;
        } else {
            out << YAML::Null;
        }

        out << YAML::Key << "ugs" << YAML::Value;
        if (config.UrlGroupSelection) {
            const auto& g = *config.UrlGroupSelection;
            out << YAML::BeginMap;
            out << YAML::Key << "show_on_startup" << YAML::Value;
            emitBool(out, g.Show);
            out << YAML::Key << "filter_untagged" << YAML::Value;
            emitBool(out, g.Filter);
            out << YAML::Key << "selected" << YAML::Value;
            if (g.Selected.empty()) out << YAML::Flow;  // "[]" on the key's line
            out << YAML::BeginSeq;
            for (const auto& group : g.Selected) emitString(out, group);
            out << YAML::EndSeq;
            out << YAML::EndMap;
        } else {
            out << YAML::Null;
        }

        out << YAML::Key << "sapgui.path" << YAML::Value;
        emitString(out, config.SapGuiPath);
        out << YAML::Key << "saperion.path" << YAML::Value;
        emitString(out, config.SaperionPath);
        out << YAML::Key << "applications.notifications" << YAML::Value;
        emitBool(out, config.EnableNotifications);

        out << YAML::EndMap;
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
