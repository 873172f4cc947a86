// JSON decoding of the group selection document, member by member in document order.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "ugs/ugs.h"

namespace ugs {

namespace {

using Json = nlohmann::ordered_json;

// Signed, unsigned and floating values share one word, so error texts don't depend on how the
// parser stored a number.
std::string kindName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object:
            return "object";
        case Json::value_t::array:
            return "array";
        case Json::value_t::string:
            return "string";
        case Json::value_t::boolean:
            return "bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "number";
        default:
            return "null";
    }
}

// `field` is the document's member name and `type` the type wanted there. A version of 5 gives
// "json: cannot unmarshal number into field UrlGroupSelection.version of type string".
util::Error mismatch(const Json& value, std::string_view field, std::string_view type) {
    return util::Error{"json: cannot unmarshal " + kindName(value) + " into field UrlGroupSelection." +
                       std::string(field) + " of type " + std::string(type)};
}

// The sizes are compared first because std::equal takes its length from `a` alone and would read
// past a shorter `b`. The casts matter too: std::tolower is undefined for a negative char.
bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Null counts as success and changes nothing, so a version already set by a differently cased
// member stays.
util::Result<void> decodeVersion(const Json& value, UrlGroupSelection& out) {
    if (value.is_null()) return {};
    if (!value.is_string()) return std::unexpected(mismatch(value, "version", "string"));
    out.Version = value.get<std::string>();
    return {};
}

// Entries are added to the map without clearing it, so "name_translation" and "Name_Translation"
// in one document merge, the later one winning for an id in both.
util::Result<void> decodeNames(const Json& value, UrlGroupSelection& out) {
    if (value.is_null()) return {};
    if (!value.is_object()) return std::unexpected(mismatch(value, "name_translation", "map[string]string"));
    for (const auto& [id, name] : value.items()) {
        if (name.is_null()) {
            // The bare index is the whole effect: it creates an empty name for a new id and keeps
            // one already there.
            out.NameTranslation[id];
            continue;
        }
        if (!name.is_string()) return std::unexpected(mismatch(name, "name_translation", "string"));
        out.NameTranslation[id] = name.get<std::string>();
    }
    return {};
}

util::Result<void> decodeGroups(const Json& value, UrlGroupSelection& out) {
    if (value.is_null()) return {};
    if (!value.is_object()) return std::unexpected(mismatch(value, "group_selection", "map[string][]string"));
    for (const auto& [id, urls] : value.items()) {
        // The id gets its entry before its value is looked at, so a null value still leaves the
        // group present with an empty list. Clearing makes a repeated id replace its earlier URLs
        // instead of adding to them.
        auto& list = out.GroupSelection[id];
        list.clear();
        if (urls.is_null()) continue;
        if (!urls.is_array()) return std::unexpected(mismatch(urls, "group_selection", "[]string"));
        for (const auto& url : urls) {
            if (url.is_null()) {
                // A null URL becomes an empty string, keeping the later ones at their positions.
                list.emplace_back();
                continue;
            }
            if (!url.is_string()) return std::unexpected(mismatch(url, "group_selection", "string"));
            list.push_back(url.get<std::string>());
        }
    }
    return {};
}

}  // namespace

util::Result<UrlGroupSelection> ParseUrlGroupSelection(std::string_view text) {
    Json root;
    try {
        root = Json::parse(text);
    } catch (const std::exception& e) {
        return util::Fail(e.what());
    }
    UrlGroupSelection document;
    // A document that is just null is valid and yields an empty record.
    if (root.is_null()) return document;
    if (!root.is_object())
        return util::Fail("json: cannot unmarshal " + kindName(root) + " into value of type ugs.UrlGroupSelection");

    using Decoder = util::Result<void> (*)(const Json&, UrlGroupSelection&);
    static const std::pair<std::string_view, Decoder> fields[] = {
        {"version", decodeVersion},
        {"name_translation", decodeNames},
        {"group_selection", decodeGroups},
    };
    for (const auto& [key, value] : root.items()) {
        Decoder decoder = nullptr;
        for (const auto& [name, decode] : fields)
            if (key == name) decoder = decode;
        // Folding is tried only when no exact name matched: "Version" misses the first loop and
        // finds decodeVersion here.
        if (decoder == nullptr)
            for (const auto& [name, decode] : fields)
                if (equalFold(key, name)) decoder = decode;
        if (decoder == nullptr) continue;
        // The first bad member ends the decoding, and the members already read are dropped with
        // `document`.
        if (auto r = decoder(value, document); !r) return std::unexpected(r.error());
    }
    return document;
}

// Names need not be unique. Ids are visited in ascending order, so the last one wins: a -> X and b
// -> X leave X -> b.
void InvertNameTranslation(UrlGroupSelection& document) {
    document.IDTranslation.clear();
    for (const auto& [id, name] : document.NameTranslation) document.IDTranslation[name] = id;
}

}  // namespace ugs
