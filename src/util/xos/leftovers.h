// Removing the temporary files of the client's own that an interrupted run left behind: half
// written saves beside a file, programs staged beside the tunnel program, downloads in the
// temporary directory. No state; runs on the calling thread (once, at start-up) and ends when
// every directory has been read once.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "util/error.h"

namespace xos {

// The name patterns of the leftovers, each for the name of the file it belongs to.
enum class LeftoverKind {
    Save,      // ".<name>.tmp.<pid>.<count>.<hex>": WriteFileAtomic's temporary file for <name>
    Install,   // "<name>.new-XXXXXX" (six letters or digits): a program staged to replace <name>
    Download,  // "<name><decimal number>": a download or an unpacked file named after <name>
};

struct Leftovers {
    std::string dir;
    LeftoverKind kind;
    std::string name;
};

struct Swept {
    std::vector<std::string> removed;  // the paths removed
    std::vector<util::Error> errors;   // directories that could not be read, files not removed
};

// Removes in each place the entries whose names match the pattern exactly and that are regular
// files (a link is never followed nor removed) owned by this process's effective user and last
// written more than `minAge` ago: a younger one may belong to a run still going. A missing
// directory holds nothing to remove.
Swept RemoveLeftovers(const std::vector<Leftovers>& places, std::chrono::seconds minAge = std::chrono::minutes(1));

}  // namespace xos
