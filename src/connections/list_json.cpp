#include "connections/list_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>

namespace connections {
namespace {

// ---- writing ----

// Length of the valid UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0 when invalid.
size_t utf8SequenceLength(std::string_view s, size_t i) {
    auto at = [&](size_t k) -> int { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1; };
    auto cont = [](int b, int lo = 0x80, int hi = 0xbf) { return b >= lo && b <= hi; };
    int c = at(0);
    if (c >= 0xc2 && c <= 0xdf) return cont(at(1)) ? 2 : 0;
    if (c == 0xe0) return cont(at(1), 0xa0) && cont(at(2)) ? 3 : 0;
    if (c == 0xed) return cont(at(1), 0x80, 0x9f) && cont(at(2)) ? 3 : 0;  // no surrogates
    if (c >= 0xe1 && c <= 0xef) return cont(at(1)) && cont(at(2)) ? 3 : 0;
    if (c == 0xf0) return cont(at(1), 0x90) && cont(at(2)) && cont(at(3)) ? 4 : 0;
    if (c >= 0xf1 && c <= 0xf3) return cont(at(1)) && cont(at(2)) && cont(at(3)) ? 4 : 0;
    if (c == 0xf4) return cont(at(1), 0x80, 0x8f) && cont(at(2)) && cont(at(3)) ? 4 : 0;
    return 0;
}

void appendString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    size_t start = 0;  // first byte not yet copied
    size_t i = 0;
    auto flush = [&] { out.append(s.substr(start, i - start)); };
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
                ++i;
                continue;
            }
            flush();
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xf]);
            }
            start = ++i;
            continue;
        }
        size_t len = utf8SequenceLength(s, i);
        if (len == 0) {
            flush();
            out += "\\ufffd";
            start = ++i;
            continue;
        }
        // Line and paragraph separators are valid JSON but break JavaScript readers.
        if (len == 3 && c == 0xe2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) & 0xfe) == 0xa8) {
            flush();
            out += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            start = i += 3;
            continue;
        }
        i += len;
    }
    flush();
    out.push_back('"');
}

// Writes `"key":` preceded by a comma unless it is the first member of its object.
void appendKey(std::string& out, bool& first, std::string_view key) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(key);
    out += "\":";
}

void appendOptionalString(std::string& out, bool& first, std::string_view key, const std::string& value) {
    if (value.empty()) return;
    appendKey(out, first, key);
    appendString(out, value);
}

util::Result<void> appendPassword(std::string& out, bool& first, const std::string& value,
                                  const PasswordProtector& protect) {
    if (value.empty()) return {};
    auto stored = protect(value);
    if (!stored) return std::unexpected(stored.error());
    appendOptionalString(out, first, "password", *stored);
    return {};
}

util::Result<void> appendConnection(std::string& out, const Connection& c, const PasswordProtector& protect) {
    bool first = true;
    out.push_back('{');
    appendKey(out, first, "name");
    appendString(out, c.Name);
    appendKey(out, first, "apptype");
    appendString(out, c.AppType.value);
    appendKey(out, first, "ztnaurl");
    appendString(out, c.ZTNAUrl);
    appendOptionalString(out, first, "ip", c.ManualIP);
    appendOptionalString(out, first, "port", c.ManualPort);
    appendKey(out, first, "find_available_address");
    out += c.FindAvailableAddress ? "true" : "false";
    if (c.Hidden) {
        appendKey(out, first, "hidden");
        out += "true";
    }
    if (c.OnStartup) {
        appendKey(out, first, "onstartup");
        out += "true";
    }
    if (!c.Tags.empty()) {
        appendKey(out, first, "tags");
        out.push_back('[');
        for (size_t i = 0; i < c.Tags.size(); ++i) {
            if (i > 0) out.push_back(',');
            appendString(out, c.Tags[i]);
        }
        out.push_back(']');
    }

    appendKey(out, first, "rdp");
    bool inner = true;
    out.push_back('{');
    appendOptionalString(out, inner, "username", c.RDP.Username);
    if (auto ok = appendPassword(out, inner, c.RDP.Password, protect); !ok) return ok;
    out.push_back('}');

    appendKey(out, first, "ssh");
    inner = true;
    out.push_back('{');
    appendOptionalString(out, inner, "username", c.SSH.Username);
    out.push_back('}');

    appendKey(out, first, "bastion");
    inner = true;
    out.push_back('{');
    appendOptionalString(out, inner, "username", c.Bastion.Username);
    if (auto ok = appendPassword(out, inner, c.Bastion.Password, protect); !ok) return ok;
    appendOptionalString(out, inner, "bastion", c.Bastion.Destinations);
    out.push_back('}');

    appendKey(out, first, "sapgui");
    inner = true;
    out.push_back('{');
    appendOptionalString(out, inner, "systemid", c.SapGui.SystemID);
    appendOptionalString(out, inner, "portprefix", c.SapGui.PortPrefix);
    appendOptionalString(out, inner, "sncname", c.SapGui.SNCName);
    out.push_back('}');

    out.push_back('}');
    return {};
}

