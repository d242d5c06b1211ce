// Ed25519 check of a downloaded program: nothing downloaded replaces the client or runs before its
// signature verifies against the update key.
#pragma once

#include <QByteArray>
#include <QString>

namespace vela::core {

// The HTTP header that carries the signature of a program update (Base64 of 64 bytes).
inline constexpr char kUpdateSignatureHeader[] = "X-Vela-Signature";

// Environment variable naming the update key when the setting does not (scripts/run, tests).
inline constexpr char kUpdateKeyEnv[] = "VELA_UPDATE_KEY";

// The update key: the setting (Base64 of the 32-byte raw public key) when it is not empty, else the
// environment variable, else the key built into the program. Empty when the text is not a valid key.
QByteArray UpdatePublicKey(const QString& setting);
// The key built into the program (32 bytes).
QByteArray BuiltInUpdateKey();

// True when signature (64 bytes) is a valid Ed25519 signature of data under publicKey (32 bytes).
bool VerifyUpdateSignature(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey);

}  // namespace vela::core
