// Mutated and hostile settings texts: the reader must answer every one with a record or an
// error (never crash, hang or throw), and whatever it accepts must survive a write and a read.
#include "config/settings_yaml.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Starting points for the mutations: the complete block form, a flow form with a null in a list,
// an anchor with alias and tag, and two block scalars. They lead the edits into different parts of
// the YAML grammar.
const char* const kSeeds[] = {
    "cloudflared:\n  binary: /home/u/.config/orvanezt/cloudflared\n  version: \"\"\n  download_retries: 3\n"
    "  no_update: false\nenable_admin: false\nconnectionlist: /c.json\nkeyfile: /k\nloglevel: \"\"\n"
    "tagstate: \"\"\nupdate:\n  skip: \"\"\n  build: \"\"\n  channel: stable\nugs:\n  show_on_startup: true\n"
    "  filter_untagged: true\n  selected:\n    - one\n    - two\nsapgui.path: \"\"\nsaperion.path: \"\"\n"
    "applications.notifications: true\n",
    "{cloudflared: {download_retries: 5, no_update: yes}, ugs: {selected: [a, b, ~]}, loglevel: 'x'}\n",
    "update: &u\n  channel: next\nother: *u\nugs: !!map {show_on_startup: false}\n",
    "tagstate: |\n  line one\n  line two\nkeyfile: >-\n  folded\n  text\n",
};

// Applies one to four random edits to its own copy of the text. The generator is shared with the
// caller and advances, so repeated calls make different edits.
std::string mutate(std::string text, std::mt19937& random) {
    static const std::string special = "[]{}:-,&*!|>'\"#%@`?~\n \t\\";
    int edits = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < edits; ++i) {
        // The position may equal the size, which lets an insertion append; the branches that need
        // an existing byte check for that.
        size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        switch (random() % 5) {
            case 0:  // replace a byte with a YAML indicator
                if (at < text.size()) text[at] = special[random() % special.size()];
                break;
            case 1:  // insert an indicator
                text.insert(at, 1, special[random() % special.size()]);
                break;
            case 2:  // any byte
                if (at < text.size()) text[at] = static_cast<char>(random() % 256);
                break;
            case 3: {  // delete a range
                size_t length = random() % 16;
                if (at < text.size()) text.erase(at, length);
                break;
            }
            default: {  // duplicate a range
                size_t length = random() % 32;
                // substr copies the range first and stops at the end of the text. With "abcd",
                // position 1 and length 2 the result is "abcbcd"; longer ranges can repeat whole
                // keys.
                if (at < text.size()) text.insert(at, text.substr(at, length));
                break;
            }
        }
    }
    return text;
}

// Whatever the reader accepts must be written and read back to the same record.
void expectStableRoundTrip(const config::Config& parsed, const std::string& source) {
    // Compares texts, not records: writing, reading and writing again must give the same bytes, so
    // a value lost on the way back shows. A failed ASSERT leaves only this helper.
    auto text = config::formatSettings(parsed);
    ASSERT_TRUE(text.has_value()) << "from: " << source << "\nerror: " << text.error().message;
    auto back = config::parseSettings(*text);
    ASSERT_TRUE(back.has_value()) << "from: " << source << "\nwrote: " << *text << "\nerror: " << back.error().message;
    auto again = config::formatSettings(*back);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *text) << "from: " << source;
}

TEST(SettingsFuzz, MutatedFilesAreReadOrRefusedAndAcceptedOnesRoundTrip) {
    // The fixed seed makes runs repeatable. Plain modulo keeps that true across standard
    // libraries, whose distribution classes may give different numbers.
    std::mt19937 random(20240611);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        // The four seeds take turns, 1000 inputs from each. One to three rounds of one to four
        // edits give 1 to 12 edits per input.
        std::string input = kSeeds[i % std::size(kSeeds)];
        int rounds = 1 + static_cast<int>(random() % 3);
        for (int r = 0; r < rounds; ++r) input = mutate(std::move(input), random);
        auto parsed = config::parseSettings(input);
        if (!parsed) {
            EXPECT_FALSE(parsed.error().message.empty());
            continue;
        }
        ++accepted;
        expectStableRoundTrip(*parsed, input);
        // Stops at the first input that fails, which keeps its message from being buried under
        // later ones.
        if (HasFailure()) return;
    }
    // The mutations are mild enough that many inputs stay valid, so the round trip is exercised.
    EXPECT_GT(accepted, 100);
}

