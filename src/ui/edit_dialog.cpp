/*
 * Builds the dialog in which a destination is created, edited or deleted, and carries the result
 * into the connection list and its file. newDialog copies the destination into string bindings,
 * ties the widgets to them and wires the handlers. A change of type or check box leads to
 * buildForm, a change of address text to validate, which enables or disables the confirm button.
 * confirm and remove change the list, save it and ask the panel for a redraw. They share one
 * EditState, whose widgets must exist before the first buildForm.
 */
#include "ui/edit_dialog.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/binding.h"
#include "toolkit/button.h"
#include "toolkit/check.h"
#include "toolkit/container.h"
#include "toolkit/entry.h"
#include "toolkit/form.h"
#include "toolkit/label.h"
#include "toolkit/radio.h"
#include "toolkit/theme.h"
#include "ui/destination_checks.h"
#include "util/xstrings/strings.h"

namespace ui {

using connections::Connection;
using connections::ConnectionPtr;

namespace {

constexpr std::string_view kBlank = " \t\r\n\v\f";

std::string trimmed(std::string_view text) {
    // Once the first search finds a character, the second must find one too, so one check is
    // enough. For "  ab " first is 2 and last is 3, giving substr(2, 2), "ab".
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlank);
    return std::string(text.substr(first, last - first + 1));
}

// Every piece between commas, trimmed; empty pieces stay (an empty text gives one).
std::vector<std::string> splitTags(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // For "a, b," the pieces are "a", "b" and "": after the last comma start equals the size,
        // where find reports no comma and substr gives an empty view instead of throwing.
        pieces.push_back(trimmed(
            std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) return pieces;
        start = comma + 1;
    }
}

std::string joinTags(const std::vector<std::string>& tags) {
    std::string joined;
    for (size_t i = 0; i < tags.size(); ++i) joined += (i ? "," : "") + tags[i];
    return joined;
}

bool offered(const std::string& type) {
    for (const char* option : kEditAppTypes) {
        if (type == option) return true;
    }
    return false;
}

// The dialog with its address check box as given (a new destination's is ticked at first).
toolkit::DialogPtr newDialog(const data::ApplicationOptions& app, const std::string& key,
                             const DestinationsPanelOptions& panel, const Connection& connection, bool automatic);

// The dialog's working values and widgets. The widgets' handlers refer to it weakly; the
// dialog's response callback owns it, so it lives as long as the dialog.
struct EditState {
    data::ApplicationOptions app;
    DestinationsPanelOptions panel;
    std::string key;

    // The entries write into these bindings, and confirm reads them back. They do not depend on
    // the rows, so text typed in a field survives switching the type or the check box away and
    // back.
    toolkit::StringBindingPtr name, url, ip, port, systemId, portPrefix, tags;
    bool automatic = false;

    std::shared_ptr<toolkit::Entry> nameEntry, urlEntry, ipEntry, portEntry, systemIdEntry, portPrefixEntry, tagsEntry;
    std::shared_ptr<toolkit::RadioGroup> type;
    std::shared_ptr<toolkit::Check> automaticCheck;
    std::shared_ptr<toolkit::Label> bindPort;
    // What is wrong with a field, beside it; hidden while the field is fine.
    std::shared_ptr<toolkit::Label> urlError, ipError, portError, systemIdError, portPrefixError;
    bool urlTouched = false;  // an empty URL is said to be missing only once the user typed there
    std::shared_ptr<toolkit::Button> deleteButton;
    std::shared_ptr<toolkit::Form> form;
    toolkit::ContainerPtr content;
    // Weak because the dialog's response callback holds this state; an owning pointer here would
    // close a cycle and keep both alive. It is empty until newDialog has made the dialog.
    std::weak_ptr<toolkit::Dialog> dialog;
    std::mutex rebuild;

    bool editing() const { return !key.empty(); }
    std::string bindPortText() const { return portPrefix->Get() + systemId->Get(); }

    bool sapFields() const { return automatic && type->Selected() == "sapgui"; }

