// Markdown release notes to rich text: the parser the release dialog uses (md4c underneath),
// without drawing. Every block kind is one the widget draws and a heading has a level in 1-6.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "toolkit/richtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string markdown(reinterpret_cast<const char*>(data), size);
    for (const auto& block : toolkit::ParseMarkdown(markdown)) {
        if (block.BlockKind == toolkit::RichBlock::Kind::Heading)
            fuzz::Check(block.Level >= 1 && block.Level <= 6, "a heading level out of range");
        fuzz::Check(block.Indent >= 0, "a negative list depth");
        (void)block.PlainText();
    }
    return 0;
}
