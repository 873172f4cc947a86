// Every colour pair of the theme that carries text or an icon, in both variants, against the
// WCAG 2 contrast ratio: 4.5:1 for text and icons, 3:1 for the focus ring against what it
// surrounds. Translucent colours are blended over the background they are drawn on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "toolkit/theme.h"

namespace toolkit::theme {
namespace {

// Channels run from 0 to 1. There is no alpha, so a translucent colour has to be blended with
// over() before it can be measured.
struct Rgb {
    double r, g, b;
};

// Weights the colour by its alpha and what lies below by the rest. White at alpha 0.5 over black
// gives 0.5 in each channel; at alpha 1 the lower colour drops out.
Rgb over(ImU32 color, Rgb below) {
    const ImVec4 c = ImGui::ColorConvertU32ToFloat4(color);
    return {c.x * c.w + below.r * (1 - c.w), c.y * c.w + below.g * (1 - c.w), c.z * c.w + below.b * (1 - c.w)};
}

// For colours with full alpha, where the black below adds nothing. A translucent colour would come
// out darkened, which is why the selection goes through over() with its real background instead.
Rgb opaque(ImU32 color) { return over(color, {0, 0, 0}); }

// Relative luminance, from 0 for black to 1 for white, as the three weights add up to 1. Each
// channel is made linear first: a stored 0.5 counts as only about 0.214, so averaging the raw
// values would give wrong ratios.
double luminance(Rgb c) {
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// The order of the arguments does not matter, since the lighter colour is always put on top. The
// 0.05 keeps the divisor above zero for black: white on black is 1.05 / 0.05 = 21.
double contrast(Rgb a, Rgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ThemeContrast, TextIconsAndTheFocusRingStandOutInBothVariants) {
    // The formula itself, on the values everybody knows.
    EXPECT_NEAR(contrast({1, 1, 1}, {0, 0, 0}), 21.0, 1e-9);
    // Equal colours give the lowest possible ratio, 1.
    EXPECT_NEAR(contrast({0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}), 1.0, 1e-9);

    for (Variant variant : {Variant::Dark, Variant::Light}) {
        const Colors& t = ColorsOf(variant);
        const Rgb background = opaque(t.Background);
        // The selection is drawn over the window's background, so the row's visible colour is the
        // blend of both, and that is what its text must stand out from.
        const Rgb selectedRow = over(t.Selection, background);
        // The front keeps its packed form with alpha because it is blended per pair; the back must
        // already be the final visible colour.
        struct Pair {
            const char* name;
            ImU32 front;
            Rgb back;
            double needed;
        };
        const std::vector<Pair> pairs = {
            {"text on the window", t.Foreground, background, 4.5},
            {"text on a dialog", t.Foreground, opaque(t.Surface), 4.5},
            {"text in an entry", t.Foreground, opaque(t.Input), 4.5},
            {"text on a button", t.Foreground, opaque(t.Button), 4.5},
            {"text on a hovered button", t.Foreground, opaque(t.Hover), 4.5},
            {"text on a selected row", t.Foreground, selectedRow, 4.5},
            {"text of an error notice", t.Foreground, opaque(t.ErrorSurface), 4.5},
            {"text on a default button", t.OnPrimary, opaque(t.Primary), 4.5},
            {"text on a hovered default button", t.OnPrimary, opaque(t.PrimaryHover), 4.5},
            {"quiet text on the window", t.Placeholder, background, 4.5},
            {"quiet text on a dialog", t.Placeholder, opaque(t.Surface), 4.5},
            {"a placeholder in an entry", t.Placeholder, opaque(t.Input), 4.5},
            {"quiet text on a selected row", t.Placeholder, selectedRow, 4.5},
            {"a link on the window", t.Hyperlink, background, 4.5},
            {"a link on a dialog", t.Hyperlink, opaque(t.Surface), 4.5},
            {"a link on a selected row", t.Hyperlink, selectedRow, 4.5},
            {"connected on the window", t.Success, background, 4.5},
            {"connected on a selected row", t.Success, selectedRow, 4.5},
            {"failed on the window", t.Error, background, 4.5},
            {"failed on a dialog", t.Error, opaque(t.Surface), 4.5},
            {"failed on a selected row", t.Error, selectedRow, 4.5},
            {"busy on the window", t.Busy, background, 4.5},
            {"busy on a selected row", t.Busy, selectedRow, 4.5},
            {"the focus ring on the window", t.FocusRing, background, 3.0},
            {"the focus ring on a dialog", t.FocusRing, opaque(t.Surface), 3.0},
            {"the focus ring round a button", t.FocusRing, opaque(t.Button), 3.0},
            {"the focus ring round a selected row", t.FocusRing, selectedRow, 3.0},
        };
        for (const Pair& p : pairs) {
            // The front is blended over its own background first, as a translucent text colour
            // lets that background through and loses contrast.
            const double ratio = contrast(over(p.front, p.back), p.back);
            // An expectation, not an assertion, so one run reports each failing pair of both
            // variants with its name and ratio.
            EXPECT_GE(ratio, p.needed) << (variant == Variant::Dark ? "dark: " : "light: ") << p.name << " is " << ratio
                                       << ":1";
        }
    }
}

// A colour set on a widget under one variant is drawn as the same named colour of the other.
TEST(ThemeContrast, AColourOfOneVariantIsDrawnAsItsNamesakeInTheOther) {
    // The variant is shared by the whole process, so it is put back at the end. The checks use
    // EXPECT, which lets a failing one still reach that line.
    const Variant before = CurrentVariant();
    SetVariant(Variant::Light);
    EXPECT_EQ(Follow(ColorsOf(Variant::Dark).Success), ColorsOf(Variant::Light).Success);
    // A colour that already belongs to the current variant stays as it is.
    EXPECT_EQ(Follow(ColorsOf(Variant::Light).Error), ColorsOf(Variant::Light).Error);
    EXPECT_EQ(Follow(IM_COL32(1, 2, 3, 255)), IM_COL32(1, 2, 3, 255));  // not the theme's: as it is
    SetVariant(Variant::Dark);
    // The mapping works in the other direction too, from light to dark.
    EXPECT_EQ(Follow(ColorsOf(Variant::Light).Placeholder), ColorsOf(Variant::Dark).Placeholder);
    SetVariant(before);
}

}  // namespace
}  // namespace toolkit::theme
