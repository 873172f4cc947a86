// The "General" options panel: the SAP GUI location, the preferences and the advanced section
// (the settings and destination list files, the update channel, the log level). Each section
// is a form of its own whose "Save" copies that section's working values into the settings
// and writes the file; the working values live only in the section's widgets, so leaving the
// panel drops them. Everything runs on the user-interface thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"
#include "ui/data/options.h"

namespace ui {

// A titled section of an options panel: a bold title, a separator and a form of rows whose
// "Save" runs every row's store step, then saveOptions. Add the rows, then Build.
class OptionsSection {
public:
    OptionsSection(data::ApplicationOptions app, std::string title);

    // A row; `store`, when given, copies the row's working value into the settings on "Save".
    void AddRow(std::string label, toolkit::WidgetPtr widget, std::function<void(config::Config&)> store = {});
    // A row holding a check box without text, ticked as `ticked`; "Save" hands its state to
    // `store`. Ticking alone changes nothing.
    void AddCheckRow(std::string label, bool ticked, std::function<void(config::Config&, bool)> store);

    toolkit::WidgetPtr Build() const;

private:
    data::ApplicationOptions app_;
    std::string title_;
    std::shared_ptr<toolkit::Form> form_ = toolkit::NewForm();
    std::vector<std::function<void(config::Config&)>> stores_;
};

// Writes the settings file. A failure is logged as "error saving config: ..." on the default
// logger and shown in an error dialog; success sends the desktop notification "Saved" with the
// file's name, whatever the notifications setting says.
void saveOptions(const data::ApplicationOptions& app);

// The level names offered for "Log Level:", most verbose first.
std::vector<std::string> logLevelNames();

// What the "Connection File: " link shows: the path after its last "/".
std::string fileNameOf(const std::string& path);

toolkit::WidgetPtr GeneralOptions(const data::ApplicationOptions& app);
toolkit::WidgetPtr generalSAPGUIOptions(const data::ApplicationOptions& app);
toolkit::WidgetPtr generalPreferences(const data::ApplicationOptions& app);
toolkit::WidgetPtr generalAdvancedOptions(const data::ApplicationOptions& app);

}  // namespace ui