// ---- reading ----

using StringField = std::string& (*)(Connection&);
using BoolField = bool Connection::*;

struct NestedMember {
    std::string_view key;
    StringField field;
};

enum class FieldKind { String, Bool, Tags, Record };

struct FieldSpec {
    std::string_view key;
    FieldKind kind;
    StringField string = nullptr;
    BoolField flag = nullptr;
    std::span<const NestedMember> members = {};
};

const NestedMember kRdpMembers[] = {
    {"username", [](Connection& c) -> std::string& { return c.RDP.Username; }},
    {"password", [](Connection& c) -> std::string& { return c.RDP.Password; }},
};
const NestedMember kSshMembers[] = {
    {"username", [](Connection& c) -> std::string& { return c.SSH.Username; }},
};
const NestedMember kBastionMembers[] = {
    {"username", [](Connection& c) -> std::string& { return c.Bastion.Username; }},
    {"password", [](Connection& c) -> std::string& { return c.Bastion.Password; }},
    {"bastion", [](Connection& c) -> std::string& { return c.Bastion.Destinations; }},
};
const NestedMember kSapGuiMembers[] = {
    {"systemid", [](Connection& c) -> std::string& { return c.SapGui.SystemID; }},
    {"portprefix", [](Connection& c) -> std::string& { return c.SapGui.PortPrefix; }},
    {"sncname", [](Connection& c) -> std::string& { return c.SapGui.SNCName; }},
};

const FieldSpec kFields[] = {
    {"name", FieldKind::String, [](Connection& c) -> std::string& { return c.Name; }},
    {"apptype", FieldKind::String, [](Connection& c) -> std::string& { return c.AppType.value; }},
    {"ztnaurl", FieldKind::String, [](Connection& c) -> std::string& { return c.ZTNAUrl; }},
    {"ip", FieldKind::String, [](Connection& c) -> std::string& { return c.ManualIP; }},
    {"port", FieldKind::String, [](Connection& c) -> std::string& { return c.ManualPort; }},
    {"find_available_address", FieldKind::Bool, nullptr, &Connection::FindAvailableAddress},
    {"hidden", FieldKind::Bool, nullptr, &Connection::Hidden},
    {"onstartup", FieldKind::Bool, nullptr, &Connection::OnStartup},
    {"tags", FieldKind::Tags},
    {"rdp", FieldKind::Record, nullptr, nullptr, kRdpMembers},
    {"ssh", FieldKind::Record, nullptr, nullptr, kSshMembers},
    {"bastion", FieldKind::Record, nullptr, nullptr, kBastionMembers},
    {"sapgui", FieldKind::Record, nullptr, nullptr, kSapGuiMembers},
};

bool equalFoldAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// An exact match wins over one that differs in letter case.
template <class T>
const T* findByKey(std::span<const T> table, std::string_view key) {
    for (const auto& entry : table)
        if (entry.key == key) return &entry;
    for (const auto& entry : table)
        if (equalFoldAscii(entry.key, key)) return &entry;
    return nullptr;
}

// Deeper nesting only occurs in ignored members; refusing it bounds the parser's work.
constexpr int kMaxDepth = 512;

// Decodes straight from the parser's events into destination records: no document tree is
// built, member order is kept (the last of repeated members wins), and unknown members are
// skipped however deep they are.
class ListDecoder {
public:
    using json = nlohmann::json;

    ConnectionMap result;
    std::string error;

