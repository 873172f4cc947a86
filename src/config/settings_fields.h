// The stored fields of the settings records: one table per record, each field with its key, in
// the order the file holds them. The reader, the writer and the merge walk these tables, so a
// field listed here is read, written and merged alike. Constant data; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "config/config.h"

namespace config {

// A stored field of record R holding a T: a string, an optional bool, an integer, a list of
// strings or an optional nested record that has a table of its own.
template <class R, class T>
struct StoredField {
    std::string_view key;
    T R::*member;
};

template <class R>
struct StoredFields;  // ::fields, a tuple of StoredField<R, ...>

template <>
struct StoredFields<Cloudflared> {
    static constexpr std::tuple fields{
        StoredField{"binary", &Cloudflared::Binary},
        StoredField{"version", &Cloudflared::Version},
        StoredField{"download_retries", &Cloudflared::Retries},
        StoredField{"no_update", &Cloudflared::NoUpdate},
    };
};

template <>
struct StoredFields<SelfUpdate> {
    static constexpr std::tuple fields{
        StoredField{"skip", &SelfUpdate::Skip},
        StoredField{"build", &SelfUpdate::Build},
        StoredField{"channel", &SelfUpdate::Channel},
    };
};

template <>
struct StoredFields<UrlGroupSelection> {
    static constexpr std::tuple fields{
        StoredField{"show_on_startup", &UrlGroupSelection::Show},
        StoredField{"filter_untagged", &UrlGroupSelection::Filter},
        StoredField{"selected", &UrlGroupSelection::Selected},
    };
};

// A new setting is one row here (and its member in Extensions).
template <>
struct StoredFields<Extensions> {
    static constexpr std::tuple fields{
        StoredField{"reconnect_dropped_tunnels", &Extensions::ReconnectDroppedTunnels},
        StoredField{"keep_running_in_panel", &Extensions::KeepRunningInPanel},
        StoredField{"start_hidden_in_panel", &Extensions::StartHiddenInPanel},
        StoredField{"panel_close_explained", &Extensions::PanelCloseExplained},
        StoredField{"appearance", &Extensions::Appearance},
        StoredField{"text_size", &Extensions::TextSize},
    };
};

template <>
struct StoredFields<Config> {
    static constexpr std::tuple fields{
        StoredField{"cloudflared", &Config::Cloudflared},
        StoredField{"enable_admin", &Config::EnableAdmin},
        StoredField{"connectionlist", &Config::ConnectionList},
        StoredField{"keyfile", &Config::Keyfile},
        StoredField{"loglevel", &Config::LogLevel},
        StoredField{"tagstate", &Config::TagState},
        StoredField{"update", &Config::SelfUpdate},
        StoredField{"ugs", &Config::UrlGroupSelection},
        StoredField{"sapgui.path", &Config::SapGuiPath},
        StoredField{"saperion.path", &Config::SaperionPath},
        StoredField{"applications.notifications", &Config::EnableNotifications},
        StoredField{"extensions", &Config::Extensions},  // last: the keys before it keep their place
    };
};

// Calls visit(field) for every stored field of R in table order.
template <class R, class Visit>
void ForEachStoredField(Visit&& visit) {
    std::apply([&](const auto&... field) { (visit(field), ...); }, StoredFields<R>::fields);
}

}  // namespace config
