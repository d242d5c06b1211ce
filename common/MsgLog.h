// Message logs: a component's own log file for a high-volume stream of messages ("SIP.log"),
// addressed by a 16-bit handle, one entry a line, set aside once as "<name>_tmp<ext>" and started
// afresh when it passes its size cap. Used from one thread at a time.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace vela {

// Opens a log: the file is created anew (an old one is emptied) even when logging is off.
// maxSizeMiB <= 0 means no cap. Handles count up from 1 and are never reused.
std::uint16_t InitMsgLog(const QString& fileName, bool enabled, int maxSizeMiB);
// Appends "yyyy.MM.dd hh:mm:ss.zzz<TAB>tag<TAB>text<CR><LF>". Unknown handles and every file
// error are ignored.
void WriteMsgLog(std::uint16_t handle, const QByteArray& tag, const QByteArray& text);
void WriteMsgLog(std::uint16_t handle, const QString& tag, const QString& text);
// Whether an entry would be written now; sets the full file aside when it passed its cap.
bool LogEnabled(std::uint16_t handle, const QString& fileName = {});
// Empties the file and writes the "FileName=" and "Version=" entries.
void ClearIOLog(std::uint16_t handle);

// The sibling the full file is copied to: "SIP.log" -> "SIP_tmp.log".
QString MsgLogTmpName(const QString& fileName);

}  // namespace vela