TEST(SettingsFuzz, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    std::string indented;
    // Level i is indented by i spaces, which nests 1000 mappings without a bracket; the sequence
    // below does the same with two spaces a level. Depth has to be bounded for block style as
    // well.
    for (int i = 0; i < 1000; ++i) indented += std::string(static_cast<size_t>(i), ' ') + "k:\n";
    std::string blockSequence;
    for (int i = 0; i < 1000; ++i) blockSequence += std::string(static_cast<size_t>(i) * 2, ' ') + "-\n";
    struct Case {
        std::string input;
        bool accepted;
    } cases[] = {
        {std::string(50000, '['), false},
        {std::string(50000, '{'), false},
        {"ugs:\n  selected: " + std::string(20000, '[') + std::string(20000, ']') + "\n", false},
        {"loglevel: " + std::string(20000, '{') + "a: b" + std::string(20000, '}') + "\n", false},
        {indented, false},
        {blockSequence, false},
        {std::string(100000, '-') + " x\n", false},
        // Aliases that point back into their own node.
        {"a: &a [*a]\nloglevel: x\n", true},
        {"ugs: {selected: &s [*s]}\n", false},
    };
    // The two alias cases differ in where the loop sits: under the unknown key `a` it is skipped,
    // but in `selected` the list's element is the list itself, where a string belongs.
    for (const auto& c : cases) {
        auto parsed = config::parseSettings(c.input);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.input.substr(0, 80);
        if (!parsed) {
            EXPECT_EQ(parsed.error().message.find("bad file"), std::string::npos) << parsed.error().message;
        }
        if (parsed) expectStableRoundTrip(*parsed, c.input.substr(0, 80));
    }
}

TEST(SettingsFuzz, AnyStringValueIsWrittenReadably) {
    std::mt19937 random(7);
    for (int i = 0; i < 1500; ++i) {
        std::string value;
        // Counts characters, not bytes: an é takes two bytes and the line separator three.
        size_t length = random() % 24;
        for (size_t j = 0; j < length; ++j) {
            // Mostly ASCII, including controls and YAML indicators, plus some multi-byte text.
            switch (random() % 6) {
                case 0:
                    value += "é";
                    break;
                case 1:
                    value += "\xe2\x80\xa8";
                    break;  // line separator
                default:
                    // Codes 0 to 127 include NUL and other control characters, which have to be
                    // escaped to come back.
                    value += static_cast<char>(random() % 128);
            }
        }
        config::Config c;
        c.TagState = value;
        // The value stands once as a field and twice as a list element, two places with different
        // surroundings in the text.
        c.UrlGroupSelection = config::UrlGroupSelection{.Show = true, .Filter = false, .Selected = {value, value}};
        auto text = config::formatSettings(c);
        ASSERT_TRUE(text.has_value()) << text.error().message;
        auto back = config::parseSettings(*text);
        ASSERT_TRUE(back.has_value()) << *text << "\n" << back.error().message;
        if (value.empty()) continue;  // an empty string reads back as "not set"
        EXPECT_EQ(back->TagState, value) << *text;
        ASSERT_TRUE(back->UrlGroupSelection);
        EXPECT_EQ(back->UrlGroupSelection->Selected, c.UrlGroupSelection->Selected) << *text;
    }
}

TEST(SettingsFuzz, BytesThatAreNotUtf8NeverMakeAnUnreadableFile) {
    std::mt19937 random(11);
    for (int i = 0; i < 2000; ++i) {
        std::string value;
        size_t length = 1 + random() % 12;
        for (size_t j = 0; j < length; ++j) value += static_cast<char>(random() % 256);
        config::Config c;
        c.TagState = value;
        auto text = config::formatSettings(c);
        if (!text) continue;  // refusing to write is acceptable; writing garbage is not
        auto back = config::parseSettings(*text);
        // Equality with the value is not asked for, only that a text the writer agreed to produce
        // can be read.
        EXPECT_TRUE(back.has_value()) << "value bytes: " << testing::PrintToString(value);
    }
}

}  // namespace
