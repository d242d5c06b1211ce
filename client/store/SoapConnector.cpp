// SoapConnector: one ORM_Request call as an HTTP POST with libcurl (OpenSSL back end).
#include "client/store/SoapConnector.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "client/store/EventLoopWait.h"
#include "client/store/ShownText.h"
#include "client/store/SoapEnvelope.h"
#include "client/store/TransferFailure.h"
#include "common/BaseLog.h"

namespace vela::store {

namespace {

void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The reply body, collected up to a limit.
struct ReplyBody {
    CURL* curl = nullptr;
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
    if (body->bytes.isEmpty()) {
        // Room for the declared length at once: growing step by step would hold up to twice it.
        curl_off_t declared = -1;
        if (curl_easy_getinfo(body->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
            declared > 0 && declared <= body->limit)
            body->bytes.reserve(qsizetype(declared));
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

// One call under way, cancellable from any thread.
struct RunningCall {
    CURLM* multi = nullptr;
    std::atomic<bool> cancelled{false};
    void Cancel() {
        cancelled = true;
        curl_multi_wakeup(multi);
    }
};

// Calls under way, for cancelling them when the program ends.
struct RunningCalls {
    std::mutex lock;
    std::set<RunningCall*> calls;
    bool ending = false;
};

RunningCalls& Running() {
    static RunningCalls running;
    return running;
}

// Registers a call for the time it runs.
class RunningCallEntry {
public:
    explicit RunningCallEntry(RunningCall& call) : FCall(call) {
        std::lock_guard guard(Running().lock);
        Running().calls.insert(&FCall);
    }
    ~RunningCallEntry() {
        std::lock_guard guard(Running().lock);
        Running().calls.erase(&FCall);
    }
    RunningCallEntry(const RunningCallEntry&) = delete;
    RunningCallEntry& operator=(const RunningCallEntry&) = delete;

private:
    RunningCall& FCall;
};

bool Ending() {
    std::lock_guard guard(Running().lock);
    return Running().ending;
}

// The transfer of one handle in the connections' multi handle, woken at once by a cancel.
// CURLE_ABORTED_BY_CALLBACK when cancelled.
CURLcode Perform(CURLM* multi, CURL* curl, RunningCall& call) {
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode rc = CURLE_OK;
    int running = 1;
    while (running > 0) {
        if (call.cancelled) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (running > 0 && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
    }
    if (running == 0 && !call.cancelled) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) rc = msg->data.result;
        }
    }
    curl_multi_remove_handle(multi, curl);
    return rc;
}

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

void SetExchangeEnding(bool ending) {
    std::lock_guard guard(Running().lock);
    Running().ending = ending;
    if (ending)
        for (RunningCall* call : Running().calls)
            call->Cancel();
}

QString ResolveExtraCAFile(const QString& setting) {
    if (!setting.isEmpty()) return setting;
    return qEnvironmentVariable(kSoapCAFileEnv);
}

// libcurl's global set-up starts its TLS library (a few MiB of it resident): it waits for the first
// request instead of the session's construction.
TSoapConnections::TSoapConnections() = default;

TSoapConnections::~TSoapConnections() {
    if (FCurl) curl_easy_cleanup(static_cast<CURL*>(FCurl));
    if (FMulti) curl_multi_cleanup(static_cast<CURLM*>(FMulti));
}

void TSoapConnections::CloseIdle() {
    std::unique_lock guard(FLock, std::try_to_lock);
    if (!guard.owns_lock()) return;
    if (FCurl) curl_easy_cleanup(static_cast<CURL*>(FCurl));
    if (FMulti) curl_multi_cleanup(static_cast<CURLM*>(FMulti));
    FCurl = nullptr;
    FMulti = nullptr;
}

void* TSoapConnections::Acquire(const QByteArray& caFile) {
    if (FCurl && caFile != FCAFile) {
        // Another trust store: no connection of the old one may serve the call.
        curl_easy_cleanup(static_cast<CURL*>(FCurl));
        curl_multi_cleanup(static_cast<CURLM*>(FMulti));
        FCurl = nullptr;
        FMulti = nullptr;
    }
    if (FCurl == nullptr) {
        GlobalInitOnce();
        FCurl = curl_easy_init();
        FMulti = curl_multi_init();
        FCAFile = caFile;
        if (FMulti == nullptr && FCurl) {
            curl_easy_cleanup(static_cast<CURL*>(FCurl));
            FCurl = nullptr;
        }
    }
    return FCurl;
}

THTTPSoapConnector::THTTPSoapConnector(const QString& url, TSoapConnectorSettings settings,
                                       std::shared_ptr<TSoapConnections> connections)
    : FURL(url.isEmpty() ? QString::fromLatin1(kDefaultSoapURL) : url),
      FSettings(std::move(settings)),
      FConnections(connections ? std::move(connections) : std::make_shared<TSoapConnections>()) {}

bool THTTPSoapConnector::ORM_Request(const QString& Request, QString& Response) {
    QByteArray utf8 = Response.toUtf8();
    const bool result = ORM_RequestUtf8(Request, utf8);
    Response = QString::fromUtf8(utf8);
    return result;
}

bool THTTPSoapConnector::ORM_RequestUtf8(const QString& Request, QByteArray& ResponseUtf8) {
    // A call made while another one of these connections waits (a command served meanwhile) gets
    // connections of its own rather than waiting for the other to end.
    // The connections are held before their lock is taken, so the lock is let go before they can go.
    std::shared_ptr<TSoapConnections> connections = FConnections;
    std::unique_lock guard(connections->FLock, std::try_to_lock);
    if (!guard.owns_lock()) {
        connections = std::make_shared<TSoapConnections>();
        guard = std::unique_lock(connections->FLock);
    }

    const QByteArray url = FURL.toUtf8();
    const QByteArray body = soap::BuildOrmRequestCall(Request, QString::fromUtf8(ResponseUtf8));
    const QByteArray caFile = QFileInfo(FSettings.ExtraCAFile).absoluteFilePath().toLocal8Bit();
    const QString server = ServerOfUrl(FURL);
    if (!FSettings.ExtraCAFile.isEmpty() && !QFileInfo(FSettings.ExtraCAFile).isReadable()) {
        throw TSoapTransportError(QStringLiteral("Файл сертификатов %1 для проверки сервера не читается. "
                                                 "Проверьте параметр CAFile в настройках программы.")
                                      .arg(QString::fromLocal8Bit(caFile))
                                      .toStdString());
    }
    CURL* curl =
        static_cast<CURL*>(connections->Acquire(FSettings.ExtraCAFile.isEmpty() ? QByteArray() : caFile));
    if (curl == nullptr) throw TSoapTransportError("HTTP: cannot create a transfer");
    HeaderList headers;
    ReplyBody reply;
    reply.limit = FSettings.MaxReplyBytes;
    reply.curl = curl;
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
    const bool ending = Ending();
    curl_easy_setopt(
        curl, CURLOPT_CONNECTTIMEOUT_MS,
        ending ? std::min(FSettings.ConnectTimeoutMs, kEndingCallMs) : FSettings.ConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     ending ? std::min(FSettings.TotalTimeoutMs, kEndingCallMs) : FSettings.TotalTimeoutMs);
    // A reply that stops coming (a server that accepted and never answers) fails after the stall time.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (FSettings.StallTimeoutMs + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    // A declared length beyond the limit fails before the body is read at all.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(FSettings.MaxReplyBytes));

    RunningCall call;
    call.multi = static_cast<CURLM*>(connections->Multi());
    CURLcode rc = CURLE_OK;
    {
        const RunningCallEntry entry(call);
        RunWithoutBlockingEvents([&] { rc = Perform(call.multi, curl, call); }, [&] { call.Cancel(); });
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        _Log(QStringLiteral("Exchange"), FURL + QStringLiteral(": cancelled, the program is ending"));
        throw TSoapTransportError(QStringLiteral("Запрос к серверу %1 отменён: программа завершает работу.")
                                      .arg(server)
                                      .toStdString());
    }
    if (reply.tooLong || rc == CURLE_FILESIZE_EXCEEDED) {
        throw TSoapTransportError(QStringLiteral("Ответ сервера %1 длиннее допустимых %2 байт.")
                                      .arg(server)
                                      .arg(FSettings.MaxReplyBytes)
                                      .toStdString());
    }
    if (rc != CURLE_OK) {
        // The library's words are for the log; the user reads what happened and what to do.
        _Log(QStringLiteral("Exchange"),
             QStringLiteral("%1: %2 (curl %3)")
                 .arg(FURL, QString::fromUtf8(error[0] != '\0' ? error : curl_easy_strerror(rc)))
                 .arg(int(rc)));
        throw TSoapTransportError(TransferFailureText(rc, server).toStdString());
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &FNewConnections);

    soap::OrmReply parsed;
    QByteArray value;
    try {
        // A large or hostile reply takes a while to read: not on the application's thread.
        RunWithoutBlockingEvents(
            [&] { parsed = soap::ParseOrmRequestReplyCompact(std::move(reply.bytes), value); }, [] {});
    } catch (const soap::SoapFormatError& e) {
        if (status != 200) throw TSoapTransportError(HttpStatusText(status, server).toStdString());
        throw;
    }
    if (parsed.isFault) throw TSoapTransportError(ShownText(parsed.faultString).toStdString());
    if (status != 200) throw TSoapTransportError(HttpStatusText(status, server).toStdString());
    ResponseUtf8 = std::move(value);
    return parsed.result;
}

}  // namespace vela::store
