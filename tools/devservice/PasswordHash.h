// PasswordHash: how the service keeps account passwords — PBKDF2-HMAC-SHA256 with a random salt,
// stored as "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>".
#pragma once

#include <QString>

namespace vela::devservice {

inline constexpr int kPasswordIterations = 100000;

// A new stored form for the password (fresh random salt).
QString HashPassword(const QString& password, int iterations = kPasswordIterations);
// True when the password matches the stored form; false for any unreadable form.
bool VerifyPassword(const QString& password, const QString& stored);
// True when the text is a stored form this module writes.
bool IsPasswordHash(const QString& text);

}  // namespace vela::devservice
