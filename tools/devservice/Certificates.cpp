// Certificates: EC P-256 keys and X.509 v3 certificates through the OpenSSL 3 API.
#include "tools/devservice/Certificates.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace vela::devservice {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("certificate generation: ") + what);
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert NewCert(EVP_PKEY* key, const char* commonName, long serial, long days) {
    Cert cert(X509_new(), X509_free);
    Check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Vela development"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    return cert;
}

QByteArray Pem(int (*write)(BIO*, void*), void* object) {
    BIO* bio = BIO_new(BIO_s_mem());
    Check(bio != nullptr && write(bio, object) == 1, "PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

QByteArray CertPem(X509* cert) {
    return Pem([](BIO* bio, void* c) { return PEM_write_bio_X509(bio, static_cast<X509*>(c)); }, cert);
}

QByteArray KeyPem(EVP_PKEY* key) {
    return Pem(
        [](BIO* bio, void* k) {
            return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr,
                                            nullptr);
        },
        key);
}

void WriteFile(const QString& path, const QByteArray& data, bool secret) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    if (secret) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(data);
}

}  // namespace

CertificateSet MakeCertificates(const std::string& caName, const QStringList& hostNames) {
    PKey caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    PKey serverKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Check(caKey && serverKey, "key generation");

    Cert ca = NewCert(caKey.get(), caName.c_str(), 1, 3650);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    Check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signature");

    const std::string commonName =
        hostNames.isEmpty() ? std::string("localhost") : hostNames.front().toStdString();
    Cert server = NewCert(serverKey.get(), commonName.c_str(), 2, 825);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    std::string san;
    for (const QString& host : hostNames) {
        const bool isAddress = !QHostAddress(host).isNull();
        // Appended piece by piece: GCC 12 at -O2 misreads `"" + std::string` as an oversized copy.
        if (!san.empty()) san += ',';
        san += isAddress ? "IP:" : "DNS:";
        san += host.toStdString();
    }
    if (!san.empty()) AddExtension(server.get(), ca.get(), NID_subject_alt_name, san);
    Check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "server signature");

    return CertificateSet{CertPem(ca.get()), KeyPem(caKey.get()), CertPem(server.get()),
                          KeyPem(serverKey.get())};
}

CertificateFiles EnsureCertificates(const QString& dataDir, const QStringList& hostNames) {
    const QDir dir(dataDir);
    CertificateFiles files{dir.filePath(QStringLiteral("ca.pem")), dir.filePath(QStringLiteral("server.pem")),
                           dir.filePath(QStringLiteral("server.key"))};
    if (QFile::exists(files.caCert) && QFile::exists(files.serverCert) && QFile::exists(files.serverKey))
        return files;

    const CertificateSet made = MakeCertificates("Vela development CA", hostNames);
    QDir().mkpath(dataDir);
    WriteFile(dir.filePath(QStringLiteral("ca.key")), made.caKeyPem, true);
    WriteFile(files.serverKey, made.serverKeyPem, true);
    WriteFile(files.serverCert, made.serverCertPem, false);
    WriteFile(files.caCert, made.caCertPem, false);
    return files;
}

}  // namespace vela::devservice
