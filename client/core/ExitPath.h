// The program's exit path and the deferred start, without any window: what the main window's
// acExit and start timer run, shared with the headless program.
#pragma once

namespace vela::core {

class TClient;

// Settings, then the first sign-in; errors go to the application handler.
void DeferredStart(TClient& client);
// Sign out once (errors swallowed), release the interfaces, then Done. Safe to call twice.
void RunExitPath(TClient& client);

}  // namespace vela::core