    void buildForm() {
        {
            std::lock_guard lock(rebuild);
            form->RemoveAll();
            form->Append("Connection Name", nameEntry);
            form->Append("Cloudflare URL", withError(urlEntry, urlError));
            form->Append("App Type", type);
            form->Append("Auto Find Available Local Bind Address", automaticCheck);
            // Three layouts: manual shows IP and port, automatic with "sapgui" shows the port and
            // its two parts, automatic with another type shows no address rows. validate must
            // follow the same cases, or a problem in a field out of sight would block the confirm
            // button.
            if (!automatic) {
                form->Append("Local Loopback Bind IP", withError(ipEntry, ipError));
                form->Append("Local Loopback Bind Port", withError(portEntry, portError));
            } else if (type->Selected() == "sapgui") {
                form->Append("Bind Port", bindPort);
                form->Append("System ID", withError(systemIdEntry, systemIdError));
                form->Append("Port Prefix (default: 32)", withError(portPrefixEntry, portPrefixError));
            }
            form->Append("Tags", tagsEntry);
            if (editing()) form->Append("", deleteButton);
        }
        // Runs after the lock is released, as do the refreshes: the mutex is not recursive, so a
        // handler that came back into buildForm while it was held could deadlock.
        validate();
        form->Refresh();
        content->Refresh();
    }

    static toolkit::WidgetPtr withError(const toolkit::WidgetPtr& entry, const toolkit::WidgetPtr& error) {
        return toolkit::NewVBox({entry, error});
    }

    static void say(const std::shared_ptr<toolkit::Label>& label, const std::string& problem) {
        label->SetText(problem);
        label->SetVisible(!problem.empty());
    }

    // Checks the fields the form shows, says what is wrong beside each, and allows "Create" or
    // "Save" only when every one of them is fine. Runs on every change of a checked field.
    void validate() {
        const std::string host = CheckHostName(cleanConnectionUrl(url->Get()));
        // The message is held back while the URL is empty and untouched, but fine uses the check's
        // own result, so the confirm button does not depend on what is displayed.
        say(urlError, urlTouched || !url->Get().empty() ? host : "");
        bool fine = host.empty();
        // Fields that are not shown yield an empty problem, which hides their label and leaves
        // fine unchanged. Their text stays in the bindings, and confirm stores it as well.
        const std::string manualIP = automatic ? "" : CheckIPv4(ip->Get());
        const std::string manualPort = automatic ? "" : CheckPort(port->Get());
        say(ipError, manualIP);
        say(portError, manualPort);
        fine = fine && manualIP.empty() && manualPort.empty();
        const std::string system = sapFields() ? CheckSystemNumber(systemId->Get()) : "";
        const std::string prefix = sapFields() ? CheckPortPrefix(portPrefix->Get(), systemId->Get()) : "";
        say(systemIdError, system);
        say(portPrefixError, prefix);
        fine = fine && system.empty() && prefix.empty();
        // There is no dialog yet during the first buildForm, so that run only sets the labels; the
        // validate at the end of newDialog gives the button its first state.
        if (auto d = dialog.lock(); d && d->ConfirmButton()) {
            if (fine) d->ConfirmButton()->Enable();
            else d->ConfirmButton()->Disable();
        }
    }

    const xlog::Logger& logger() const {
        static const xlog::Logger none;
        return app.Log ? *app.Log : none;
    }

    std::string listPath() const { return app.Config ? app.Config->ConnectionList : std::string(); }

