// Drives the running client from outside, for end-to-end tests (tools/drive): compiled only
// with the ZTNA_AUTOMATION build option, never into a release build.
//
// A request is one line, a JSON array of strings (the verb and its arguments); the answer is
// one line of JSON, {"ok":true,...} or {"ok":false,"error":"..."}. Verbs: widgets, tap TEXT
// [INDEX], type TEXT, set entry:N TEXT, key NAME, close TITLE, wait TEXT SECONDS (see the
// test driver for how TEXT names a widget: "icon:NAME", "entry:N" or the exact text).
//
// Threads: one owned thread accepts connections and answers one request per connection;
// every verb runs on the user-interface thread (RunOnMain), which the server thread waits for.
// Lifetime: StartAutomation (before App::Run) -> serving while the loop runs -> App::Run ends
// it (StopAutomation): the answer being written is finished, the socket file removed.
#pragma once

#include "toolkit/app.h"

namespace toolkit {

// Serves the verbs on the Unix socket named by the environment variable
// ZTNA_AUTOMATION_SOCKET, made owner-only (0600) in the directory the caller chose. Nothing
// without the variable. An existing path is replaced only when it is a dead socket of this
// user; anything else there is left alone and the server does not start (logged).
// User-interface thread.
void StartAutomation(const AppPtr& app);

namespace detail {
// Ends the server, if one runs. User-interface thread, after the loop stopped.
void StopAutomation();
}  // namespace detail

}  // namespace toolkit
