#include "client/core/UpdateDownload.h"
#include "client/store/SoapConnector.h"

#include "client/core/UpdateSignature.h"

#include <QFileInfo>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace vela::core {

namespace {

struct Transfer {
    const TDownloadHooks* hooks = nullptr;
    QByteArray prefix;
    std::uint32_t announced = 0;
    std::uint64_t received = 0;
    bool sinkFailed = false;
    QByteArray signatureHeader;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t total = size * count;
    size_t used = 0;
    if (t.prefix.size() < 4) {
        used = std::min<size_t>(total, 4 - static_cast<size_t>(t.prefix.size()));
        t.prefix.append(data, static_cast<qsizetype>(used));
        if (t.prefix.size() == 4) t.announced = LengthPrefix(t.prefix);
    }
    if (used < total && t.prefix.size() == 4) {
        if (t.announced == 0) return total;  // nothing is announced: the rest is ignored
        if (t.hooks->sink && !t.hooks->sink(data + used, total - used)) {
            t.sinkFailed = true;
            return 0;
        }
        t.received += total - used;
        if (t.hooks->progress) t.hooks->progress(t.received, t.announced);
    }
    return total;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const QByteArray line(data, static_cast<qsizetype>(size * count));
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().compare(kUpdateSignatureHeader, Qt::CaseInsensitive) == 0)
        t.signatureHeader = line.mid(colon + 1).trimmed();
    return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel && cancel->load() ? 1 : 0;
}

}  // namespace

QString ProgramUpdateUrl(const QString& server) {
    return QStringLiteral("%1://%2/updateprogramm2_Vela_Client.exe").arg(QStringLiteral("https"), server);
}

QString PackageUrl(const QString& server, std::uint32_t tick) {
    return QStringLiteral("%1://%2/updateveladata_%3").arg(QStringLiteral("https"), server).arg(tick);
}

std::uint32_t LengthPrefix(const QByteArray& b) {
    if (b.size() < 4) return 0;
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
        n = (n << 8) | static_cast<unsigned char>(b[i]);
    return n;
}

TDownloadResult DownloadLengthPrefixed(const TDownloadRequest& request, const TDownloadHooks& hooks) {
    TDownloadResult result;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        result.error = QStringLiteral("cannot start an HTTP session");
        return result;
    }
    if (!request.ExtraCAFile.isEmpty() && !QFileInfo(request.ExtraCAFile).isReadable()) {
        result.error = QStringLiteral("CA file %1 cannot be read").arg(request.ExtraCAFile);
        return result;
    }
    Transfer t;
    t.hooks = &hooks;
    const QByteArray url = request.Url.toUtf8();
    const QByteArray caFile = QFileInfo(request.ExtraCAFile).absoluteFilePath().toLocal8Bit();
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    store::SetCurlBasics(h, url, "https", error, request.ExtraCAFile.isEmpty() ? nullptr : &caFile);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(hooks.cancel));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.ConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, request.StallTimeoutMs / 1000));
    const CURLcode code = curl_easy_perform(h);
    result.announced = t.announced;
    result.received = t.received;
    const auto sig =
        QByteArray::fromBase64Encoding(t.signatureHeader, QByteArray::AbortOnBase64DecodingErrors);
    if (sig) result.signature = sig.decoded;
    if (hooks.cancel && hooks.cancel->load()) {
        result.outcome = TDownloadResult::Cancelled;
    } else if (code != CURLE_OK) {
        result.outcome = TDownloadResult::Failed;
        result.error = t.sinkFailed ? QStringLiteral("the download could not be written")
                                    : QString::fromUtf8(error[0] ? error : curl_easy_strerror(code));
    } else if (t.announced == 0 || t.received < t.announced) {
        result.outcome = TDownloadResult::Short;
    } else {
        result.outcome = TDownloadResult::Complete;
    }
    return result;
}

}  // namespace vela::core
