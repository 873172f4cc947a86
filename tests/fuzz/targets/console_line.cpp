// The console's reading of an event line: whatever the quick flat reader takes, the full JSON
// parser reads to the same fields; every line, JSON or not, formats as one line with no
// control character but the colour codes.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "util/xlog/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (const auto flat = xlog::ReadEventFields(line, xlog::EventReader::Flat)) {
        const auto full = xlog::ReadEventFields(line, xlog::EventReader::Full);
        fuzz::Check(full.has_value(), "the flat reader took a line the parser refuses", line);
        fuzz::Check(*full == *flat, "the two readers give different fields", line);
    }
    const std::string shown = xlog::FormatConsoleLine(line, false);
    fuzz::Check(!shown.empty() && shown.back() == '\n', "the console line does not end with a line break", line);
    for (size_t i = 0; i + 1 < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        fuzz::Check((byte >= 0x20 && byte != 0x7f) || byte == '\t', "a control character reaches the terminal", line);
    }
    return 0;
}
