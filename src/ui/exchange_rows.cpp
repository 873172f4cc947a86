/*
 * Runs the export and import of destinations behind two buttons. A button asks for a path, and the
 * chosen path goes to exportListTo or importListFrom, which do the file work and then report
 * through notify on success or failed otherwise. Both work straight on the shared list, and
 * without a list they return silently.
 */
#include "ui/exchange_rows.h"

#include <utility>

#include "connections/exchange.h"
#include "ui/file_chooser.h"
#include "ui/general_options.h"
#include "ui/notices.h"
#include "util/xlog/logger.h"
#include "util/xos/file.h"
#include "util/xstrings/strings.h"

namespace ui {
namespace {

void failed(const data::ApplicationOptions& app, const std::string& plain, const std::string& message) {
    xlog::Default().Error(message);
    ShowFailure(app.MainWindow, plain, message);
}

void notify(const data::ApplicationOptions& app, std::string title, const std::string& file) {
    if (!app.MainWindow) return;
    app.MainWindow->ShowNotice(title + " (" + fileNameOf(file) + ")");
    if (app.MainWindow->GetApp()) app.MainWindow->GetApp()->SendNotification({std::move(title), fileNameOf(file)});
}

// What ExportList writes with an empty tag: the user's own destinations.
int ownDestinations(const connections::ConnectionList& list) {
    // Feeds the message alone, so it has to skip the same records as ExportList for the number to
    // be true.
    int count = 0;
    for (const auto& [id, connection] : list.Connections)
        if (connection && !connection->UGS && !connection->Temp) ++count;
    return count;
}

}  // namespace

void exportListTo(const data::ApplicationOptions& app, const std::string& file) {
    if (!app.List) return;
    const std::string context = "error exporting to " + file + ": ";
    // The text is complete before the file is touched, so a list that cannot be exported leaves an
    // existing file as it was.
    auto text = connections::ExportList(*app.List, "");
    if (!text) return failed(app, "The destinations could not be exported", context + text.error().message);
    if (auto written = xos::WriteFileAtomic(file, *text, 0600); !written)
        return failed(app, "The destinations could not be exported", context + written.error().message);
    notify(app, "Exported " + xstrings::Counted(ownDestinations(*app.List), "destination"), file);
}

void importListFrom(const data::ApplicationOptions& app, const std::string& file) {
    if (!app.List || !app.Config) return;
    const std::string context = "error importing " + file + ": ";
    auto content = xos::ReadFile(file, connections::kImportLimit);
    if (!content) return failed(app, "The destinations could not be imported", context + content.error().message);
    auto counts = connections::ImportList(*app.List, *content);
    if (!counts) return failed(app, "The destinations could not be imported", context + counts.error().message);
    // With nothing added the list file is not written. A failed save ends the import here, before
    // the success message.
    if (counts->added > 0) {
        if (auto saved = connections::SaveImported(*app.List, app.Config->ConnectionList); !saved)
            return failed(app, "The destinations could not be imported", context + saved.error().message);
    }
    // With 3 added, 1 skipped and 2 refused the title reads "Imported 3 destinations, skipped 1,
    // refused 2"; the reasons for the refusals go to the log alone.
    std::string title =
        "Imported " + xstrings::Counted(counts->added, "destination") + ", skipped " + std::to_string(counts->skipped);
    if (!counts->refused.empty()) {
        title += ", refused " + std::to_string(counts->refused.size());
        for (const auto& reason : counts->refused) xlog::Default().Info("import refused a destination: " + reason);
    }
    notify(app, std::move(title), file);
}

toolkit::WidgetPtr exportButton(const data::ApplicationOptions& app) {
    // app is captured by value, here and in the inner handler, because the path can arrive after
    // the click handler has returned.
    return toolkit::NewButton("Export…", [app] {
        askForPath({FileChoice::Save, "Export Destinations", "Export"}, app.MainWindow,
                   [app](const std::string& file) { exportListTo(app, file); });
    });
}

toolkit::WidgetPtr importButton(const data::ApplicationOptions& app) {
    return toolkit::NewButton("Import…", [app] {
        askForPath({FileChoice::Open, "Import Destinations", "Import"}, app.MainWindow,
                   [app](const std::string& file) { importListFrom(app, file); });
    });
}

}  // namespace ui
