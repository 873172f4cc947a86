/*
 * Turns destination records into the JSON text of the stored list and back, both directions driven
 * by kFields and its nested tables, so a field added there is written and read alike. Encoding
 * walks the table for each entry and appends to one string, passing passwords through the caller's
 * protector. Decoding hands a ListDecoder to nlohmann's SAX parser, whose callbacks move a state
 * machine (expect_) from identifier to field to nested member. A callback that returns false stops
 * the parse, and the text in `error` becomes the error of the result. Passwords are returned as
 * they stand in the file.
 */
#include "connections/list_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>

#include "util/xstrings/json.h"

namespace connections {
namespace {

// ---- the stored fields ----

// Reads and changes one text field of a destination; both made from one generic lambda, so
// the reader and the writer reach the same field.
struct TextField {
    // `get` serves decoding, which moves a parsed text into the field; `read` serves encoding,
    // which sees const records.
    std::string& (*get)(Connection&);
    const std::string& (*read)(const Connection&);
};

// The argument is there only for its type: a lambda without captures can be default-constructed
// (C++20), so Access{} inside the plain function pointers makes it anew and nothing has to be
// stored. Its `auto&` parameter binds to Connection and const Connection alike.
template <class Access>
constexpr TextField textField(Access) {
    return {[](Connection& c) -> std::string& { return Access{}(c); },
            [](const Connection& c) -> const std::string& { return Access{}(c); }};
}

// When a member is left out of the written file.
enum class Omit {
    // Written even when empty, as "name":"" or "find_available_address":false.
    Never,
    WhenEmpty,  // an empty text, false, no tags
};

// A member of a nested record: a text, left out when empty; a password is sealed first.
struct NestedMember {
    std::string_view key;
    TextField field;
    // Concerns writing only: the decoder stores the text as it finds it.
    bool sealed = false;
};

// Selects which part of a FieldSpec is in use and which JSON type the decoder accepts. A new kind
// needs its case in appendConnection and fieldType and a branch in the decoder's callbacks.
enum class FieldKind { String, Bool, Tags, Record };

// A row fills only what its kind uses: String `text`, Bool `flag`, Tags `list`, Record `members`.
// The pointer a kind names is followed without a null check, so kind and pointer must agree.
struct FieldSpec {
    std::string_view key;
    FieldKind kind;
    Omit omit = Omit::Never;
    TextField text = {};
    bool Connection::*flag = nullptr;
    std::vector<std::string> Connection::*list = nullptr;
    std::span<const NestedMember> members = {};
};

const NestedMember kRdpMembers[] = {
    {"username", textField([](auto& c) -> auto& { return c.RDP.Username; })},
    {"password", textField([](auto& c) -> auto& { return c.RDP.Password; }), true},
};
const NestedMember kSshMembers[] = {
    {"username", textField([](auto& c) -> auto& { return c.SSH.Username; })},
};
const NestedMember kBastionMembers[] = {
    {"username", textField([](auto& c) -> auto& { return c.Bastion.Username; })},
    {"password", textField([](auto& c) -> auto& { return c.Bastion.Password; }), true},
    {"bastion", textField([](auto& c) -> auto& { return c.Bastion.Destinations; })},
};
const NestedMember kSapGuiMembers[] = {
    {"systemid", textField([](auto& c) -> auto& { return c.SapGui.SystemID; })},
    {"portprefix", textField([](auto& c) -> auto& { return c.SapGui.PortPrefix; })},
    {"sncname", textField([](auto& c) -> auto& { return c.SapGui.SNCName; })},
};

// Every stored member of a destination, in the order they are written.
const FieldSpec kFields[] = {
    {"name", FieldKind::String, Omit::Never, textField([](auto& c) -> auto& { return c.Name; })},
    {"apptype", FieldKind::String, Omit::Never, textField([](auto& c) -> auto& { return c.AppType.value; })},
    {"ztnaurl", FieldKind::String, Omit::Never, textField([](auto& c) -> auto& { return c.ZTNAUrl; })},
    {"ip", FieldKind::String, Omit::WhenEmpty, textField([](auto& c) -> auto& { return c.ManualIP; })},
    {"port", FieldKind::String, Omit::WhenEmpty, textField([](auto& c) -> auto& { return c.ManualPort; })},
    {"find_available_address", FieldKind::Bool, Omit::Never, {}, &Connection::FindAvailableAddress},
    {"hidden", FieldKind::Bool, Omit::WhenEmpty, {}, &Connection::Hidden},
    {"onstartup", FieldKind::Bool, Omit::WhenEmpty, {}, &Connection::OnStartup},
    {"tags", FieldKind::Tags, Omit::WhenEmpty, {}, nullptr, &Connection::Tags},
    {"rdp", FieldKind::Record, Omit::Never, {}, nullptr, nullptr, kRdpMembers},
    {"ssh", FieldKind::Record, Omit::Never, {}, nullptr, nullptr, kSshMembers},
    {"bastion", FieldKind::Record, Omit::Never, {}, nullptr, nullptr, kBastionMembers},
    {"sapgui", FieldKind::Record, Omit::Never, {}, nullptr, nullptr, kSapGuiMembers},
};

// ---- writing ----

// A JSON string safe to embed in HTML and JavaScript; invalid UTF-8 becomes U+FFFD.
void appendString(std::string& out, std::string_view s) {
    xstrings::AppendJsonString(out, s, xstrings::JsonStyle::Embeddable);
}

// Writes `"key":` preceded by a comma unless it is the first member of its object.
void appendKey(std::string& out, bool& first, std::string_view key) {
    if (!first) out.push_back(',');
    first = false;
    // The key is appended without escaping, which works because the keys are plain names from the
    // tables; identifiers go through appendString instead.
    out.push_back('"');
    out.append(key);
    out += "\":";
}

// Writes one nested object, `{}` when no member has a value. On failure `out` is left half
// written, so the callers return the error and drop the text.
util::Result<void> appendRecord(std::string& out, const Connection& c, std::span<const NestedMember> members,
                                const PasswordProtector& protect) {
    bool first = true;
    out.push_back('{');
    for (const auto& member : members) {
        const std::string& value = member.field.read(c);
        // Also keeps an empty password from reaching `protect`.
        if (value.empty()) continue;
        std::string sealed;
        if (member.sealed) {
            auto stored = protect(value);
            if (!stored) return std::unexpected(stored.error());
            sealed = std::move(*stored);
            // When the protector answers with an empty text, the member is left out like an empty
            // one.
            if (sealed.empty()) continue;
        }
        // The key is written only now, after sealing has succeeded, so a member left out leaves
        // neither key nor comma behind.
        appendKey(out, first, member.key);
        appendString(out, member.sealed ? sealed : value);
    }
    out.push_back('}');
    return {};
}

// Writes the fields in table order. A record whose Name is "A" and whose other fields are empty or
// false gives
// {"name":"A","apptype":"","ztnaurl":"","find_available_address":false,"rdp":{},"ssh":{},"bastion":{},"sapgui":{}}.
util::Result<void> appendConnection(std::string& out, const Connection& c, const PasswordProtector& protect) {
    bool first = true;
    out.push_back('{');
    for (const auto& field : kFields) {
        const bool omitEmpty = field.omit == Omit::WhenEmpty;
        switch (field.kind) {
            case FieldKind::String: {
                const std::string& value = field.text.read(c);
                if (omitEmpty && value.empty()) break;
                appendKey(out, first, field.key);
                appendString(out, value);
                break;
            }
            case FieldKind::Bool: {
                bool value = c.*field.flag;
                if (omitEmpty && !value) break;
                appendKey(out, first, field.key);
                out += value ? "true" : "false";
                break;
            }
            case FieldKind::Tags: {
                const auto& values = c.*field.list;
                if (omitEmpty && values.empty()) break;
                appendKey(out, first, field.key);
                out.push_back('[');
                for (size_t i = 0; i < values.size(); ++i) {
                    if (i > 0) out.push_back(',');
                    appendString(out, values[i]);
                }
                out.push_back(']');
                break;
            }
            case FieldKind::Record:
                appendKey(out, first, field.key);
                if (auto ok = appendRecord(out, c, field.members, protect); !ok) return ok;
                break;
        }
    }
    out.push_back('}');
    return {};
}

// ---- reading ----

bool equalFoldAscii(std::string_view a, std::string_view b) {
    // Only A to Z are folded, 'N' (78) to 'n' (110); other bytes must be equal, so the answer does
    // not depend on a locale.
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
    // "Name" and "NAME" both reach the entry "name" here; when one destination has both, the later
    // one in the text is kept.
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

    // Complete only when the parse succeeded; after a failure it holds the records begun until
    // then.
    ConnectionMap result;
    // Still empty after a failure that set no message; decodeConnections then says "invalid JSON".
    std::string error;

    // A field, a nested member, a whole nested record or "tags" keeps its value on null. As a tag,
    // null adds an empty text: ["a",null] gives two tags. A destination itself cannot be null.
    bool null() {
        switch (expect_) {
            case Expect::TopValue:
                expect_ = Expect::Done;
                return true;  // reads as an empty list
            case Expect::Destination:
                return typeError("null", "destination", "object");
            case Expect::TagElement:
                tags().emplace_back();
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
        // A value that does not fit falls through to scalar(), which passes over it inside a
        // skipped member and otherwise names the mismatch; string() does the same.
        return scalar("bool");
    }
    // No stored field takes a number, so one is either skipped or an error: "port":3389 fails
    // with: cannot unmarshal number into field "port" of type string.
    bool number_integer(json::number_integer_t) { return scalar("number"); }
    bool number_unsigned(json::number_unsigned_t) { return scalar("number"); }
    bool number_float(json::number_float_t, const std::string&) { return scalar("number"); }
    bool binary(json::binary_t&) { return scalar("binary"); }
    bool string(std::string& value) {
        if (expect_ == Expect::FieldValue && field_->kind == FieldKind::String) {
            field_->text.get(*current_) = std::move(value);
            return afterValue();
        }
        if (expect_ == Expect::MemberValue) {
            member_->field.get(*current_) = std::move(value);
            expect_ = Expect::MemberKey;
            return true;
        }
        if (expect_ == Expect::TagElement) {
            tags().push_back(std::move(value));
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
                // Entered into the map while still unfilled; the fields that follow are set
                // through current_, which shares the record.
                result[currentId_] = current_;  // a repeated identifier replaces the earlier one
                expect_ = Expect::FieldKey;
                return true;
            case Expect::FieldValue:
                if (field_->kind != FieldKind::Record) return typeError("object", fieldWhere(), fieldType());
                // record_ keeps the enclosing row for the member lookup and the error texts. The
                // record is not cleared, so a repeated "rdp" object changes only the members it
                // names.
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
                // An unknown name sends the coming value to Skip; afterwards reading resumes at
                // the next name of the same object.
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
    // Which object closed follows from the state alone: DestinationKey means the list itself,
    // FieldKey a destination, MemberKey a nested record.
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
                tags().clear();  // a repeated member replaces the earlier list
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
    // What the parser's next event may be. FieldKey and FieldValue alternate until the destination
    // ends, MemberKey and MemberValue until the nested record ends.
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
        // Level 512 is still accepted; level 513 ends the parse.
        if (++depth_ > kMaxDepth) {
            error = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
            return false;
        }
        return true;
    }

    // The list of the "tags" member being read.
    std::vector<std::string>& tags() { return current_.get()->*(field_->list); }

    // Remembers where to go on. For "x":{"a":[1]} with "x" unknown, skipDepth_ is 1 after the
    // brace and 2 after the bracket, stays 2 for the number, then falls to 1 and to 0 as they
    // close, where `resume` takes over. A skipped scalar ends at once, since the depth is still 0.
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

    // Takes each scalar that its callback could not store. States that wait for a name return
    // false without a message, since the parser reports names through key() and not as values.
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
            // Serves FieldValue and TagElement: a plain field or the whole "tags" array is done,
            // and the next field name follows.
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

    // Sets the message and returns false, so that a callback can return the call directly and stop
    // the parser.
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
    // field_, record_ and member_ point into the constant tables above and own nothing. field_ is
    // null after an unknown name; the state is then Skip, in which it is not read.
    const FieldSpec* field_ = nullptr;
    const FieldSpec* record_ = nullptr;
    const NestedMember* member_ = nullptr;
};

}  // namespace

// Keeps the order of `entries` and gives {} when there are none. The record pointers are followed
// without a check, so they must not be null.
util::Result<std::string> encodeConnections(const std::vector<EncodedEntry>& entries,
                                            const PasswordProtector& protect) {
    std::string out;
    // A rough size per entry to save regrowth, plus the two braces: 3 entries reserve 962 bytes. A
    // longer text just makes the string grow.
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
        // `true` demands that the input ends with the document, so text after the closing brace is
        // an error; `false` makes comments an error too.
        ok = nlohmann::json::sax_parse(content, &decoder, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        // `ok` is still false here, so an exception ends as a failed result, with a message the
        // decoder already set taking precedence.
        if (decoder.error.empty()) decoder.error = e.what();
    }
    if (!ok) return util::Fail(decoder.error.empty() ? "invalid JSON" : decoder.error);
    return std::move(decoder.result);
}

}  // namespace connections
