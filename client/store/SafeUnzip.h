// SafeUnzip: extracts a zip archive into a folder only when every entry stays inside it — no absolute
// names, no ".." steps, no drive letters or backslashes, no symbolic links. Nothing is written when
// any entry fails the check.
#pragma once

#include <QByteArray>
#include <QString>

namespace vela::store {

// True when the archive entry name may be written under the target folder.
bool IsSafeEntryName(const QString& name);

// Extracts all entries (folders reproduced, existing files overwritten). Throws TPackageError.
void ExtractZipSafely(const QByteArray& archive, const QString& folder);

}  // namespace vela::store
