// TLS over one connected chat socket.
#include "client/chat/TlsSession.h"

#include <QFileInfo>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <tuple>

namespace vela::chat {
namespace {

QString LastSslError() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return QStringLiteral("handshake failed");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return QString::fromUtf8(text);
}

// The client context for an extra CA file (none: empty), made once and shared by every connection after:
// reading the system's trust store costs tens of milliseconds that each sign-in would pay again. A CA file
// that has changed on disk (replaced, written, resized) gets a new context. The caller owns one reference.
SSL_CTX* SharedClientContext(const QString& extraCAFile, QString* error) {
    // Each holds one reference to its context; sessions still open at exit keep theirs.
    struct Cache : std::map<std::tuple<QString, dev_t, ino_t, off_t, int64_t>, SSL_CTX*> {
        ~Cache() {
            for (const auto& entry : *this)
                SSL_CTX_free(entry.second);
        }
    };
    static std::mutex lock;
    static Cache contexts;
    const QString path = extraCAFile.isEmpty() ? QString() : QFileInfo(extraCAFile).absoluteFilePath();
    struct stat state {};
    if (!path.isEmpty()) ::stat(path.toLocal8Bit().constData(), &state);
    const auto key = std::make_tuple(path, state.st_dev, state.st_ino, state.st_size,
                                     int64_t(state.st_mtim.tv_sec) * 1000000000 + state.st_mtim.tv_nsec);
    std::lock_guard<std::mutex> guard(lock);
    if (const auto found = contexts.find(key); found != contexts.end()) {
        SSL_CTX_up_ref(found->second);
        return found->second;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        *error = LastSslError();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Every connection runs a full handshake: a resumed one would change what tls-unique means, and
    // servers that take the client's Finished message for it would refuse the binding.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    // A read that meets only a record without data (a TLS 1.3 session ticket, a key update) returns at
    // once instead of waiting on the blocking socket for the next one: the worker must get back to its
    // send queue, or what the owner sends meanwhile waits until the server speaks.
    SSL_CTX_clear_mode(context, SSL_MODE_AUTO_RETRY);
    bool ok = SSL_CTX_set_default_verify_paths(context) == 1;
    if (!ok) *error = LastSslError();
    if (ok && !path.isEmpty()) {
        ok = SSL_CTX_load_verify_locations(context, path.toLocal8Bit().constData(), nullptr) == 1;
        if (!ok) *error = QStringLiteral("cannot read the CA file %1").arg(extraCAFile);
    }
    if (!ok) {
        SSL_CTX_free(context);
        return nullptr;
    }
    contexts.emplace(key, context);
    SSL_CTX_up_ref(context);
    return context;
}

}  // namespace

TTlsSession::~TTlsSession() {
    // No close_notify: the stream has its own end, and writing to a peer that is gone would raise SIGPIPE.
    if (FSsl) SSL_free(FSsl);
    if (FContext) SSL_CTX_free(FContext);
}

bool TTlsSession::Handshake(int fd, const QByteArray& host, const QString& extraCAFile, QString* error) {
    auto fail = [error](const QString& reason) {
        *error = reason;
        return false;
    };
    ERR_clear_error();
    QString reason;
    FContext = SharedClientContext(extraCAFile, &reason);
    if (!FContext) return fail(reason);
    FSsl = SSL_new(FContext);
    if (!FSsl) return fail(LastSslError());
    SSL_set_tlsext_host_name(FSsl, host.constData());
    SSL_set_hostflags(FSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(FSsl, host.constData()) != 1) return fail(LastSslError());
    SSL_set_fd(FSsl, fd);
    if (SSL_connect(FSsl) != 1) {
        const long verify = SSL_get_verify_result(FSsl);
        if (verify != X509_V_OK)
            return fail(
                QStringLiteral("certificate of %1 refused: %2")
                    .arg(QString::fromUtf8(host), QString::fromUtf8(X509_verify_cert_error_string(verify))));
        return fail(LastSslError());
    }
    return true;
}

ssize_t TTlsSession::Read(char* data, size_t length) {
    ERR_clear_error();
    const int n = SSL_read(FSsl, data, static_cast<int>(length));
    if (n > 0) return n;
    switch (SSL_get_error(FSsl, n)) {
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return -2;
        case SSL_ERROR_SYSCALL:
            if (errno == 0) return 0;  // the peer closed without a close_notify
            return -1;
        default:
            errno = EPROTO;
            return -1;
    }
}

ssize_t TTlsSession::Write(const char* data, size_t length) {
    ERR_clear_error();
    const int n = SSL_write(FSsl, data, static_cast<int>(length));
    if (n > 0) return n;
    switch (SSL_get_error(FSsl, n)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return -2;
        case SSL_ERROR_SYSCALL:
            if (errno == 0) errno = EPIPE;
            return -1;
        default:
            errno = EPROTO;
            return -1;
    }
}

bool TTlsSession::Pending() const {
    return FSsl && SSL_pending(FSsl) > 0;
}

TChannelBindings TTlsSession::ChannelBindings() const {
    TChannelBindings out;
    if (!FSsl) return out;
    const bool tls13 = SSL_version(FSsl) >= TLS1_3_VERSION;

    // RFC 9266: 32 bytes of keying material under this label, with an empty context. Under TLS 1.2 the
    // exporter is unique to the connection only with the extended master secret (RFC 7627).
    QByteArray exporter;
    if (tls13 || SSL_get_extms_support(FSsl) == 1) {
        static constexpr char label[] = "EXPORTER-Channel-Binding";
        exporter.resize(32);
        if (SSL_export_keying_material(FSsl, reinterpret_cast<unsigned char*>(exporter.data()),
                                       static_cast<size_t>(exporter.size()), label, sizeof label - 1, nullptr,
                                       0, 1) != 1)
            exporter.clear();
    }

    // RFC 5929: the first Finished message of the latest handshake; ours in a full handshake, the
    // server's after a resumed one.
    QByteArray unique(EVP_MAX_MD_SIZE * 2, Qt::Uninitialized);
    const size_t uniqueLen =
        SSL_session_reused(FSsl)
            ? SSL_get_peer_finished(FSsl, unique.data(), static_cast<size_t>(unique.size()))
            : SSL_get_finished(FSsl, unique.data(), static_cast<size_t>(unique.size()));
    unique.resize(static_cast<qsizetype>(std::min<size_t>(uniqueLen, static_cast<size_t>(unique.size()))));

    // RFC 5929: the hash of the server's certificate under the hash its signature names, MD5 and SHA-1
    // raised to SHA-256. Undefined where the signature names no single hash (Ed25519, RSA-PSS).
    QByteArray endPoint;
    if (X509* certificate = SSL_get1_peer_certificate(FSsl)) {
        int mdNid = NID_undef;
        if (X509_get_signature_info(certificate, &mdNid, nullptr, nullptr, nullptr) == 1 &&
            mdNid != NID_undef) {
            const EVP_MD* md =
                mdNid == NID_md5 || mdNid == NID_sha1 ? EVP_sha256() : EVP_get_digestbynid(mdNid);
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int digestLen = 0;
            if (md && X509_digest(certificate, md, digest, &digestLen) == 1)
                endPoint =
                    QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(digestLen));
        }
        X509_free(certificate);
    }
    ERR_clear_error();

    if (!exporter.isEmpty()) out.push_back({kTlsExporter, exporter});
    if (tls13) {
        if (!endPoint.isEmpty()) out.push_back({kTlsServerEndPoint, endPoint});
        if (!unique.isEmpty()) out.push_back({kTlsUnique, unique});
    } else {
        if (!unique.isEmpty()) out.push_back({kTlsUnique, unique});
        if (!endPoint.isEmpty()) out.push_back({kTlsServerEndPoint, endPoint});
    }
    return out;
}

QString TTlsSession::Description() const {
    if (!FSsl) return {};
    return QString::fromUtf8(SSL_get_version(FSsl)) + QLatin1Char(' ') +
           QString::fromUtf8(SSL_CIPHER_get_name(SSL_get_current_cipher(FSsl)));
}

}  // namespace vela::chat
