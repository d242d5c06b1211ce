// ChatOutbox: a JSON list of {to, body, id}, written to a new owner-only file beside the outbox and
// renamed over it. The outbox path is never followed through a symlink, and anything there that is
// not a regular file of this user's (a FIFO, a device, a link) is refused, so nobody can make the
// client write elsewhere or hang on opening it.
#include "client/core/ChatOutbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>

#include <cerrno>

#include "common/CheckedOpen.h"
#include "common/WriteAll.h"

namespace vela::core {

namespace {
const QString kTo = QStringLiteral("to");
const QString kBody = QStringLiteral("body");
const QString kId = QStringLiteral("id");
constexpr qint64 kMaxOutboxBytes = 64 << 20;  // far beyond what a person types; a larger file is not read

// The folder of the file, opened without following a symlink in its last step.
class TFolder {
public:
    explicit TFolder(const QString& fileName) : FName(QFileInfo(fileName).fileName()) {
        const QByteArray path = QFile::encodeName(QFileInfo(fileName).absolutePath());
        FFd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~TFolder() {
        if (FFd >= 0) ::close(FFd);
    }
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;
    int Fd() const { return FFd; }
    const QString& Name() const { return FName; }
    QByteArray EncodedName() const { return QFile::encodeName(FName); }
    // What lies at the name: 0 nothing, 1 a regular file, -1 anything else (or it cannot be told).
    int Kind() const {
        struct stat st {};
        if (::fstatat(FFd, EncodedName().constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : -1;
        return S_ISREG(st.st_mode) ? 1 : -1;
    }

private:
    QString FName;
    int FFd = -1;
};

bool ReadAll(int fd, QByteArray* out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out->append(buffer, n);
        if (out->size() > kMaxOutboxBytes) return false;
    }
}

}  // namespace

QString ChatOutboxFile(const QString& folder, const QString& account) {
    // Every character that could leave the folder or clash ("/", "..", upper case) is encoded.
    const QByteArray name =
        QUrl::toPercentEncoding(account.trimmed().toLower(), QByteArray("@"), QByteArray("."));
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path + QStringLiteral("chat-outbox-") + QString::fromLatin1(name) + QStringLiteral(".json");
}

QByteArray ChatOutboxText(const std::vector<TOutboxMessage>& messages) {
    QJsonArray list;
    for (const TOutboxMessage& m : messages) {
        QJsonObject item{{kTo, m.To}, {kBody, m.Body}};
        if (!m.Id.isEmpty()) item.insert(kId, m.Id);
        list.append(item);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("messages"), list}}).toJson(QJsonDocument::Compact);
}

std::vector<TOutboxMessage> ParseChatOutbox(const QByteArray& text, bool* readable) {
    std::vector<TOutboxMessage> messages;
    const QJsonDocument document = QJsonDocument::fromJson(text);
    for (const QJsonValue& value : document.object().value(QStringLiteral("messages")).toArray()) {
        const QJsonObject m = value.toObject();
        const QString to = m.value(kTo).toString();
        const QString body = m.value(kBody).toString();
        if (!to.isEmpty() && !body.isEmpty()) messages.push_back({to, body, m.value(kId).toString()});
    }
    if (readable) *readable = document.isObject();
    return messages;
}

bool SaveChatOutbox(const QString& fileName, const std::vector<TOutboxMessage>& messages) {
    const TFolder folder(fileName);
    if (folder.Fd() < 0) return false;
    const int kind = folder.Kind();
    if (kind < 0) return false;  // a link, a FIFO, a folder...: left alone, and nothing is written
    if (messages.empty())
        return kind == 0 || ::unlinkat(folder.Fd(), folder.EncodedName().constData(), 0) == 0;
    const QByteArray bytes = ChatOutboxText(messages);
    // A new file of our own, never readable by others, takes the name whole: a crash mid-write leaves
    // the old file or the new one, never a torn one.
    const QByteArray temp = QFile::encodeName(
        QStringLiteral(".%1.%2").arg(folder.Name()).arg(QRandomGenerator::system()->generate64(), 0, 16));
    int fd;
    do {
        fd = ::openat(folder.Fd(), temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed ||
        ::renameat(folder.Fd(), temp.constData(), folder.Fd(), folder.EncodedName().constData()) != 0) {
        ::unlinkat(folder.Fd(), temp.constData(), 0);
        return false;
    }
    return true;
}

std::vector<TOutboxMessage> TakeChatOutbox(const QString& fileName) {
    std::vector<TOutboxMessage> messages;
    const TFolder folder(fileName);
    // Only a regular file of this user's, opened without following a link and without waiting on a FIFO.
    const int fd = OpenOwnFileAt(folder.Fd(), folder.Name(), O_RDONLY, 0600);
    if (fd < 0) return messages;
    QByteArray bytes;
    const bool read = ReadAll(fd, &bytes);
    ::close(fd);
    if (!read) return messages;
    bool readable = false;
    messages = ParseChatOutbox(bytes, &readable);
    // A file that cannot be read stays for a look by hand; the messages in it are not made up.
    if (readable) ::unlinkat(folder.Fd(), folder.EncodedName().constData(), 0);
    return messages;
}

}  // namespace vela::core
