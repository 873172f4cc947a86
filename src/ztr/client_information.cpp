// YAML decoding of the release information. yaml-cpp throws; every exception is caught here
// and becomes the error value.
#include <yaml-cpp/yaml.h>

#include <functional>
#include <map>

#include "ztr/ztr.h"

namespace ztr {

namespace {

// Gives the kind of a node for mismatch's text. Only a scalar also shows its content; an unquoted
// number or boolean is reported as !!str too, since the node type does not tell scalars apart.
std::string kindName(const YAML::Node& node) {
    switch (node.Type()) {
        case YAML::NodeType::Map:
            return "!!map";
        case YAML::NodeType::Sequence:
            return "!!seq";
        case YAML::NodeType::Scalar:
            return "!!str `" + node.Scalar() + "`";
        default:
            return "!!null";
    }
}

util::Error mismatch(const YAML::Node& node, std::string_view target) {
    std::string text = "yaml: line " + std::to_string(node.Mark().line + 1) + ": cannot unmarshal " + kindName(node) +
                       " into " + std::string(target);
    return util::Error{std::move(text)};
}

using Result = util::Result<void>;

// A null value is no error and leaves `out` as it was, which in a fresh record means empty. A
// scalar is taken as its text, so an unquoted 1.10 stays "1.10" and does not become a number.
Result decodeString(const YAML::Node& node, std::string& out) {
    if (node.IsNull()) return {};
    if (!node.IsScalar()) return std::unexpected(mismatch(node, "string"));
    out = node.Scalar();
    return {};
}

// A null node keeps `out`, a sequence replaces it. A null item still adds an element, an empty
// string, because `value` starts empty and decodeString leaves it alone.
Result decodeStrings(const YAML::Node& node, std::vector<std::string>& out) {
    if (node.IsNull()) return {};
    if (!node.IsSequence()) return std::unexpected(mismatch(node, "[]string"));
    out.clear();
    for (const auto& item : node) {
        std::string value;
        if (auto r = decodeString(item, value); !r) return r;
        out.push_back(std::move(value));
    }
    return {};
}

// Walks a mapping and hands each known key's value to its field decoder.
using FieldDecoders = std::map<std::string, std::function<Result(const YAML::Node&)>, std::less<>>;

// A null node counts as an absent record and succeeds with nothing set. The first failing field
// ends the walk while fields decoded earlier stay filled, so a caller must drop the record on
// error, as ParseClientInformation does.
Result decodeRecord(const YAML::Node& node, std::string_view recordName, const FieldDecoders& fields) {
    if (node.IsNull()) return {};
    if (!node.IsMap()) return std::unexpected(mismatch(node, recordName));
    for (const auto& pair : node) {
        // A key that is itself a mapping or a sequence cannot name a field; it is passed over like
        // an unknown key, and its value is not checked.
        if (!pair.first.IsScalar()) continue;
        auto field = fields.find(pair.first.Scalar());
        if (field == fields.end()) continue;
        if (auto r = field->second(pair.second); !r) return r;
    }
    return {};
}

// The decoders hold `out` by reference. They are called only while decodeRecord runs, so the table
// must not be kept beyond this call.
Result decodeRelease(const YAML::Node& node, ReleaseInfo& out) {
    return decodeRecord(node, "ztr.ReleaseInfo",
                        {
                            {"version", [&](const YAML::Node& n) { return decodeString(n, out.Version); }},
                            {"release_date", [&](const YAML::Node& n) { return decodeString(n, out.ReleaseDate); }},
                            {"notes", [&](const YAML::Node& n) { return decodeString(n, out.Notes); }},
                        });
}

Result decodeBinary(const YAML::Node& node, CfltsBinary& out) {
    return decodeRecord(node, "ztr.CfltsBinary",
                        {
                            {"download", [&](const YAML::Node& n) { return decodeString(n, out.Download); }},
                            {"sha256", [&](const YAML::Node& n) { return decodeString(n, out.Sha256); }},
                        });
}

// "windows" and "linux" name an "amd64" build only; "darwin" also an "arm64" one.
Result decodePlatform(const YAML::Node& node, CfltsPlatform& out, bool withArm64) {
    FieldDecoders fields{{"amd64", [&](const YAML::Node& n) { return decodeBinary(n, out.Amd64); }}};
    // Without this entry "arm64" is an unknown key: its value is ignored, even one of the wrong
    // kind, and out.Arm64 stays empty.
    if (withArm64) fields.emplace("arm64", [&](const YAML::Node& n) { return decodeBinary(n, out.Arm64); });
    return decodeRecord(node, "ztr.CfltsPlatform", fields);
}

// The table of each section is built only when its key is met. An error in a nested value passes
// up through the decodeRecord calls unchanged, so it names the line and type of the innermost
// mismatch.
Result decodeInformation(const YAML::Node& node, ClientInformation& out) {
    auto& z = out.ZTRelease;
    auto& c = out.Cflts;
    return decodeRecord(
        node, "ztr.ClientInformation",
        {
            {"ztr",
             [&](const YAML::Node& n) {
                 return decodeRecord(n, "ztr.ZTRelease",
                                     {
                                         {"next", [&](const YAML::Node& m) { return decodeRelease(m, z.Next); }},
                                         {"active", [&](const YAML::Node& m) { return decodeRelease(m, z.Active); }},
                                         {"lts", [&](const YAML::Node& m) { return decodeRelease(m, z.Lts); }},
                                         {"archive", [&](const YAML::Node& m) { return decodeRelease(m, z.Archive); }},
                                     });
             }},
            {"cflts",
             [&](const YAML::Node& n) {
                 return decodeRecord(
                     n, "ztr.Cflts",
                     {
                         {"version", [&](const YAML::Node& m) { return decodeString(m, c.Version); }},
                         {"windows", [&](const YAML::Node& m) { return decodePlatform(m, c.Windows, false); }},
                         {"linux", [&](const YAML::Node& m) { return decodePlatform(m, c.Linux, false); }},
                         {"darwin", [&](const YAML::Node& m) { return decodePlatform(m, c.Darwin, true); }},
                         {"domains", [&](const YAML::Node& m) { return decodeStrings(m, c.Domains); }},
                     });
             }},
        });
}

}  // namespace

// Empty text loads as a null node and so gives a ClientInformation with empty fields, not an
// error; the gap shows later, when ParseVersion refuses the empty version.
util::Result<ClientInformation> ParseClientInformation(std::string_view yaml) {
    ClientInformation info;
    try {
        YAML::Node root = YAML::Load(std::string(yaml));
        // Decoding stays inside the try block because access to nodes can throw as well as
        // loading. On failure the partly filled `info` is dropped.
        if (auto r = decodeInformation(root, info); !r) return std::unexpected(r.error());
    } catch (const std::exception& e) {
        return util::Fail(e.what());
    }
    return info;
}

// The result points into `cflts` and must not be used after that object is gone. A non-null result
// does not prove that the document had the entry: for a missing one, Download and Sha256 are
// empty.
const CfltsBinary* PlatformBuild(const Cflts& cflts, std::string_view os, std::string_view arch) {
    if (os == "windows" && arch == "amd64") return &cflts.Windows.Amd64;
    if (os == "linux" && arch == "amd64") return &cflts.Linux.Amd64;
    if (os == "darwin" && arch == "amd64") return &cflts.Darwin.Amd64;
    if (os == "darwin" && arch == "arm64") return &cflts.Darwin.Arm64;
    return nullptr;
}

}  // namespace ztr
