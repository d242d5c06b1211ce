// A throw-away TLS identity for in-process peers: a self-signed P-256 certificate for "localhost" signed
// with SHA-384 (so that tls-server-end-point must take the signature's hash, not a fixed one), and its PEM
// file for the client to trust.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <utility>

namespace vela::chat::test {

struct TestCertificate {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_EC_gen("P-256"), EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert{X509_new(), X509_free};
    QTemporaryDir dir;
    QString caFile;  // the certificate as PEM

    TestCertificate() {
        X509* x = cert.get();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600 * 24);
        X509_set_pubkey(x, key.get());
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost"},
                                         std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(x, key.get(), EVP_sha384());
        caFile = dir.filePath("ca.pem");
        WriteTo(caFile);
    }

    // The certificate as PEM into a file of the caller's choice (replacing what it held).
    void WriteTo(const QString& path) const {
        BIO* out = BIO_new_file(path.toLocal8Bit().constData(), "w");
        PEM_write_bio_X509(out, cert.get());
        BIO_free(out);
    }

    static TestCertificate& Shared() {
        static TestCertificate certificate;
        return certificate;
    }
};

}  // namespace vela::chat::test
