// SoapConnector: one ORM_Request call as an HTTP POST with libcurl (OpenSSL back end).
#include "client/store/SoapConnector.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QFileInfo>

#include <mutex>

#include "client/store/SoapEnvelope.h"

namespace vela::store {

namespace {

void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The reply body, collected up to a limit.
struct ReplyBody {
    QByteArray bytes;
    qint64 limit = 0;
    bool tooLong = false;
};

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<ReplyBody*>(user);
    const size_t n = size * count;
    if (body->bytes.size() + qint64(n) > body->limit) {
        body->tooLong = true;
        return CURL_WRITEFUNC_ERROR;  // ends the transfer
    }
    body->bytes.append(data, qsizetype(n));
    return n;
}

struct ForgetOptions {
    CURL* curl;
    ~ForgetOptions() { curl_easy_reset(curl); }
};

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

CURLcode CurlAddExtraCA(CURL*, void* sslContext, void* user) {
    const auto* path = static_cast<const QByteArray*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (store == nullptr || X509_STORE_load_locations(store, path->constData(), nullptr) != 1) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

void SetCurlBasics(CURL* curl, const QByteArray& url, const char* protocols, char* errorBuffer,
                   const QByteArray* extraCAFile) {
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (errorBuffer) curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (extraCAFile && !extraCAFile->isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, CurlAddExtraCA);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, extraCAFile);
    }
}

QString ResolveExtraCAFile(const QString& setting) {
    if (!setting.isEmpty()) return setting;
    return qEnvironmentVariable(kSoapCAFileEnv);
}

TSoapConnections::TSoapConnections() {
    GlobalInitOnce();
}

TSoapConnections::~TSoapConnections() {
    if (FCurl) curl_easy_cleanup(static_cast<CURL*>(FCurl));
}

void* TSoapConnections::Acquire(const QByteArray& caFile) {
    if (FCurl && caFile != FCAFile) {
        curl_easy_cleanup(static_cast<CURL*>(FCurl));
        FCurl = nullptr;
    }
    if (FCurl == nullptr) {
        FCurl = curl_easy_init();
        FCAFile = caFile;
    }
    return FCurl;
}

THTTPSoapConnector::THTTPSoapConnector(const QString& url, TSoapConnectorSettings settings,
                                       std::shared_ptr<TSoapConnections> connections)
    : FURL(url.isEmpty() ? QString::fromLatin1(kDefaultSoapURL) : url),
      FSettings(std::move(settings)),
      FConnections(connections ? std::move(connections) : std::make_shared<TSoapConnections>()) {}

bool THTTPSoapConnector::ORM_Request(const QString& Request, QString& Response) {
    std::lock_guard guard(FConnections->FLock);

    const QByteArray url = FURL.toUtf8();
    const QByteArray body = soap::BuildOrmRequestCall(Request, Response);
    const QByteArray caFile = QFileInfo(FSettings.ExtraCAFile).absoluteFilePath().toLocal8Bit();
    if (!FSettings.ExtraCAFile.isEmpty() && !QFileInfo(FSettings.ExtraCAFile).isReadable()) {
        throw TSoapTransportError("TLS: the CA file cannot be read: " + caFile.toStdString());
    }
    CURL* curl =
        static_cast<CURL*>(FConnections->Acquire(FSettings.ExtraCAFile.isEmpty() ? QByteArray() : caFile));
    if (curl == nullptr) throw TSoapTransportError("HTTP: cannot create a transfer");
    HeaderList headers;
    ReplyBody reply;
    reply.limit = FSettings.MaxReplyBytes;
    char error[CURL_ERROR_SIZE] = {};
    // The handle outlives this call: it must keep no pointer to the buffers above.
    const ForgetOptions forget{curl};

    headers.list = curl_slist_append(headers.list, "Content-Type: text/xml; charset=utf-8");
    headers.list = curl_slist_append(headers.list,
                                     (QByteArray("SOAPAction: \"") + soap::kSoapAction + "\"").constData());
    headers.list = curl_slist_append(headers.list, "Expect:");

    SetCurlBasics(curl, url, "http,https", error, FSettings.ExtraCAFile.isEmpty() ? nullptr : &caFile);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, FSettings.ConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, FSettings.TotalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    // A declared length beyond the limit fails before the body is read at all.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(FSettings.MaxReplyBytes));

    const CURLcode rc = curl_easy_perform(curl);
    if (reply.tooLong || rc == CURLE_FILESIZE_EXCEEDED) {
        throw TSoapTransportError("HTTP: the reply is longer than the limit of " +
                                  std::to_string(FSettings.MaxReplyBytes) + " bytes");
    }
    if (rc != CURLE_OK) {
        throw TSoapTransportError(error[0] != '\0' ? std::string(error)
                                                   : std::string(curl_easy_strerror(rc)));
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &FNewConnections);

    soap::OrmReply parsed;
    try {
        parsed = soap::ParseOrmRequestReply(reply.bytes);
    } catch (const soap::SoapFormatError& e) {
        if (status != 200) throw TSoapTransportError("HTTP error " + std::to_string(status));
        throw;
    }
    if (parsed.isFault) throw TSoapTransportError(parsed.faultString.toStdString());
    if (status != 200) throw TSoapTransportError("HTTP error " + std::to_string(status));
    Response = parsed.response;
    return parsed.result;
}

}  // namespace vela::store
