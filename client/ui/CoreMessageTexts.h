// The fixed texts of the message boxes the core opens (a title and a notice of remote access, the
// local store's errors) in the interface's language. The core writes them in Russian; the windows
// translate them when they show them.
#pragma once

#include <QString>

class QApplication;

namespace vela::ui {

// A fixed text of the core, matched whole (line breaks after it kept), in the interface's language;
// anything else as it is.
QString ShownCoreMessage(const QString& text);

// From now on every message box of the application shows its title and text through ShownCoreMessage.
void TranslateCoreMessages(QApplication& app);

}  // namespace vela::ui
