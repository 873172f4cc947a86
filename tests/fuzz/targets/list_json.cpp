// The destination list reader (connections.json): any bytes read without a crash, and a file
// it accepts, written and read again, gives the same records (the same text once more).
#include <cstdint>
#include <string>
#include <string_view>

#include "connections/list_json.h"
#include "fuzz_check.h"

namespace {

std::string encodeAll(const connections::ConnectionList& list) {
    std::vector<connections::EncodedEntry> entries;
    for (const auto& [id, c] : list.Connections) entries.emplace_back(id, c.get());
    auto text = connections::encodeConnections(
        entries, [](const std::string& password) -> util::Result<std::string> { return password; });
    if (!text) fuzz::Fail("encoding a read list failed", text.error().message);
    return *text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto list = connections::newlist(input);
    if (!list) {
        fuzz::Check(list.error().message.starts_with("Unable to unmarshal json; "), "error without its prefix",
                    list.error().message);
        return 0;
    }
    const std::string once = encodeAll(*list);
    auto again = connections::newlist(once);
    if (!again) fuzz::Fail("a written list does not read back", once + "\n" + again.error().message);
    fuzz::Check(again->Connections.size() == list->Connections.size(), "records lost in the round trip", once);
    fuzz::Check(encodeAll(*again) == once, "records changed in the round trip", once);
    return 0;
}
