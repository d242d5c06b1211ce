// The signed form of the optional data package: the zip archive followed by its Ed25519 signature
// (64 bytes) and the 8-byte marker "VELASIG1". Only a package signed with the publisher's key is
// installed.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace vela::store {

inline constexpr char kPackageSignatureMarker[] = "VELASIG1";
inline constexpr int kPackageSignatureSize = 64;

inline constexpr char kPackageKeyEnv[] = "VELA_PACKAGE_PUBLIC_KEY";

// The raw Ed25519 public key packages are checked against, each written as 64 hex digits: the
// `setting` (the PackageKey setting) when it is not blank, else VELA_PACKAGE_PUBLIC_KEY, else the
// publisher's key built in. A key that does not decode to 32 bytes comes back empty: nothing verifies.
QByteArray PackagePublicKey(const QString& setting = QString());

class TPackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SignedPackage {
    QByteArray archive;
    QByteArray signature;
};

// Splits a signed package; nullopt when the marker or the signature is missing.
std::optional<SignedPackage> SplitSignedPackage(const QByteArray& package);
// True when signature is a valid Ed25519 signature of archive under the raw 32-byte public key.
bool VerifyPackageSignature(const QByteArray& archive, const QByteArray& signature,
                            const QByteArray& publicKey);
// The archive with its signature appended, signed with a PEM Ed25519 private key. Throws TPackageError.
QByteArray SignPackage(const QByteArray& archive, const QByteArray& privateKeyPem);
// The raw public key of a PEM Ed25519 private key. Throws TPackageError.
QByteArray PackagePublicKeyOf(const QByteArray& privateKeyPem);
// A new Ed25519 private key in PEM.
QByteArray NewPackageSigningKey();

}  // namespace vela::store
