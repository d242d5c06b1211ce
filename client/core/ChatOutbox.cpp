// ChatOutbox: a JSON list of {to, body} written through QSaveFile with owner-only permissions.
#include "client/core/ChatOutbox.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUrl>

namespace vela::core {

namespace {
const QString kTo = QStringLiteral("to");
const QString kBody = QStringLiteral("body");
}  // namespace

QString ChatOutboxFile(const QString& folder, const QString& account) {
    // Every character that could leave the folder or clash ("/", "..", upper case) is encoded.
    const QByteArray name =
        QUrl::toPercentEncoding(account.trimmed().toLower(), QByteArray("@"), QByteArray("."));
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path + QStringLiteral("chat-outbox-") + QString::fromLatin1(name) + QStringLiteral(".json");
}

bool SaveChatOutbox(const QString& fileName, const std::vector<TOutboxMessage>& messages) {
    if (messages.empty()) return !QFile::exists(fileName) || QFile::remove(fileName);
    QJsonArray list;
    for (const TOutboxMessage& m : messages)
        list.append(QJsonObject{{kTo, m.To}, {kBody, m.Body}});
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Set on the file being written, before it takes the name: never readable by others.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("messages"), list}}).toJson(QJsonDocument::Compact));
    return file.commit();
}

std::vector<TOutboxMessage> TakeChatOutbox(const QString& fileName) {
    std::vector<TOutboxMessage> messages;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return messages;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    file.close();
    for (const QJsonValue& value : document.object().value(QStringLiteral("messages")).toArray()) {
        const QJsonObject m = value.toObject();
        const QString to = m.value(kTo).toString();
        const QString body = m.value(kBody).toString();
        if (!to.isEmpty() && !body.isEmpty()) messages.push_back({to, body});
    }
    // A file that cannot be read stays for a look by hand; the messages in it are not made up.
    if (document.isObject()) QFile::remove(fileName);
    return messages;
}

}  // namespace vela::core
