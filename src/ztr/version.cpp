/*
 * Reads version text into a Version, writes it back in canonical form and ranks two versions.
 * ParseVersion cuts a view shorter from the left, through segments, pre-release and metadata;
 * anything left over makes the text malformed. CompareVersions looks at the segments first and
 * turns to the pre-release parts only on a tie.
 */
#include "ztr/version.h"

#include <algorithm>

namespace ztr {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Characters of the pre-release part and the metadata.
bool isTagChar(char c) { return isDigit(c) || isLetter(c) || c == '-' || c == '~' || c == '.'; }

// all_of is true for an empty range, so emptiness needs its own test; it makes "1.2-" and "1.2+"
// malformed.
bool allTagChars(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isTagChar); }

bool isNumeric(std::string_view piece) { return !piece.empty() && std::all_of(piece.begin(), piece.end(), isDigit); }

// Numeric pre-release pieces may exceed any integer type: compare them as digit strings.
int compareNumericText(std::string_view a, std::string_view b) {
    // Drops leading zeros but keeps the last digit, so "000" becomes "0". After that a longer text
    // is the larger number, and texts of equal length compare rightly byte by byte: "010" becomes
    // "10" and ranks above "9".
    auto strip = [](std::string_view s) {
        size_t i = 0;
        while (i + 1 < s.size() && s[i] == '0') ++i;
        return s.substr(i);
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Empty pieces are kept: "a..b" gives "a", "" and "b". The pieces are views into `text` and must
// not outlive it.
std::vector<std::string_view> splitDots(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Numbers rank below words; numbers compare numerically, words in byte order; when every
// shared piece is equal, the shorter pre-release ranks lower.
int comparePrerelease(std::string_view a, std::string_view b) {
    auto pa = splitDots(a);
    auto pb = splitDots(b);
    size_t n = std::min(pa.size(), pb.size());
    for (size_t i = 0; i < n; ++i) {
        // A piece is a number only if it is all digits: rc.2 ranks below rc.10, but rc2 ranks
        // above rc10, since those are words and '2' sorts after '1'.
        bool na = isNumeric(pa[i]);
        bool nb = isNumeric(pb[i]);
        int c = 0;
        if (na && nb) {
            c = compareNumericText(pa[i], pb[i]);
        } else if (na != nb) {
            c = na ? -1 : 1;
        } else {
            int r = pa[i].compare(pb[i]);
            c = r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        if (c != 0) return c;
    }
    if (pa.size() == pb.size()) return 0;
    return pa.size() < pb.size() ? -1 : 1;
}

}  // namespace

util::Result<Version> ParseVersion(std::string_view text) {
    auto malformed = [&] { return util::Fail("Malformed version: " + std::string(text)); };
    std::string_view rest = text;
    if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);

    Version version;
    // Segments: digits, then further ".digits".
    while (true) {
        size_t n = 0;
        uint64_t value = 0;
        while (n < rest.size() && isDigit(rest[n])) {
            uint64_t digit = static_cast<uint64_t>(rest[n] - '0');
            // Tested before multiplying, because uint64_t wraps silently. With value
            // 1844674407370955161, digit 5 gives exactly UINT64_MAX and passes, while digit 6 is
            // refused.
            if (value > (UINT64_MAX - digit) / 10) return malformed();
            value = value * 10 + digit;
            ++n;
        }
        if (n == 0) return malformed();
        version.Segments.push_back(value);
        rest.remove_prefix(n);
        // The dot is taken only when a digit follows. In "1.2.x" the rest stays ".x", which no
        // later step accepts, so the text is malformed.
        if (rest.size() >= 2 && rest[0] == '.' && isDigit(rest[1])) {
            rest.remove_prefix(1);
            continue;
        }
        break;
    }

    // Pre-release: after "-", or directly when it begins with a letter.
    if (!rest.empty() && (rest.front() == '-' || isLetter(rest.front()))) {
        if (rest.front() == '-') rest.remove_prefix(1);
        size_t plus = rest.find('+');
        // "rc1+b5" gives "rc1" and leaves "+b5" for the metadata step. Without a "+", `plus` is
        // npos and substr takes all that remains.
        std::string_view pre = rest.substr(0, plus);
        if (!allTagChars(pre)) return malformed();
        version.Prerelease.assign(pre);
        rest.remove_prefix(pre.size());
    }
    if (!rest.empty() && rest.front() == '+') {
        rest.remove_prefix(1);
        if (!allTagChars(rest)) return malformed();
        version.Metadata.assign(rest);
        rest = {};
    }
    if (!rest.empty()) return malformed();

    while (version.Segments.size() < 3) version.Segments.push_back(0);
    return version;
}

// A pre-release written without a hyphen gets one here: "1.3beta" comes out as "1.3.0-beta".
std::string Version::String() const {
    std::string text;
    for (size_t i = 0; i < Segments.size(); ++i) {
        if (i > 0) text += '.';
        text += std::to_string(Segments[i]);
    }
    if (!Prerelease.empty()) text += "-" + Prerelease;
    if (!Metadata.empty()) text += "+" + Metadata;
    return text;
}

int CompareVersions(const Version& a, const Version& b) {
    size_t n = std::max(a.Segments.size(), b.Segments.size());
    for (size_t i = 0; i < n; ++i) {
        uint64_t x = i < a.Segments.size() ? a.Segments[i] : 0;
        uint64_t y = i < b.Segments.size() ? b.Segments[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    bool pa = !a.Prerelease.empty();
    bool pb = !b.Prerelease.empty();
    // With equal segments a pre-release ranks below the plain release: 1.3.0-beta is below 1.3.0.
    // After this line both sides have one or neither has, so testing `pa` alone is enough.
    if (pa != pb) return pa ? -1 : 1;
    if (!pa) return 0;
    return comparePrerelease(a.Prerelease, b.Prerelease);
}

}  // namespace ztr
