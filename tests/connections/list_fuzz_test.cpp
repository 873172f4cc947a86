// Mutated list files: reading must never crash or hang, and whatever reads successfully must
// write back to a text that reads back to the same text (no field lost or changed).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "connections/list_json.h"

namespace connections {
namespace {

// The callback returns each string unchanged, so two encodings can be compared directly. The
// entries hold raw pointers into the list, which has to outlive them.
std::string encodeAll(const ConnectionList& list) {
    std::vector<EncodedEntry> entries;
    for (const auto& [id, c] : list.Connections) entries.emplace_back(id, c.get());
    return encodeConnections(entries, [](const std::string& p) -> util::Result<std::string> { return p; }).value();
}

std::string mutate(std::string text, std::mt19937& rng) {
    // Mixes structural fragments with awkward values: a number too large for a double, an escaped
    // NUL, a lone surrogate and a byte that is not valid UTF-8.
    static const std::string tokens[] = {"{",    "}",        "[",       "]",     ",",         ":",         "\"",
                                         "\\",   "null",     "true",    "1e999", "-0",        "\\u0000",   "\\ud800",
                                         "\xff", "\xc3\xa9", "{\"x\":", "[[[[",  "\"tags\":", "\"rdp\":{", " "};
    // Yields 0 to n - 1. For n = 0 it returns 0, since n - 1 would wrap around to the largest
    // size_t.
    auto pick = [&](size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits; ++e) {
        // May equal the text's length, which appends; it stays valid because each edit changes the
        // text only once.
        size_t at = pick(text.size() + 1);
        switch (pick(5)) {
            case 0:
                if (!text.empty()) text[pick(text.size())] = static_cast<char>(pick(256));
                break;
            case 1:
                text.insert(at, tokens[pick(std::size(tokens))]);
                break;
            case 2:
                // Removes up to 7 bytes; erase stops at the end of the text by itself.
                text.erase(at, pick(8));
                break;
            case 3: {
                size_t from = pick(text.size() + 1);
                text.insert(at, text.substr(from, pick(24)));
                break;
            }
            default:
                // Up to 699 copies of one character; when that is a bracket, the reader faces deep
                // nesting.
                text.insert(at, std::string(pick(700), text.empty() ? '[' : text[pick(text.size())]));
                break;
        }
    }
    return text;
}

TEST(ListFuzz, MutatedFilesReadSafelyAndRoundTrip) {
    const std::string seeds[] = {
        R"({"0b6e4f2e-3d3c-4b39-9a0c-1f0d5c2a7e11":{"name":"Jump \u003cA\u003e","apptype":"rdp",)"
        R"("ztnaurl":"jump-eu-01-rdp.orvane.example","find_available_address":true,"tags":["Cloud/RDP"],)"
        R"("rdp":{"username":"u"},"ssh":{},"bastion":{"bastion":"b"},"sapgui":{"systemid":"10"}}})",
        R"({"a":{"name":"x","ip":"127.0.0.1","port":"3210","hidden":true,"onstartup":true,"extra":[1,{"y":null}]},"b":{}})",
        "null",
    };
    // A fixed seed repeats the same inputs on every run, so a failure can be reproduced.
    std::mt19937 rng(20261215);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        // The seeds take turns: rounds 0, 3 and 6 mutate the first, and "null" gets every third
        // round from 2 on.
        std::string input = mutate(seeds[i % std::size(seeds)], rng);
        auto list = newlist(input);
        if (!list) {
            // Refusal is a normal outcome, but it must be reported as an error with this prefix.
            ASSERT_TRUE(list.error().message.starts_with("Unable to unmarshal json; ")) << list.error().message;
            continue;
        }
        ++accepted;
        // The first encoding is the reference, not the input, whose spacing and layout need not be
        // the writer's.
        std::string once = encodeAll(*list);
        auto again = newlist(once);
        ASSERT_TRUE(again) << "input: " << input << "\nwritten: " << once << "\nerror: " << again.error().message;
        ASSERT_EQ(encodeAll(*again), once) << "input: " << input;
    }
    // The mutations must leave enough documents valid for the round trip to be exercised.
    EXPECT_GT(accepted, 500);
}

}  // namespace
}  // namespace connections
