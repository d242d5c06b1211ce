// UpdateSigning: the service's own Ed25519 key for program updates, made on first start in the data
// folder (update-signing.key, mode 0600) with its public half beside it (update-signing.pub: Base64
// of the raw 32 bytes, what a client names as its UpdateKey setting).
#pragma once

#include <QByteArray>
#include <QString>

namespace vela::devservice {

class UpdateSigner {
public:
    // Loads the key of the folder, creating it when missing. Throws std::runtime_error on failure.
    static UpdateSigner InFolder(const QString& dataDir);

    QByteArray Sign(const QByteArray& data) const;  // 64 bytes
    QByteArray PublicKeyBase64() const { return FPublicBase64; }

private:
    QByteArray FPrivatePem;
    QByteArray FPublicBase64;
};

}  // namespace vela::devservice
