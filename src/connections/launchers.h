// Client application launchers of a connected destination: RDP through a ".rdp" file, the
// SSH command line on the clipboard, SAP GUI (with single sign-on through a script when an
// SNC partner is set) and the Saperion client. They use the destination's runtime IP and Port.
// The files they write stay until the client exits (RemoveLauncherFiles).
#pragma once

#include <functional>
#include <string>

#include "config/config.h"
#include "connections/connection.h"
#include "util/error.h"
#include "util/xlog/logger.h"

namespace connections {

// What the launchers need of the desktop; the user interface supplies it.
struct Desktop {
    std::function<void(const std::string& text)> CopyToClipboard;
    std::function<void(const std::string& title, const std::string& body)> Notify;
};

// Called from a background thread when a client program the launcher waits for ends in
// failure (its error reads "error running command; exit status 1" and the like).
using LaunchFailed = std::function<void(const util::Error& error)>;

// The directory for generated files: TMPDIR, or "/tmp" when that is empty or unset.
std::string TempDirectory();
// Removes the ".rdp" and ".bat" files this process wrote, for the exit of the client. A file
// is removed only while its name still leads to the very file written (not a link, not another
// file put in its place); nothing else in the temporary directory is touched. Thread-safe.
void RemoveLauncherFiles(const xlog::Logger& logger);

// The destination's name, or "unnamed" when it has none.
std::string DisplayName(const Connection& connection);
// A display name made safe as a file name inside the temporary directory: "/" and leading
// dots are replaced, so the file can never land elsewhere.
std::string SafeFileName(const std::string& displayName);

// Writes a new "<name>-XXXXXX.rdp" (six random characters, mode 0600) into the temporary
// directory and opens it with the system opener.
util::Result<void> RunRDP(const Connection& connection, const config::Config& settings, const xlog::Logger& logger,
                          const Desktop& desktop);

// Puts "ssh -p <Port> <IP>" on the clipboard.
void CopySSH(const Connection& connection, const config::Config& settings, const xlog::Logger& logger,
             const Desktop& desktop);

// Starts SAP GUI with the destination's address and system number; with an SNC name hands
// over to sapguiSSO. Without one it returns once the program started and waits for it on a
// background thread, which reports a failed run through `failed`.
util::Result<void> RunSAPGUI(const Connection& connection, const std::string& program, const config::Config& settings,
                             const xlog::Logger& logger, const Desktop& desktop, LaunchFailed failed);

// Writes the single-sign-on script, a new "<name>-XXXXXX.bat" (mode 0600), into the
// temporary directory and opens it.
util::Result<void> sapguiSSO(const Connection& connection, const std::string& displayName, const std::string& program,
                             const config::Config& settings, const xlog::Logger& logger, const Desktop& desktop);

// The script line of sapguiSSO: the program path, IP, system number and SNC partner name,
// each quoted so that no character of them can run a command. Fails on control characters,
// which no quoting can hold.
util::Result<std::string> SapGuiScript(const std::string& program, const std::string& ip, const std::string& systemID,
                                       const std::string& sncName);

// Starts the Saperion client ("/Client:Orvane" "/CurrentUser:Index") and waits for it on a
// background thread, which reports a failed run through `failed`.
util::Result<void> RunSAPERION(const Connection& connection, const std::string& program, const config::Config& settings,
                               const Desktop& desktop, LaunchFailed failed);

}  // namespace connections
