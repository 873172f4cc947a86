/*
 * Builds the settings page: three sections in one scrolling column, filled from the config. A
 * section gathers rows, and a row may bring a store function that copies its widget's value into
 * the config. Choices stay outside the config until the section's Save runs its stores in row
 * order; saveOptions then writes the file and tells the user. Each section has its own Save, so
 * pressing one does not store choices still pending in another.
 */
#include "ui/general_options.h"

#include <algorithm>
#include <utility>

#include "config/initialize.h"
#include "ui/appearance.h"
#include "ui/exchange_rows.h"
#include "ui/notices.h"
#include "util/xcmd/xcmd.h"
#include "util/xlog/logger.h"
#include "util/xos/autostart.h"

namespace ui {

namespace {

// These texts are both the radio labels and the values stored in the config, so changing one
// changes what is written and what is recognised when the page is built.
constexpr const char* kStable = "stable";
constexpr const char* kNext = "next";

toolkit::WidgetPtr boldLabel(std::string text) {
    auto label = toolkit::NewLabel(std::move(text));
    label->SetBold(true);
    return label;
}

// A link that shows `shown` and reveals `path` in the file manager.
toolkit::WidgetPtr revealLink(std::string shown, std::string path, std::string failure) {
    auto link = toolkit::NewHyperlink(std::move(shown), "");
    link->OnTapped = [path = std::move(path), failure = std::move(failure)] {
        if (auto selected = xcmd::SelectFile(path); !selected)
            xlog::Default().Error(failure + selected.error().message);
    };
    return link;
}

}  // namespace

OptionsSection::OptionsSection(data::ApplicationOptions app, std::string title)
    : app_(std::move(app)), title_(std::move(title)) {}

// A row without a store is for display or immediate action, such as the links and the export
// button; Save passes over it.
void OptionsSection::AddRow(std::string label, toolkit::WidgetPtr widget, std::function<void(config::Config&)> store) {
    form_->Append(std::move(label), std::move(widget));
    if (store) stores_.push_back(std::move(store));
}

// The tick is read when Save runs, through the shared check, so ticking changes nothing before
// that.
void OptionsSection::AddCheckRow(std::string label, bool ticked, std::function<void(config::Config&, bool)> store) {
    auto check = toolkit::NewCheck("", nullptr);
    check->SetChecked(ticked);
    AddRow(std::move(label), check,
           [check, store = std::move(store)](config::Config& cfg) { store(cfg, check->Checked()); });
}

toolkit::WidgetPtr OptionsSection::Build() const {
    form_->SetSubmitText("Save");
    // Copies app and the stores, because the section is a local object of its builder and is gone
    // by the time Save is pressed. A row added after Build would have no store here.
    form_->OnSubmit = [app = app_, stores = stores_] {
        if (!app.Config) return;
        for (const auto& store : stores) store(*app.Config);
        saveOptions(app);
    };
    return toolkit::NewVBox({boldLabel(title_), toolkit::NewSeparator(), form_});
}

void saveOptions(const data::ApplicationOptions& app) {
    if (!app.Config) return;
    if (auto saved = app.Config->Save(); !saved) {
        xlog::Default().Error("error saving config: " + saved.error().message);
        ShowFailure(app.MainWindow, "The settings could not be saved", saved.error().message);
        return;
    }
    if (app.MainWindow) app.MainWindow->ShowNotice("Settings saved");
    if (app.MainWindow && app.MainWindow->GetApp())
        app.MainWindow->GetApp()->SendNotification({"Saved", app.Config->GetFile()});
}

std::vector<std::string> logLevelNames() {
    // The level goes first in the pair so that sort orders by level and falls back on the name for
    // equal levels; entries with an empty name are left out.
    std::vector<std::pair<xlog::Level, std::string>> levels;
    for (const auto& [name, level] : config::logLevels())
        if (!name.empty()) levels.emplace_back(level, name);
    std::sort(levels.begin(), levels.end());
    std::vector<std::string> names;
    for (auto& [level, name] : levels) names.push_back(std::move(name));
    return names;
}

std::string fileNameOf(const std::string& path) {
    // "/tmp/a.json" has its last slash at 4, so the result starts at 5: "a.json". A path without a
    // slash comes back whole, and one ending in a slash gives an empty name.
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

toolkit::WidgetPtr generalSAPGUIOptions(const data::ApplicationOptions& app) {
    OptionsSection section(app, "SAPGUI");
    auto path = toolkit::StringBinding::New(app.Config ? app.Config->SapGuiPath : std::string());
    section.AddRow("sapgui.exe path:", toolkit::NewEntryWithData(path),
                   [path](config::Config& cfg) { cfg.SapGuiPath = path->Get(); });
    return section.Build();
}

toolkit::WidgetPtr generalPreferences(const data::ApplicationOptions& app) {
    OptionsSection section(app, "Preferences");
    // Without a config this box starts ticked, while the others read from the config start
    // unticked.
    section.AddCheckRow("Enable Application Notifications: ", !app.Config || app.Config->GetEnableNotifications(),
                        [](config::Config& cfg, bool on) { cfg.SetEnableNotifications(on); });
    section.AddCheckRow("Reconnect dropped tunnels: ", app.Config && app.Config->GetReconnectDroppedTunnels(),
                        [](config::Config& cfg, bool on) { cfg.SetReconnectDroppedTunnels(on); });
    // Weak, so that the store kept by the form does not keep the window alive.
    std::weak_ptr<toolkit::Window> weakWindow = app.MainWindow;
    // The tick comes from xos::StartsAtLogin, not from the config, and the store leaves its config
    // argument alone. A failure is reported but does not stop the remaining stores or the save.
    section.AddCheckRow("Start at login: ", xos::StartsAtLogin(), [weakWindow](config::Config&, bool on) {
        if (auto set = xos::SetStartAtLogin(on); !set) {
            const std::string message = "error setting start at login: " + set.error().message;
            xlog::Default().Error(message);
            // The settings were saved all the same; the user must still learn that this was not.
            if (auto window = weakWindow.lock())
                ShowFailure(window, "The client could not be set to start at login", message);
        }
    });
    section.AddCheckRow(
        "Keep running in the panel when the window is closed: ", app.Config && app.Config->GetKeepRunningInPanel(),
        [](config::Config& cfg, bool on) { cfg.SetKeepRunningInPanel(on); });
    section.AddCheckRow("Start hidden in the panel: ", app.Config && app.Config->GetStartHiddenInPanel(),
                        [](config::Config& cfg, bool on) { cfg.SetStartHiddenInPanel(on); });
    // A size of 125 becomes "125 %", the exact spelling of an option; stoi in the store reads the
    // leading digits and ignores the rest, giving 125 back.
    auto textSize = std::make_shared<std::string>(std::to_string(app.Config ? app.Config->GetTextSize() : 100) + " %");
    auto sizes =
        toolkit::NewSelect({"100 %", "125 %", "150 %", "200 %"}, [textSize](const std::string& s) { *textSize = s; });
    sizes->SetSelected(*textSize);
    section.AddRow("Text size:", sizes, [textSize](config::Config& cfg) {
        cfg.SetTextSize(std::stoi(*textSize));
        ApplyAppearance();
    });
    const std::vector<std::pair<std::string, std::string>> looks = {
        {"system", "Follow the system"}, {"light", "Light"}, {"dark", "Dark"}};
    // "Dark" stands when there is no config or its value matches none of the three, and Save then
    // stores "dark".
    std::string shown = "Dark";
    for (const auto& [value, label] : looks) {
        if (app.Config && app.Config->GetAppearance() == value) shown = label;
    }
    auto appearance = std::make_shared<std::string>(shown);
    auto choices = toolkit::NewSelect({looks[0].second, looks[1].second, looks[2].second},
                                      [appearance](const std::string& c) { *appearance = c; });
    choices->SetSelected(shown);
    section.AddRow("Appearance:", choices, [appearance, looks](config::Config& cfg) {
        for (const auto& [value, label] : looks) {
            if (*appearance == label) cfg.SetAppearance(value);
        }
        ApplyAppearance();
    });
    // Further preference rows go here, one AddRow or AddCheckRow each.
    return section.Build();
}

toolkit::WidgetPtr generalAdvancedOptions(const data::ApplicationOptions& app) {
    OptionsSection section(app, "Advanced");
    // The empty config spares the rows a null check. cfg may refer to this local, so the handlers
    // must not capture it; the stores use the config passed to them.
    const config::Config empty;
    const config::Config& cfg = app.Config ? *app.Config : empty;

    section.AddRow("Config File: ",
                   revealLink(cfg.GetFile(), cfg.GetDir() + cfg.GetFile(), "error selecting config file: "));
    section.AddRow("Connection File: ", revealLink(fileNameOf(cfg.ConnectionList), cfg.ConnectionList,
                                                   "error selecting connections file: "));

    const std::string stored = cfg.SelfUpdate ? cfg.SelfUpdate->Channel : std::string();
    // A stored channel other than "next" counts as "stable", and Save then writes "stable".
    auto channel = std::make_shared<std::string>(stored == kNext ? kNext : kStable);
    auto channels = toolkit::NewRadioGroup({kStable, kNext}, [channel](const std::string& c) { *channel = c; });
    channels->SetHorizontal(true);
    channels->SetRequired(true);
    channels->SetSelected(*channel);
    section.AddRow("Update Channel:", channels, [channel](config::Config& c) {
        // The optional has to hold a value before its Channel can be assigned.
        if (!c.SelfUpdate) c.SelfUpdate.emplace();
        c.SelfUpdate->Channel = *channel;
    });

    // An unknown stored level shows the placeholder but is kept unless the user picks one.
    auto level = std::make_shared<std::string>(cfg.LogLevel);
    auto names = logLevelNames();
    // Worked out before names is moved into the select on the next line.
    const bool offered = std::find(names.begin(), names.end(), cfg.LogLevel) != names.end();
    auto levels = toolkit::NewSelect(std::move(names), [level](const std::string& l) { *level = l; });
    levels->SetPlaceHolder("(Select one)");
    if (offered) levels->SetSelected(cfg.LogLevel);
    section.AddRow("Log Level:", levels, [level](config::Config& c) { c.LogLevel = *level; });

    // No store is given: these buttons act when pressed, without Save.
    section.AddRow("Export Destinations:", exportButton(app));
    section.AddRow("Import Destinations:", importButton(app));
    // Further advanced rows go here, one AddRow each.
    return section.Build();
}

toolkit::WidgetPtr GeneralOptions(const data::ApplicationOptions& app) {
    // Scrolls once the sections outgrow the window.
    return toolkit::NewVScroll(
        toolkit::NewVBox({generalSAPGUIOptions(app), generalPreferences(app), generalAdvancedOptions(app)}));
}

}  // namespace ui
