// The look the settings ask for: the variant for each appearance and desktop preference, and
// the text size and variant taken at once when the settings change.
#include <gtest/gtest.h>

#include "toolkit/theme.h"
#include "ui/appearance.h"
#include "ui_fixture.h"

namespace ui {
namespace {

using desktop_bus::ColorScheme;
using toolkit::ThemeVariant;

TEST(Appearance, DarkUnlessTheUserChoseLightOrToFollowALightDesktop) {
    struct Case {
        const char* appearance;
        ColorScheme desktop;
        ThemeVariant variant;
    };
    for (const Case& c :
         {Case{"dark", ColorScheme::Light, ThemeVariant::Dark}, Case{"light", ColorScheme::Dark, ThemeVariant::Light},
          Case{"system", ColorScheme::Light, ThemeVariant::Light},
          Case{"system", ColorScheme::Dark, ThemeVariant::Dark},
          Case{"system", ColorScheme::NoPreference, ThemeVariant::Dark}}) {
        EXPECT_EQ(VariantFor(c.appearance, c.desktop), c.variant) << c.appearance << " " << static_cast<int>(c.desktop);
    }
}

TEST(Appearance, SettingsAndTheDesktopsChangesApplyAtOnce) {
    uitest::UiFixture f;
    f.settings->SetAppearance("light");
    f.settings->SetTextSize(150);
    StartAppearance(f.driver.App(), f.settings, f.log.logger());
    EXPECT_EQ(toolkit::theme::CurrentVariant(), toolkit::theme::Variant::Light);
    EXPECT_FLOAT_EQ(toolkit::theme::Scale(), 1.5f);

    // Following the desktop: its change of mind shows without a restart.
    f.settings->SetAppearance("system");
    ApplyAppearance();
    SystemSchemeChanged(ColorScheme::Light);
    EXPECT_EQ(toolkit::theme::CurrentVariant(), toolkit::theme::Variant::Light);
    SystemSchemeChanged(ColorScheme::Dark);
    EXPECT_EQ(toolkit::theme::CurrentVariant(), toolkit::theme::Variant::Dark);

    // Set to dark, the desktop's light preference changes nothing.
    f.settings->SetAppearance("dark");
    f.settings->SetTextSize(100);
    ApplyAppearance();
    SystemSchemeChanged(ColorScheme::Light);
    EXPECT_EQ(toolkit::theme::CurrentVariant(), toolkit::theme::Variant::Dark);
    EXPECT_FLOAT_EQ(toolkit::theme::Scale(), 1.0f);
    StopAppearance();
}

}  // namespace
}  // namespace ui
