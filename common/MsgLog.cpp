// Message logs kept in a process-wide list of items; each entry opens, appends and closes.
#include "common/MsgLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <limits>
#include <vector>

#include "common/SystemInfo.h"
#include "common/WriteAll.h"

namespace vela {

namespace {

struct TLogItem {
    std::uint16_t LogHandle = 0;
    bool LogIOData = false;
    int LogIOMaxSize = 0;  // MiB
    QString LogIOFileName;
    std::int64_t FLogSize = 0;  // bytes written since the file was last emptied
};

constexpr std::int64_t kMiB = 1048576;

std::vector<TLogItem>& LogList() {
    static auto* list = new std::vector<TLogItem>;  // lives as long as the process
    return *list;
}

TLogItem* Find(std::uint16_t handle) {
    auto& list = LogList();
    if (handle == 0 || handle > list.size()) return nullptr;
    return &list[handle - 1];
}

// Opens without following a symlink; the file is the user's own (mode 0600 when created).
int OpenLog(const QString& fileName, int flags) {
    const QByteArray p = QFile::encodeName(fileName);
    int fd;
    do {
        fd = ::open(p.constData(), flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

QString MsgLogTmpName(const QString& fileName) {
    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    QString name = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("_tmp");
    if (!suffix.isEmpty()) name += QLatin1Char('.') + suffix;
    return name;
}

std::uint16_t InitMsgLog(const QString& fileName, bool enabled, int maxSizeMiB) {
    auto& list = LogList();
    if (list.size() >= std::numeric_limits<std::uint16_t>::max()) return 0;  // handles are 16-bit
    TLogItem item;
    item.LogHandle = static_cast<std::uint16_t>(list.size() + 1);
    item.LogIOData = enabled;
    item.LogIOMaxSize = maxSizeMiB;
    item.LogIOFileName = fileName;
    list.push_back(item);
    const std::uint16_t handle = item.LogHandle;
    ClearIOLog(handle);
    WriteMsgLog(handle, QByteArray("LOG"), QStringLiteral("Лог запущен").toUtf8());
    return handle;
}

void ClearIOLog(std::uint16_t handle) {
    TLogItem* item = Find(handle);
    if (!item || item->LogIOFileName.isEmpty()) return;
    const int fd = OpenLog(item->LogIOFileName, O_CREAT | O_TRUNC);
    if (fd >= 0) ::close(fd);
    item->FLogSize = 0;
    WriteMsgLog(handle, QByteArray("LOG"), (QStringLiteral("FileName=") + ExecutablePath()).toUtf8());
    WriteMsgLog(handle, QByteArray("LOG"), (QStringLiteral("Version=") + ProgramFileVersion()).toUtf8());
}

bool LogEnabled(std::uint16_t handle, const QString&) {
    TLogItem* item = Find(handle);
    if (!item) return false;
    if (!item->LogIOData || item->LogIOFileName.isEmpty()) return false;
    if (item->LogIOMaxSize > 0 && item->FLogSize >= item->LogIOMaxSize * kMiB) {
        const QString tmp = MsgLogTmpName(item->LogIOFileName);
        QFile::remove(tmp);
        QFile::copy(item->LogIOFileName, tmp);  // a failed copy does not stop the emptying
        ClearIOLog(handle);
    }
    return true;
}

void WriteMsgLog(std::uint16_t handle, const QByteArray& tag, const QByteArray& text) {
    TLogItem* item = Find(handle);
    if (!item || !item->LogIOData || !LogEnabled(handle)) return;
    item = Find(handle);  // ClearIOLog inside LogEnabled may have written entries
    QByteArray line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz")).toLatin1();
    line += '\t';
    line += tag;
    line += '\t';
    line += text;
    line += "\r\n";
    const int fd = OpenLog(item->LogIOFileName, O_APPEND);  // ClearIOLog created it
    if (fd < 0) return;
    const bool ok = WriteAll(fd, line);
    ::close(fd);
    if (ok) item->FLogSize += line.size();
}

void WriteMsgLog(std::uint16_t handle, const QString& tag, const QString& text) {
    WriteMsgLog(handle, tag.toUtf8(), text.toUtf8());
}

}  // namespace vela
