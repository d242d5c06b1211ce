// Where files named by the other side of the chat land: only inside the files folder, under the
// last part of the given name, never over an existing file.
#pragma once

#include <QString>

namespace vela::core {

// folder ends with "/". Folder parts of name (either separator) are dropped; an existing name gets
// " (n)" before its extension. Empty when nothing usable is left of the name.
QString UniqueFileInFolder(const QString& folder, const QString& name);

}  // namespace vela::core
