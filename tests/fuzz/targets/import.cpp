// The import reader: a file in the list format added to a list holding one destination. An
// import that fails leaves the list as it was; one that succeeds adds exactly what it counts,
// and the list still writes and reads back.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "connections/exchange.h"
#include "connections/list_json.h"
#include "fuzz_check.h"

namespace {

std::string encodeAll(const connections::ConnectionList& list) {
    std::vector<connections::EncodedEntry> entries;
    for (const auto& [id, c] : list.Connections) entries.emplace_back(id, c.get());
    auto text = connections::encodeConnections(
        entries, [](const std::string& password) -> util::Result<std::string> { return password; });
    if (!text) fuzz::Fail("encoding the list failed", text.error().message);
    return *text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto start = connections::newlist(R"({"own":{"name":"own","ztnaurl":"own-rdp.orvane.example","apptype":"rdp"}})");
    if (!start) fuzz::Fail("the starting list does not read", start.error().message);
    connections::ConnectionList list = std::move(*start);
    const std::string before = encodeAll(list);

    auto counts = connections::ImportList(list, input);
    const std::string after = encodeAll(list);
    if (!counts) {
        fuzz::Check(after == before, "a failed import changed the list", counts.error().message);
        return 0;
    }
    fuzz::Check(counts->added >= 0 && counts->skipped >= 0, "negative counts");
    fuzz::Check(list.Connections.size() == 1 + static_cast<size_t>(counts->added), "added count differs from the list",
                after);
    auto back = connections::newlist(after);
    if (!back) fuzz::Fail("the list after an import does not read back", after + "\n" + back.error().message);
    fuzz::Check(encodeAll(*back) == after, "the list after an import changed in the round trip", after);
    return 0;
}