    bool null() {
        switch (expect_) {
            case Expect::TopValue:
                expect_ = Expect::Done;
                return true;  // reads as an empty list
            case Expect::Destination:
                return typeError("null", "destination", "object");
            case Expect::TagElement:
                current_->Tags.emplace_back();
                return true;
            case Expect::Skip:
                return skipped();
            default:
                return afterValue();  // null leaves a field as it is
        }
    }
    bool boolean(bool value) {
        if (expect_ == Expect::FieldValue && field_->kind == FieldKind::Bool) {
            current_.get()->*(field_->flag) = value;
            return afterValue();
        }
        return scalar("bool");
    }
    bool number_integer(json::number_integer_t) { return scalar("number"); }
    bool number_unsigned(json::number_unsigned_t) { return scalar("number"); }
    bool number_float(json::number_float_t, const std::string&) { return scalar("number"); }
    bool binary(json::binary_t&) { return scalar("binary"); }
    bool string(std::string& value) {
        if (expect_ == Expect::FieldValue && field_->kind == FieldKind::String) {
            field_->string(*current_) = std::move(value);
            return afterValue();
        }
        if (expect_ == Expect::MemberValue) {
            member_->field(*current_) = std::move(value);
            expect_ = Expect::MemberKey;
            return true;
        }
        if (expect_ == Expect::TagElement) {
            current_->Tags.push_back(std::move(value));
            return true;
        }
        return scalar("string");
    }

    bool start_object(std::size_t) {
        if (!enter()) return false;
        switch (expect_) {
            case Expect::TopValue:
                expect_ = Expect::DestinationKey;
                return true;
            case Expect::Destination:
                current_ = std::make_shared<Connection>();
                result[currentId_] = current_;  // a repeated identifier replaces the earlier one
                expect_ = Expect::FieldKey;
                return true;
            case Expect::FieldValue:
                if (field_->kind != FieldKind::Record) return typeError("object", fieldWhere(), fieldType());
                record_ = field_;
                expect_ = Expect::MemberKey;
                return true;
            case Expect::Skip:
                ++skipDepth_;
                return true;
            case Expect::MemberValue:
                return typeError("object", memberWhere(), "string");
            case Expect::TagElement:
                return typeError("object", "field \"tags\" element", "string");
            default:
                return false;
        }
    }
    bool key(std::string& name) {
        switch (expect_) {
            case Expect::DestinationKey:
                currentId_ = std::move(name);
                expect_ = Expect::Destination;
                return true;
            case Expect::FieldKey:
                field_ = findByKey<FieldSpec>(kFields, name);
                expect_ = field_ ? Expect::FieldValue : startSkip(Expect::FieldKey);
                return true;
            case Expect::MemberKey:
                member_ = findByKey<NestedMember>(record_->members, name);
                expect_ = member_ ? Expect::MemberValue : startSkip(Expect::MemberKey);
                return true;
            default:
                return true;  // keys inside skipped values
        }
    }
    bool end_object() {
        --depth_;
        switch (expect_) {
            case Expect::Skip:
                return skipped(true);
            case Expect::DestinationKey:
                expect_ = Expect::Done;
                return true;
            case Expect::FieldKey:
                expect_ = Expect::DestinationKey;
                return true;
            case Expect::MemberKey:
                return afterValue();
            default:
                return false;
        }
    }
    bool start_array(std::size_t) {
        if (!enter()) return false;
        switch (expect_) {
            case Expect::FieldValue:
                if (field_->kind != FieldKind::Tags) return typeError("array", fieldWhere(), fieldType());
                current_->Tags.clear();  // a repeated member replaces the earlier list
                expect_ = Expect::TagElement;
                return true;
            case Expect::Skip:
                ++skipDepth_;
                return true;
            case Expect::TopValue:
                return typeError("array", "the destination list", "object");
            case Expect::Destination:
                return typeError("array", "destination", "object");
            case Expect::MemberValue:
                return typeError("array", memberWhere(), "string");
            case Expect::TagElement:
                return typeError("array", "field \"tags\" element", "string");
            default:
                return false;
        }
    }
    bool end_array() {
        --depth_;
        if (expect_ == Expect::Skip) return skipped(true);
        if (expect_ == Expect::TagElement) return afterValue();
        return false;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest is the message.
        std::string_view text = ex.what();
        if (!text.empty() && text.front() == '[') {
            auto end = text.find("] ");
            if (end != std::string_view::npos) text.remove_prefix(end + 2);
        }
        if (error.empty()) error = text;
        return false;
    }

private:
    enum class Expect {
        TopValue,        // the document
        DestinationKey,  // an identifier, or the end of the list
        Destination,     // the value of an identifier
        FieldKey,        // a member name of a destination, or its end
        FieldValue,      // the value of a known member (field_)
        MemberKey,       // a member name of a nested record (record_), or its end
        MemberValue,     // the value of a known nested member (member_)
        TagElement,      // an element of "tags", or its end
        Skip,            // inside the value of an unknown member
        Done,
    };

