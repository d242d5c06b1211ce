// The 8-bit code page of the command channel's texts (tags 6 and 12): Windows-1251 on both
// sides, so Russian texts survive and peers of the Windows format read them.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vela::remote {

// Nothing when the text holds a character Windows-1251 cannot represent.
std::optional<QByteArray> EncodeCp1251(const QString& text);
// Every byte has a character; nothing only when the converter is missing from the Qt build.
std::optional<QString> DecodeCp1251(const char* data, qsizetype size);
// False when the Qt build offers no Windows-1251 converter (it comes from ICU).
bool HaveCp1251();

}  // namespace vela::remote
