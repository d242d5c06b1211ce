// Asking the copy of the client already running in this session to show its main window, for a
// second start that is refused: its windows may all be hidden, leaving the tray icon as the only way in.
#pragma once

namespace vela::core {

// Sends "show_common" over the running client's command channel and waits up to timeoutMs for its
// answer. True when it answered 0. Needs a Qt application object.
bool AskRunningClientToShow(int timeoutMs = 5000);

}  // namespace vela::core
