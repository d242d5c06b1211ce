// Pictures of the service's pages.
#include "client/core/PageImageDownload.h"

#include <QFileInfo>

#include <curl/curl.h>

#include <mutex>

#include "client/store/SoapConnector.h"

namespace vela::core {

namespace {

constexpr int kHttpsPort = 443;

void GlobalInitOnce() {
    static std::once_flag once;
    // curl_global_init must run before any easy handle and is not safe to run concurrently.
    // call_once runs it once per process.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Handed to Collect through CURLOPT_WRITEDATA. It holds the bytes so far, the limit, and whether
// the limit was hit.
struct Sink {
    QByteArray bytes;
    qint64 limit = 0;
    bool tooLong = false;
    const std::atomic_bool* stop = nullptr;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Returning fewer bytes than curl offered makes it abort the transfer with a write error. This
    // is how both stop and the size limit end a download.
    if (sink->stop->load()) return 0;
    // With the 2 MiB limit (2,097,152) and 2,097,000 bytes already held, a 1,000-byte chunk would
    // reach 2,098,000. It is refused and tooLong is set.
    if (sink->bytes.size() + qint64(n) > sink->limit) {
        sink->tooLong = true;
        return 0;
    }
    sink->bytes.append(data, qsizetype(n));
    return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return aborts the transfer. The progress callback is also called while no data
    // arrives, so stop ends a stalled download too.
    return static_cast<const std::atomic_bool*>(user)->load() ? 1 : 0;
}

}  // namespace

QUrl OwnHostImageUrl(const QUrl& address, const QString& server) {
    const QUrl origin(QStringLiteral("https://%1/").arg(server.trimmed()), QUrl::StrictMode);
    // A blank server, or one that does not parse as a host, allows no address at all.
    if (server.trimmed().isEmpty() || !origin.isValid() || origin.host().isEmpty()) return {};
    if (!address.isValid()) return {};
    // A path without scheme or host belongs to the service; "//host/x" names a host and is checked.
    const QUrl url = address.isRelative() ? origin.resolved(address) : address;
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) return {};
    // Addresses that carry a user name or password are refused.
    if (!url.userInfo().isEmpty()) return {};
    if (url.host().compare(origin.host(), Qt::CaseInsensitive) != 0) return {};
    if (url.port(kHttpsPort) != origin.port(kHttpsPort)) return {};
    QUrl clean = url;
    // The fragment is dropped from the address that is returned.
    clean.setFragment(QString());
    return clean;
}

TPageImageResult DownloadPageImage(const QUrl& url, const QString& extraCAFile, const std::atomic_bool& stop,
                                   qint64 maxBytes) {
    TPageImageResult result;
    GlobalInitOnce();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.Error = QStringLiteral("HTTP: cannot create a transfer");
        return result;
    }
    const QByteArray address = url.toString(QUrl::FullyEncoded).toUtf8();
    // Its address is given to curl as the SSL context data, so it must live until
    // curl_easy_perform returns.
    const QByteArray caFile = QFileInfo(extraCAFile).absoluteFilePath().toLocal8Bit();
    Sink sink;
    sink.limit = maxBytes;
    sink.stop = &stop;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    // Only HTTPS is allowed for the transfer.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 60000L);
    // This refuses a body early when the server announces its length. Collect's own check covers
    // bodies whose length is not announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The extra CA file is added through the SSL context callback only when one is configured.
    if (!extraCAFile.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, store::CurlAddExtraCA);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &caFile);
    }
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // The size check comes first, because Collect's refusal also shows up as a curl write error.
    // curl's own message comes next, then any status other than 200. Only a clean 200 keeps the
    // bytes.
    if (sink.tooLong || rc == CURLE_FILESIZE_EXCEEDED)
        result.Error = QStringLiteral("the picture is longer than %1 bytes").arg(maxBytes);
    else if (rc != CURLE_OK)
        result.Error = QString::fromUtf8(error[0] != '\0' ? error : curl_easy_strerror(rc));
    else if (status != 200)
        result.Error = QStringLiteral("HTTP error %1").arg(status);
    else
        result.Bytes = std::move(sink.bytes);
    return result;
}

}  // namespace vela::core
