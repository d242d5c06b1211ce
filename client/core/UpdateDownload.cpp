#include "client/core/UpdateDownload.h"
#include "client/store/SoapConnector.h"

#include "client/core/LengthPrefixedBody.h"
#include "client/core/UpdateSignature.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace vela::core {

namespace {

struct Transfer {
    const TDownloadHooks* hooks = nullptr;
    CURL* handle = nullptr;
    bool headTold = false;
    bool paused = false;
    TLengthPrefixedBody body{TLengthPrefixedBody::TBeyond::Keep};
    bool sinkFailed = false;
    QByteArray signature;  // decoded; empty when absent or not Base64
    QString version;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t total = size * count;
    if (t.headTold && t.hooks->hold && t.hooks->hold->load()) {
        t.paused = true;  // this piece comes again once the transfer goes on
        return CURL_WRITEFUNC_PAUSE;
    }
    const TLengthPrefixedBody::TSlice payload = t.body.Feed(data, total);
    if (!t.headTold && t.body.HeadComplete()) {
        t.headTold = true;
        if (t.hooks->head) t.hooks->head(t.body.Announced(), t.version);
    }
    if (payload.size == 0) return total;
    if (t.hooks->sink && !t.hooks->sink(payload.data, payload.size)) {
        t.sinkFailed = true;
        return 0;
    }
    if (t.hooks->progress) t.hooks->progress(t.body.Received(), t.body.Announced());
    return total;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const QByteArray line(data, static_cast<qsizetype>(size * count));
    if (auto value = Base64HeaderValue(line, kUpdateSignatureHeader)) t.signature = *value;
    // Shown to the user: a short printable word only.
    static const QRegularExpression plain(QStringLiteral("^[0-9A-Za-z.+~_-]{1,40}$"));
    if (auto value = HeaderValue(line, kUpdateVersionHeader);
        value && plain.match(QString::fromLatin1(*value)).hasMatch())
        t.version = QString::fromLatin1(*value);
    return size * count;
}

// Called about once a second even while nothing moves: a held transfer is let go from here.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.hooks->cancel && t.hooks->cancel->load()) return 1;
    if (t.paused && !(t.hooks->hold && t.hooks->hold->load())) {
        t.paused = false;
        curl_easy_pause(t.handle, CURLPAUSE_CONT);
    }
    return 0;
}

}  // namespace

QString ProgramUpdateUrl(const QString& server) {
    return QStringLiteral("%1://%2/updateprogramm2_Vela_Client.exe").arg(QStringLiteral("https"), server);
}

QString PackageUrl(const QString& server, std::uint32_t tick) {
    return QStringLiteral("%1://%2/updateveladata_%3").arg(QStringLiteral("https"), server).arg(tick);
}

std::uint32_t LengthPrefix(const QByteArray& b) {
    return DecodeLengthPrefix(b.constData(), static_cast<std::size_t>(b.size())).value_or(0);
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
    t.handle = curl.get();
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
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.ConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, request.StallTimeoutMs / 1000));
    const CURLcode code = curl_easy_perform(h);
    result.announced = t.body.Announced();
    result.received = t.body.Received();
    result.signature = t.signature;
    result.version = t.version;
    if (hooks.cancel && hooks.cancel->load()) {
        result.outcome = TDownloadResult::Cancelled;
    } else if (code != CURLE_OK) {
        result.outcome = TDownloadResult::Failed;
        result.error = t.sinkFailed ? QStringLiteral("the download could not be written")
                                    : QString::fromUtf8(error[0] ? error : curl_easy_strerror(code));
    } else if (!t.body.Complete()) {
        result.outcome = TDownloadResult::Short;
    } else {
        result.outcome = TDownloadResult::Complete;
    }
    return result;
}

}  // namespace vela::core
