// Markdown to rich text blocks (release notes, panel headers).
#include <gtest/gtest.h>

#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

// One input covers the block kinds in order: headings at 0 and 1, the paragraph at 2, bullets at 3
// and 4, numbered items at 5 and 6, code at 7. The fixed indices below rely on the size check
// stopping the test first.
TEST(RichTextTest, HeadingsParagraphsListsAndLinks) {
    const auto blocks = ParseMarkdown(
        "## Cloudflare Group Selection\n### Enable self-updating url list according to group\n\n"
        "Fixes **tunnel** restarts &amp; [notes](https://example.invalid/notes).\n\n"
        "- first\n- second\n\n1. one\n2. two\n\n```\ncode line\n```\n");
    ASSERT_EQ(blocks.size(), 8u);
    EXPECT_EQ(blocks[0].BlockKind, RichBlock::Kind::Heading);
    EXPECT_EQ(blocks[0].Level, 2);
    EXPECT_EQ(blocks[0].PlainText(), "Cloudflare Group Selection");
    EXPECT_EQ(blocks[1].Level, 3);
    // Plain text drops the markup, decodes the entity and keeps only the label of the link.
    EXPECT_EQ(blocks[2].PlainText(), "Fixes tunnel restarts & notes.");
    ASSERT_GE(blocks[2].Segments.size(), 4u);
    // The paragraph splits where the style changes: "Fixes " is segment 0, the bold "tunnel" 1,
    // the text up to the link 2 and the link itself 3.
    EXPECT_TRUE(blocks[2].Segments[1].Bold);
    EXPECT_EQ(blocks[2].Segments[3].URL, "https://example.invalid/notes");
    EXPECT_EQ(blocks[3].BlockKind, RichBlock::Kind::ListItem);
    EXPECT_EQ(blocks[3].Bullet, "\xE2\x80\xA2");
    EXPECT_EQ(blocks[6].Bullet, "2.");
    EXPECT_EQ(blocks[7].BlockKind, RichBlock::Kind::CodeBlock);
    EXPECT_EQ(blocks[7].PlainText(), "code line");
}

// Tags are not interpreted or stripped; they stay in the paragraph as ordinary characters.
TEST(RichTextTest, RawHtmlIsShownAsTextAndNothingIsLost) {
    const auto blocks = ParseMarkdown("<script>x</script> plain");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].PlainText(), "<script>x</script> plain");
}

TEST(RichTextTest, WrappingBreaksLongParagraphsToTheWidth) {
    testing::Driver driver({300, 400});
    std::string words;
    for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
    auto wrapped = NewRichTextFromMarkdown(words);
    wrapped->SetWrapping(true);
    auto single = NewRichTextFromMarkdown(words);
    EXPECT_GT(single->MinSize().Width, 1000);  // one line
    // Measured before the text is placed in the window, so the limit here is wider than the
    // window's 300 units.
    EXPECT_LE(wrapped->MinSize().Width, 480);
    EXPECT_GT(wrapped->MinSize().Height, 3 * single->MinSize().Height);
    driver.SetContent(NewVBox({wrapped}));
    // The loop leaves a space after the last word that the drawn text does not have, so it is cut
    // off before the search.
    const auto hit = driver.Find(words.substr(0, words.size() - 1), "richtext");
    ASSERT_TRUE(hit);
    EXPECT_LE(hit->Area.X + hit->Area.Width, 300);
}

}  // namespace
}  // namespace toolkit
