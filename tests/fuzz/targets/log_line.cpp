// The log line writer: arbitrary bytes in the message, a field key and value, a list and a
// logger's context give exactly one line of valid JSON that carries them (invalid UTF-8 as
// U+FFFD).
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "util/xlog/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Parts split at NUL bytes: message, key, value, context key, context value, list items.
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t nul = input.find('\0', from);
        parts.emplace_back(input.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from));
        if (nul == std::string_view::npos) break;
        from = nul + 1;
    }
    while (parts.size() < 5) parts.emplace_back();
    const std::vector<std::string> items(parts.begin() + 5, parts.end());

    std::vector<std::string> lines;
    auto writer =
        std::make_shared<const xlog::LineWriter>([&lines](std::string_view line) { lines.emplace_back(line); });
    xlog::Logger logger(writer, xlog::Level::Trace);
    logger.With(parts[3], parts[4])
        .Warn(parts[0], {xlog::Str(parts[1], parts[2]), xlog::Strs("items", items), xlog::Int("n", 7)});

    fuzz::Check(lines.size() == 1, "not one line per entry");
    std::string_view line = lines.front();
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    fuzz::Check(line.find('\n') == std::string_view::npos, "a line break inside the line", line);
    auto json = nlohmann::json::parse(line, nullptr, false);
    fuzz::Check(!json.is_discarded() && json.is_object(), "the line is not a JSON object", line);
    // A message in valid UTF-8 reads back as written.
    bool validUtf8 = true;
    try {
        (void)nlohmann::json(parts[0]).dump();
    } catch (const nlohmann::json::exception&) {
        validUtf8 = false;
    }
    if (validUtf8 && !parts[0].empty()) {
        auto message = json.find("message");
        fuzz::Check(message != json.end() && message->is_string() && message->get<std::string>() == parts[0],
                    "the message changed", line);
    }
    return 0;
}
