/*
 * Turns the group names of the selection document into check boxes and feeds every change of the
 * ticks back into the settings and the connection list. Both panels put the same selection box
 * under the same header; the first-start one adds a button that moves on to the main view. The box
 * starts from the stored selection, and its callback writes the new one, syncs the list and
 * reports the tunnels that the sync stopped.
 */
#include "ui/group_panels.h"

#include <algorithm>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"
#include "ugs/ugs.h"
#include "ui/options_window.h"

namespace ui {

namespace {

toolkit::WidgetPtr header() {
    return toolkit::NewRichTextFromMarkdown(
        "## Cloudflare Group Selection\n### Enable self-updating url list according to group");
}

// The separator goes in only once there is text before it, so "a" and "b" give "a, b" and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string stoppedTitle(size_t count) {
    return count == 1 ? "Tunnel stopped: its destination left the group selection"
                      : std::to_string(count) + " tunnels stopped: their destinations left the group selection";
}

}  // namespace

toolkit::WidgetPtr ugsSelectionBox(const data::ApplicationOptions& app) {
    if (!app.UGS) return toolkit::NewCenter({toolkit::NewLabel("UGS Disabled")});

    // A name two groups share is offered once: the selection stores names, not groups.
    std::vector<std::string> names;
    for (const auto& [id, name] : app.UGS->NameTranslation) names.push_back(name);
    std::sort(names.begin(), names.end());
    // unique drops only neighbouring duplicates, so it relies on the sort above.
    names.erase(std::unique(names.begin(), names.end()), names.end());

    auto onChanged = [app](const std::vector<std::string>& selected) {
        if (!app.Config || !app.List) return;
        if (!app.Config->UrlGroupSelection) app.Config->UrlGroupSelection.emplace();
        // Stored before SyncUGS runs, because the sync gets the selection only through Config.
        app.Config->UrlGroupSelection->Selected = selected;
        static const xlog::Logger none;
        const auto stopped = app.List->SyncUGS(*app.UGS, app.Log ? *app.Log : none, *app.Config);
        // Destinations still selected keep their tunnels; the user hears of any that left running.
        if (!stopped.empty() && app.MainWindow) {
            app.MainWindow->ShowNotice(stoppedTitle(stopped.size()) + ": " + joined(stopped));
            if (app.MainWindow->GetApp())
                app.MainWindow->GetApp()->SendNotification({stoppedTitle(stopped.size()), joined(stopped)});
        }
    };
    auto group = toolkit::NewCheckGroup(std::move(names), onChanged);
    // Names no longer offered stay in the list: the check group keeps what it is given.
    std::vector<std::string> stored;
    if (app.Config && app.Config->UrlGroupSelection) stored = app.Config->UrlGroupSelection->Selected;
    // Set after the callback is attached, so building the box also stores the selection and syncs
    // the list.
    group->SetSelected(std::move(stored));
    return toolkit::NewVScroll(group);
}

toolkit::WidgetPtr UrlGroupSelectionPanel(const data::ApplicationOptions& app) {
    return toolkit::NewBorder(header(), nullptr, nullptr, nullptr, {ugsSelectionBox(app)});
}

toolkit::WidgetPtr UrlGroupSelectionInitialPanel(const data::ApplicationOptions& app) {
    // The button has nothing to save: the box's callback has stored each change already.
    auto next = toolkit::NewButton("Continue", [app] { showMainView(app); });
    return toolkit::NewBorder(header(), next, nullptr, nullptr, {ugsSelectionBox(app)});
}

toolkit::WidgetPtr GroupSelectionOptions(const data::ApplicationOptions& app) { return UrlGroupSelectionPanel(app); }

}  // namespace ui
