// The desktop program around the session controller: style, hints, the main window owning the
// controller, the tray icon, the event loop and the teardown in its order.
#pragma once

class QApplication;

namespace vela::ui {

// Runs the windowed client until its exit; returns the event loop's result.
int RunMainWindow(QApplication& app);

}  // namespace vela::ui
