// TClientPagesPort: the pages' port on the session controller of this process.
#pragma once

#include "client/ui/PagesPort.h"

namespace vela::core {
// A forward declaration is enough, because the port keeps only a reference.
class TClient;
}

namespace vela::ui {

// Implements the pages' port by forwarding each call to the client or to the shared session
// variables. It keeps no state of its own, so it can be made at any time after the client exists.
class TClientPagesPort : public TPagesPort {
public:
    explicit TClientPagesPort(vela::core::TClient& client) : FClient(client) {}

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
    std::unique_ptr<vela::store::TORMResponse> History(int days) override;
    std::unique_ptr<vela::store::TORMResponse> MessagesForOperator() override;
    QString UniqueFileName(const QString& fileName) override;
    void SaveFileSendInfo(const QString& uniqueName, const QString& size) override;
    std::unique_ptr<vela::store::TORMResponse> News() override;
    std::unique_ptr<vela::store::TORMResponse> NewsText(const QString& id) override;
    std::unique_ptr<vela::store::TORMResponse> Services() override;
    std::unique_ptr<vela::store::TORMResponse> Incidents() override;
    std::unique_ptr<vela::store::TORMResponse> Statistics(const QDateTime& from,
                                                          const QDateTime& to) override;

private:
    // Not owned: the client must outlive this port.
    vela::core::TClient& FClient;
};

}  // namespace vela::ui
