// PasswordHash: how the service keeps account passwords — PBKDF2-HMAC-SHA256 with a random salt,
// stored as "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>".
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <utility>

namespace vela::devservice {

inline constexpr int kPasswordIterations = 100000;

// A new stored form for the password (fresh random salt).
QString HashPassword(const QString& password, int iterations = kPasswordIterations);
// True when the password matches the stored form; false for any unreadable form.
bool VerifyPassword(const QString& password, const QString& stored);
// True when the text is a stored form this module writes.
bool IsPasswordHash(const QString& text);

// Remembers passwords that already matched a stored form, so that the clients' every request
// (each carries the password) does not pay the full derivation again. Holds only a keyed MAC of
// each password under a random key of this process, in memory.
class VerifiedPasswords {
public:
    VerifiedPasswords();
    // VerifyPassword, answered from memory when this password matched this stored form before.
    bool Verify(const QString& login, const QString& password, const QString& stored);

private:
    QByteArray Mac(const QString& password) const;
    QByteArray FKey;
    QHash<QString, std::pair<QString, QByteArray>> FKnown;  // login -> stored form, MAC
};

}  // namespace vela::devservice