    void confirm() {
        const std::string chosen = type->Selected();
        const std::string appType = chosen.empty() || !offered(chosen) ? "tcp" : chosen;
        auto pieces = splitTags(tags->Get());
        ConnectionPtr added;  // the new destination, once it is in the list
        if (editing()) {
            auto found = app.List->Connections.find(key);
            // Comes before EditExisting, so the command is stopped while the old record is still
            // in place. The lookup tolerates a key that has left the list and an entry without a
            // connection.
            if (found != app.List->Connections.end() && found->second) (void)found->second->StopCmd();
            // Starts from defaults: a member not assigned below reaches EditExisting with its
            // default value. A field added to the dialog needs a line here and one in the branch
            // for new destinations.
            Connection record;
            record.Name = name->Get();
            record.AppType = appType;
            record.ZTNAUrl = cleanConnectionUrl(url->Get());
            record.ManualPort = port->Get();
            record.ManualIP = ip->Get();
            record.FindAvailableAddress = automatic;
            record.SapGui.SystemID = systemId->Get();
            record.SapGui.PortPrefix = portPrefix->Get();
            record.Tags = std::move(pieces);
            app.List->EditExisting(key, std::move(record));
        } else {
            auto created = std::make_shared<Connection>();
            created->Name = name->Get();
            created->AppType = appType;
            created->ZTNAUrl = cleanConnectionUrl(url->Get());
            created->ManualPort = port->Get();
            created->ManualIP = ip->Get();
            created->FindAvailableAddress = automatic;
            created->SapGui.SystemID = systemId->Get();
            created->SapGui.PortPrefix = portPrefix->Get();
            created->Tags = xstrings::CleanSlice(pieces);
            if (auto appended = app.List->AppendNew(created); !appended) {
                logger().Error("error appending new connection: " + appended.error().message);
                toolkit::ShowError(appended.error().message, app.MainWindow);
            } else {
                // Set once the append has succeeded. After a refused append it stays null, and
                // saveFailed then neither removes a row nor opens the form again.
                added = created;
            }
        }
        if (auto saved = app.List->Save(listPath()); !saved) saveFailed(saved.error(), added);
        if (panel.HeaderContainer) panel.HeaderContainer->CallRedraw();
        if (panel.ListContainer) panel.ListContainer->CallRedraw();
        if (panel.NavTree) panel.NavTree->CallRedraw();
    }

    // A new destination that is not in the file leaves the list again (a "not saved" row would
    // be written unnoticed by the next save that succeeds), and its dialog comes back with the
    // values typed; an edit stays in the list, and the error says that it is not saved.
    void saveFailed(const util::Error& error, const ConnectionPtr& added) {
        std::string message = "error saving connection list: " + error.message;
        logger().Error(message);
        if (added) {
            // Looks for the very object that was appended, by pointer, since key is empty for a
            // new destination and the id it was filed under is not kept here.
            for (const auto& [id, connection] : app.List->Connections) {
                if (connection != added) continue;
                app.List->RemoveExisting(id, logger());
                // Must leave the loop: the removal changes the map being walked, so its iterator
                // can no longer be relied on.
                break;
            }
            // key is empty here, so the form is again one for creating. The check box state goes
            // in explicitly, because editConnectionDialogForm would tick it for an empty key and
            // lose the user's choice.
            newDialog(app, key, panel, *added, added->FindAvailableAddress)->Show();
            message += "\nThe new connection was not added.";
        } else if (editing()) {
            message += "\nThe changes are shown but not saved.";
        }
        toolkit::ShowError(std::move(message), app.MainWindow);
    }

    void remove() {
        app.List->RemoveExisting(key, logger());
        if (auto saved = app.List->Save(listPath()); !saved) {
            xlog::Default().Error("error saving connection list: " + saved.error().message);
            // The destination is gone from the list but still in the file.
            toolkit::ShowError("error saving connection list: " + saved.error().message, app.MainWindow);
        }
        if (panel.ListContainer) panel.ListContainer->CallRedraw();
        if (panel.NavTree) panel.NavTree->CallRedraw();
        if (auto d = dialog.lock()) d->Hide();
    }
};

}  // namespace

std::string cleanConnectionUrl(const std::string& url) {
    std::string cleaned = trimmed(url);
    constexpr std::string_view kHttps = "https://";
    if (cleaned.starts_with(kHttps)) cleaned.erase(0, kHttps.size());
    return cleaned;
}

toolkit::DialogPtr editConnectionDialogForm(const data::ApplicationOptions& app, const std::string& key,
                                            const DestinationsPanelOptions& panel, const Connection& connection) {
    // A new destination finds its own address unless the user says otherwise.
    return newDialog(app, key, panel, connection, key.empty() ? true : connection.FindAvailableAddress);
}

