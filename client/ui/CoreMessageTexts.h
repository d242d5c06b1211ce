// The fixed texts of the messages the core has shown (a title and a notice of remote access, the
// local store's errors) in the interface's language. The core writes them in Russian; the host and
// the windows that show its errors pass them through ShownCoreMessage.
#pragma once

#include <QString>

namespace vela::ui {

// A fixed text of the core, matched whole (line breaks after it kept), in the interface's language;
// anything else as it is.
QString ShownCoreMessage(const QString& text);

}  // namespace vela::ui