    bool enter() {
        if (++depth_ > kMaxDepth) {
            error = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
            return false;
        }
        return true;
    }

    Expect startSkip(Expect resume) {
        resume_ = resume;
        skipDepth_ = 0;
        return Expect::Skip;
    }
    // A scalar, or a container when `closing`, ended inside a skipped value.
    bool skipped(bool closing = false) {
        if (closing) --skipDepth_;
        if (skipDepth_ == 0) expect_ = resume_;
        return true;
    }

    bool scalar(const char* jsonType) {
        switch (expect_) {
            case Expect::Skip:
                return skipped();
            case Expect::TopValue:
                return typeError(jsonType, "the destination list", "object");
            case Expect::Destination:
                return typeError(jsonType, "destination", "object");
            case Expect::FieldValue:
                return typeError(jsonType, fieldWhere(), fieldType());
            case Expect::MemberValue:
                return typeError(jsonType, memberWhere(), "string");
            case Expect::TagElement:
                return typeError(jsonType, "field \"tags\" element", "string");
            default:
                return false;
        }
    }

    // After a whole value of the current destination or nested record.
    bool afterValue() {
        if (expect_ == Expect::MemberValue) {
            expect_ = Expect::MemberKey;
        } else if (expect_ == Expect::MemberKey) {
            expect_ = Expect::FieldKey;  // the nested record ended
        } else if (expect_ == Expect::TopValue) {
            expect_ = Expect::Done;
        } else {
            expect_ = Expect::FieldKey;
        }
        return true;
    }

    std::string fieldWhere() const { return "field \"" + std::string(field_->key) + "\""; }
    std::string memberWhere() const {
        return "field \"" + std::string(record_->key) + "." + std::string(member_->key) + "\"";
    }
    const char* fieldType() const {
        switch (field_->kind) {
            case FieldKind::String:
                return "string";
            case FieldKind::Bool:
                return "bool";
            case FieldKind::Tags:
                return "array of strings";
            case FieldKind::Record:
                return "object";
        }
        return "";
    }

    bool typeError(const std::string& jsonType, const std::string& where, const std::string& type) {
        error = "cannot unmarshal " + jsonType + " into " + where + " of type " + type;
        return false;
    }

    Expect expect_ = Expect::TopValue;
    Expect resume_ = Expect::FieldKey;
    int depth_ = 0;
    int skipDepth_ = 0;
    std::string currentId_;
    std::shared_ptr<Connection> current_;
    const FieldSpec* field_ = nullptr;
    const FieldSpec* record_ = nullptr;
    const NestedMember* member_ = nullptr;
};

}  // namespace

util::Result<std::string> encodeConnections(const std::vector<EncodedEntry>& entries,
                                            const PasswordProtector& protect) {
    std::string out;
    out.reserve(entries.size() * 320 + 2);
    out.push_back('{');
    bool first = true;
    for (const auto& [id, connection] : entries) {
        if (!first) out.push_back(',');
        first = false;
        appendString(out, id);
        out.push_back(':');
        if (auto ok = appendConnection(out, *connection, protect); !ok) return std::unexpected(ok.error());
    }
    out.push_back('}');
    return out;
}

util::Result<ConnectionMap> decodeConnections(std::string_view content) {
    // The parser ends its input at a NUL byte, so whatever followed one would be dropped
    // without an error and lost at the next save.
    if (auto nul = content.find('\0'); nul != std::string_view::npos) {
        auto lineStart = content.rfind('\n', nul);
        lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
        auto line = std::count(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(lineStart), '\n') + 1;
        return util::Fail("parse error at line " + std::to_string(line) + ", column " +
                          std::to_string(nul - lineStart + 1) + ": unexpected NUL byte");
    }
    ListDecoder decoder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(content, &decoder, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        if (decoder.error.empty()) decoder.error = e.what();
    }
    if (!ok) return util::Fail(decoder.error.empty() ? "invalid JSON" : decoder.error);
    return std::move(decoder.result);
}

}  // namespace connections