namespace {

// The order counts: bindings first, then the widgets that read them, then the form, whose first
// buildForm uses both, and last the dialog, which takes the finished content.
toolkit::DialogPtr newDialog(const data::ApplicationOptions& app, const std::string& key,
                             const DestinationsPanelOptions& panel, const Connection& connection, bool automatic) {
    auto state = std::make_shared<EditState>();
    state->app = app;
    state->panel = panel;
    state->key = key;

    state->name = toolkit::StringBinding::New(connection.Name);
    state->url = toolkit::StringBinding::New(connection.ZTNAUrl);
    state->ip = toolkit::StringBinding::New(connection.ManualIP);
    state->port = toolkit::StringBinding::New(connection.ManualPort);
    // An empty number or prefix is filled in with "00" or "32", so the bind port, which is the
    // prefix followed by the number, starts as "3200". confirm reads both bindings whatever the
    // type, so these defaults are stored even where their rows were not shown.
    state->systemId =
        toolkit::StringBinding::New(connection.SapGui.SystemID.empty() ? "00" : connection.SapGui.SystemID);
    state->portPrefix =
        toolkit::StringBinding::New(connection.SapGui.PortPrefix.empty() ? "32" : connection.SapGui.PortPrefix);
    state->tags = toolkit::StringBinding::New(joinTags(connection.Tags));
    state->automatic = automatic;

    state->nameEntry = toolkit::NewEntryWithData(state->name);
    state->urlEntry = toolkit::NewEntryWithData(state->url);
    state->ipEntry = toolkit::NewEntryWithData(state->ip);
    state->portEntry = toolkit::NewEntryWithData(state->port);
    state->systemIdEntry = toolkit::NewEntryWithData(state->systemId);
    state->portPrefixEntry = toolkit::NewEntryWithData(state->portPrefix);
    state->tagsEntry = toolkit::NewEntryWithData(state->tags);
    state->bindPort = toolkit::NewLabel(state->bindPortText());
    for (auto* error :
         {&state->urlError, &state->ipError, &state->portError, &state->systemIdError, &state->portPrefixError}) {
        *error = toolkit::NewLabel("");
        (*error)->SetColor(toolkit::theme::ErrorColor());
        (*error)->SetTextSize(12);
        (*error)->Hide();
    }

    // The state owns the bindings and widgets, and these hold their handlers; a strong capture
    // would be a cycle that keeps the state alive after the dialog is gone.
    std::weak_ptr<EditState> weak = state;
    auto recheck = [weak](const std::string&) {
        if (auto s = weak.lock()) s->validate();
    };
    state->url->AddListener([weak](const std::string&) {
        if (auto s = weak.lock()) {
            s->urlTouched = true;
            s->validate();
        }
    });
    for (const auto& field : {state->ip, state->port, state->systemId, state->portPrefix}) field->AddListener(recheck);
    auto showBindPort = [weak](const std::string&) {
        if (auto s = weak.lock()) s->bindPort->SetText(s->bindPortText());
    };
    state->systemId->AddListener(showBindPort);
    state->portPrefix->AddListener(showBindPort);

    state->type = toolkit::NewRadioGroup({std::begin(kEditAppTypes), std::end(kEditAppTypes)}, {});
    state->type->SetHorizontal(true);
    state->type->SetRequired(true);
    state->type->SetSelected(offered(connection.AppType.String()) ? connection.AppType.String() : std::string());
    // Assigned after SetSelected, so that setting the initial type cannot call buildForm while
    // form is still null. The check box below follows the same order.
    state->type->OnChanged = [weak](const std::string&) {
        if (auto s = weak.lock()) s->buildForm();
    };

    state->automaticCheck = toolkit::NewCheck("", {});
    state->automaticCheck->SetChecked(state->automatic);
    state->automaticCheck->OnChanged = [weak](bool checked) {
        if (auto s = weak.lock()) {
            s->automatic = checked;
            s->buildForm();
        }
    };

    state->deleteButton = toolkit::NewButton("Delete", [weak] {
        if (auto s = weak.lock()) s->remove();
    });

    state->form = toolkit::NewForm();
    state->content = toolkit::NewStack({state->form});
    state->buildForm();

    const bool editing = state->editing();
    auto dialog = toolkit::NewCustomConfirm(
        editing ? "Edit \"" + connection.Name + "\"" : "Create New Connection", editing ? "Save" : "Create", "Cancel",
        state->content,
        [state](bool confirmed) {
            if (confirmed) state->confirm();
        },
        app.MainWindow);
    state->dialog = dialog;
    state->validate();  // an empty or wrong destination cannot be created from the start
    return dialog;
}

}  // namespace

}  // namespace ui
