// TClientPagesPort: the pages' port on the session controller of this process.
#pragma once

#include "client/core/PagesPort.h"

namespace vela::core {

class TClient;

// Implements TPagesPort mostly by forwarding to the referenced TClient and by reading the process
// session variables and ConnectSettings. The name and news-text lookups query the Users and
// Informations tables directly through the ORM exchange.
class TClientPagesPort : public TPagesPort {
public:
    // Stores only the reference; no call is made on the client here.
    explicit TClientPagesPort(TClient& client) : FClient(client) {}

    bool SignedIn() const override;
    bool IsOperator() const override;
    TPagesUser User() const override;
    TAuthorNames Operator() const override;
    QString OperatorId() const override;
    QString RemoteJid() const override;
    QString ServerAddress() const override;
    QString ExtraCAFile() const override;
    QString FilesDir() const override;
    void SendMessage(const QString& to, const QString& text) override;
    TResponseRows History(int days) override;
    TResponseRows MessagesForOperator() override;
    QHash<QString, QString> UserNames(const QStringList& ids) override;
    QString UserNameByLogin(const QString& login) override;
    QString UniqueFileName(const QString& fileName) override;
    void SaveFileSendInfo(const QString& uniqueName, const QString& size) override;
    TResponseRows News() override;
    TResponseRows NewsText(const QString& id) override;
    TResponseRows Services() override;
    TResponseRows Incidents() override;
    TResponseRows Statistics(const QDateTime& from, const QDateTime& to) override;

private:
    // Not owned: the TClient must outlive this port, since every forwarding method dereferences
    // it.
    TClient& FClient;
};

}  // namespace vela::core
