// One row of the destination list: state icon (with the cause of the last failure as its hint)
// and busy bar; on the first line the name and the URL, on the second the state in words (the
// local address of a connected tunnel, which a click copies; the plain-language cause of a
// failure; the wait before a reconnection); and the info, edit, launch and connect buttons. The list makes rows unbound and binds them to a position
// of its key list; a bound row redraws from its destination through the destination's
// RefreshObjects.
//
// States of a row: unbound (fresh, or its key named no destination) -> bound to one
// destination -> bound to another (the earlier destination loses its link to the row, so its
// state changes no longer reach it). Threads: everything runs on the user-interface thread;
// RefreshObjects called from another thread (the tunnels' output thread) hands the redraw over to
// it with toolkit::RunOnMain.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connections/connection.h"
#include "toolkit/hyperlink.h"
#include "toolkit/toolkit.h"
#include "toolkit/tooltip.h"
#include "ui/data/options.h"
#include "ui/panels.h"

namespace ui {

using KeyList = std::shared_ptr<const std::vector<std::string>>;

// The typed row: a border container whose parts stay reachable by name.
class DestinationRow : public toolkit::Widget {
public:
    DestinationRow();

    toolkit::ContainerPtr Border;
    std::shared_ptr<toolkit::IconView> StatusIcon;
    std::shared_ptr<toolkit::Tooltip> StatusHint;  // holds StatusIcon
    std::shared_ptr<toolkit::ProgressBarInfinite> LoadingIcon;
    std::shared_ptr<toolkit::Label> NameLabel, UrlLabel;
    // The second line: the state in words ("Not running", "Starting…", "Connected on", the
    // cause of a failure, "Reconnecting in N s"), and the local address of a connected tunnel.
    std::shared_ptr<toolkit::Label> StateLabel;
    std::shared_ptr<toolkit::Hyperlink> AddressLink;
    std::shared_ptr<toolkit::Button> InfoButton, EditButton, AppLaunchButton, ConnectButton;
    // The destination shown now; expired or null while unbound.
    std::weak_ptr<connections::Connection> Shown;

    toolkit::Size MinSize() override { return Border->MinSize(); }
    void Draw(const toolkit::Rect& area) override { Border->Render(area); }
};

// A new, unbound row.
toolkit::WidgetPtr destinationListTemplateObject();

// Binds `row` to the destination whose key is at `index` of `keys`, records the row in the
// destination's ListEntryObjects and draws it once. A key that names no destination (the list
// changed since `keys` was made) leaves the row unbound.
void destinationListDefineObject(int index, const toolkit::WidgetPtr& row, const KeyList& keys,
                                 const data::ApplicationOptions& app, const DestinationsPanelOptions& panel);

// The keys of the selected row while the list has the keyboard: Enter starts or stops (as the
// row's button does), Shift+Enter launches the application, Control+I shows the information,
// Control+O the output window, Control+E the edit dialog, Control+T tests whether the service
// behind it answers. False for any other key.
bool destinationRowKey(DestinationRow& row, const data::ApplicationOptions& app, int key, int modifiers);

}  // namespace ui
