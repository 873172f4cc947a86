/*
 * Applies the configured text scale and theme variant to the app and, for "system", keeps the
 * variant in step with the desktop. All state sits in one heap object: a helper thread stores its
 * result there, then posts adoptWatch, which joins that thread before reading the result. Later
 * scheme changes arrive through SystemSchemeChanged, which stores them and runs ApplyAppearance
 * again.
 */
#include "ui/appearance.h"

#include <thread>
#include <utility>

#include "toolkit/mainthread.h"

namespace ui {
namespace {

struct Appearance {
    std::weak_ptr<toolkit::App> app;
    std::shared_ptr<config::Config> config;
    xlog::Logger log;
    desktop_bus::ColorScheme system = desktop_bus::ColorScheme::NoPreference;
    std::unique_ptr<desktop_bus::ColorSchemeWatch> watch;
    // Joining the bus on a thread of its own; it writes `started`, then hands over.
    std::thread starting;
    util::Result<std::unique_ptr<desktop_bus::ColorSchemeWatch>> started = util::Fail("not started");
};
std::unique_ptr<Appearance> gAppearance;  // user-interface thread only

void adoptWatch() {
    // The posted task can run after StopAppearance has joined the thread and freed the state; it
    // then finds nothing to adopt.
    if (!gAppearance || !gAppearance->starting.joinable()) return;
    gAppearance->starting.join();
    if (gAppearance->started) {
        gAppearance->watch = std::move(*gAppearance->started);
    } else {
        gAppearance->log.Debug("not following the desktop's colour scheme: " + gAppearance->started.error().message);
    }
}

// The desktop's preference is asked only once the user chose to follow it.
void watchSystem() {
    // After a failed start both tests are false, so the next ApplyAppearance under "system" tries
    // again.
    if (gAppearance->watch || gAppearance->starting.joinable()) return;
    Appearance* a = gAppearance.get();
    // The raw pointer stays valid because StopAppearance joins this thread before freeing the
    // state.
    a->starting = std::thread([a] {
        a->started = desktop_bus::WatchColorScheme(
            [](std::function<void()> task) { toolkit::RunOnMain(std::move(task)); }, SystemSchemeChanged);
        toolkit::RunOnMain(adoptWatch);
    });
}

}  // namespace

toolkit::ThemeVariant VariantFor(const std::string& appearance, desktop_bus::ColorScheme system) {
    if (appearance == "light") return toolkit::ThemeVariant::Light;
    if (appearance == "system" && system == desktop_bus::ColorScheme::Light) return toolkit::ThemeVariant::Light;
    // "system" with NoPreference ends here, as does an unknown setting.
    return toolkit::ThemeVariant::Dark;
}

void StartAppearance(const toolkit::AppPtr& app, const std::shared_ptr<config::Config>& config,
                     const xlog::Logger& logger) {
    if (gAppearance || !app) return;
    gAppearance = std::make_unique<Appearance>();
    gAppearance->app = app;
    gAppearance->config = config;
    gAppearance->log = logger;
    ApplyAppearance();
}

void ApplyAppearance() {
    if (!gAppearance) return;
    auto app = gAppearance->app.lock();
    if (!app) return;
    const config::Config empty;
    const config::Config& settings = gAppearance->config ? *gAppearance->config : empty;
    // The setting is a percentage: 125 becomes a scale of 1.25.
    app->SetTextScale(static_cast<float>(settings.GetTextSize()) / 100.0f);
    app->SetThemeVariant(VariantFor(settings.GetAppearance(), gAppearance->system));
    if (settings.GetAppearance() == "system") watchSystem();
}

void SystemSchemeChanged(desktop_bus::ColorScheme scheme) {
    // An unchanged scheme, such as a first report of NoPreference, causes no second apply.
    if (!gAppearance || gAppearance->system == scheme) return;
    gAppearance->system = scheme;
    ApplyAppearance();
}

void StopAppearance() {
    if (!gAppearance) return;
    // A start still joining the bus is bounded (about a second).
    if (gAppearance->starting.joinable()) gAppearance->starting.join();
    // A watch still waiting in `started`, not yet adopted, is destroyed here too.
    gAppearance.reset();  // the watch's thread joined
}

}  // namespace ui
