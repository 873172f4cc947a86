// Moving destinations between users and machines: a file in the list file's format holding the
// user's own destinations (no presets, no group destinations, no passwords, no runtime state).
// Plain functions on a list the caller owns, run on the thread that owns it (the UI thread in
// the client, the main thread in the export and import commands).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "connections/connection.h"
#include "util/error.h"

namespace connections {

// The user's own destinations whose tags lie at or under `tag` (the filters' tag rule; empty:
// all of them, hidden ones too), as the list file writes them, passwords left out. A list
// whose file could not be read (Loaded false) fails.
util::Result<std::string> ExportList(const ConnectionList& list, const std::string& tag);

// The most an import reads of a file: a list file is far smaller; the limit only keeps a wrong
// choice from filling the memory.
inline constexpr size_t kImportLimit = 64u << 20;

struct ImportCounts {
    int added = 0;
    // Equal to a destination already in the list in every stored field (a password the file
    // does not carry is not compared), or added twice by the file.
    int skipped = 0;
    // Refused by AppendNew (another destination has its ZTNAUrl): the reasons.
    std::vector<std::string> refused;
};

// Adds the destinations of `content` (the list file's format) to `list` under new identifiers.
// Content that does not decode, or holds a destination without "ztnaurl", fails with the
// decoder's message (or which destination lacks it) and leaves the list unchanged, as does a
// list whose file could not be read (Loaded false; its saves are refused).
util::Result<ImportCounts> ImportList(ConnectionList& list, std::string_view content);

// Saves `list` to `path` after an import, making the list's folder first: an import may come
// before the client ever wrote a list.
util::Result<void> SaveImported(const ConnectionList& list, const std::string& path);

}  // namespace connections
