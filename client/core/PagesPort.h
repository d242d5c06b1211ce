// TPagesPort: what the chat and information pages ask of the session controller — who is signed in,
// the server commands behind the pages, sending a chat message — and where files go. The pages never
// reach the exchange or the chat transport by another way.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include "client/core/ResponseRows.h"

namespace vela::core {

// What a list item shows as the author of a message: the consultant announced last, and his name.
struct TAuthorNames {
    QString OperatorJid;
    QString OperatorName;
};

struct TPagesUser {
    QString Id;
    QString Login;
    QString FIO;
    QString FtpServer;  // host[:port]
    QString FtpUser;
    QString FtpPassword;
};

class TPagesPort {
public:
    virtual ~TPagesPort() = default;

    virtual bool SignedIn() const = 0;  // a named user
    virtual bool IsOperator() const = 0;
    virtual TPagesUser User() const = 0;
    // The consultant the last "paramsforcontact" announced.
    virtual TAuthorNames Operator() const = 0;
    virtual QString OperatorId() const = 0;
    virtual QString RemoteJid() const = 0;      // where chat messages go
    virtual QString ServerAddress() const = 0;  // host:port of the data service
    virtual QString ExtraCAFile() const = 0;
    virtual QString FilesDir() const = 0;

    virtual void SendMessage(const QString& to, const QString& text) = 0;
    virtual TResponseRows History(int days) = 0;
    virtual TResponseRows MessagesForOperator() = 0;
    // The full names of the users with these ids, as the data service keeps them; an id it does not
    // know (or a service that cannot be asked) is left out.
    virtual QHash<QString, QString> UserNames(const QStringList& ids) = 0;
    // The full name of the user with that login (letter case aside); empty when the data service
    // does not know him, may not say, or cannot be asked.
    virtual QString UserNameByLogin(const QString& login) = 0;
    virtual QString UniqueFileName(const QString& fileName) = 0;
    virtual void SaveFileSendInfo(const QString& uniqueName, const QString& size) = 0;

    virtual TResponseRows News() = 0;
    virtual TResponseRows NewsText(const QString& id) = 0;
    virtual TResponseRows Services() = 0;
    virtual TResponseRows Incidents() = 0;
    virtual TResponseRows Statistics(const QDateTime& from, const QDateTime& to) = 0;
};

}  // namespace vela::core
