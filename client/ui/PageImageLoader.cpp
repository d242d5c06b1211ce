// The pictures of the service's pages.
#include "client/ui/PageImageLoader.h"

#include <QBuffer>
#include <QImageReader>

#include "client/core/PageImageDownload.h"
#include "common/BaseLog.h"
#include "common/PostQueued.h"

namespace vela::ui {

namespace {

// Decoded pictures kept per view; beyond this the cache starts afresh.
constexpr qint64 kMaxCacheBytes = 64 * 1024 * 1024;
// A picture that failed is asked for again no sooner than this.
constexpr qint64 kRetryAfterSecs = 60;

// The header's dimensions are checked before decoding, so an oversized picture is never expanded
// in memory. When the format reports no size, the read goes ahead and only a failed read sets the
// error.
QImage Decode(const QByteArray& bytes, QString* error) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxPageImageSide || size.height() > kMaxPageImageSide)) {
        *error = QStringLiteral("the picture is larger than %1 pixels a side").arg(kMaxPageImageSide);
        return {};
    }
    QImage image = reader.read();
    if (image.isNull()) *error = QStringLiteral("not a picture: ") + reader.errorString();
    return image;
}

}  // namespace

TPageImageLoader::TPageImageLoader(QObject* parent) : QObject(parent) {}

// Stop is set and the queue emptied under the lock, so the worker, once woken, leaves instead of
// taking another job. The join then waits for any download already running.
TPageImageLoader::~TPageImageLoader() {
    {
        std::lock_guard guard(FLock);
        FStop = true;
        FQueue.clear();
    }
    FWake.notify_all();
    if (FWorker.joinable()) FWorker.join();
}

// Cached pictures and failure times belong to one origin and CA file, so a change of either drops
// them. A call with both unchanged keeps them.
void TPageImageLoader::SetOrigin(const QString& server, const QString& extraCAFile) {
    if (server != FServer || extraCAFile != FCAFile) {
        FCache.clear();
        FCacheBytes = 0;
        FFailed.clear();
    }
    FServer = server;
    FCAFile = extraCAFile;
}

// The checks run in order: refused by origin, cached, already queued, then failed less than
// kRetryAfterSecs ago. Only after these is the address queued. A failure 30 seconds old answers
// Failed; one 61 seconds old is forgotten and the picture is asked for again.
TPageImageLoader::TAnswer TPageImageLoader::Image(const QUrl& address, QImage* image) {
    const QUrl url = core::OwnHostImageUrl(address, FServer);
    if (url.isEmpty()) return Refused;
    if (auto found = FCache.constFind(url); found != FCache.constEnd()) {
        *image = *found;
        return Ready;
    }
    if (FPending.contains(url)) return Pending;
    if (auto failed = FFailed.constFind(url); failed != FFailed.constEnd()) {
        if (failed->secsTo(QDateTime::currentDateTimeUtc()) < kRetryAfterSecs) return Failed;
        FFailed.remove(url);
    }
    FPending.insert(url);
    {
        std::lock_guard guard(FLock);
        FQueue.emplace_back(url, FCAFile);
    }
    // The worker starts with the first queued address and then stays for the object's life.
    if (!FWorker.joinable()) FWorker = std::thread([this] { Run(); });
    FWake.notify_one();
    return Pending;
}

// Jobs are taken one at a time. The download and decode run outside the lock, so Image can keep
// queuing meanwhile.
void TPageImageLoader::Run() {
    for (;;) {
        std::pair<QUrl, QString> job;
        {
            std::unique_lock lock(FLock);
            FWake.wait(lock, [this] { return FStop || !FQueue.empty(); });
            if (FStop) return;
            job = FQueue.front();
            FQueue.pop_front();
        }
        QImage image;
        QString error;
        try {
            const core::TPageImageResult result = core::DownloadPageImage(job.first, job.second, FStop);
            error = result.Error;
            if (error.isEmpty()) image = Decode(result.Bytes, &error);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // After a stop nothing is posted, so no delivery is queued for an object being destroyed.
        if (FStop) return;
        // The object outlives this thread (its destructor joins it), so the queued call is safe.
        vela::PostQueued(this, [this, url = job.first, image, error] { Deliver(url, image, error); });
    }
}

// The pending mark is cleared on success and on failure alike, so a later Image call finds either
// the cache entry or the failure time.
void TPageImageLoader::Deliver(const QUrl& url, const QImage& image, const QString& error) {
    FPending.remove(url);
    if (!error.isEmpty()) {
        FFailed.insert(url, QDateTime::currentDateTimeUtc());
        vela::_Log(QStringLiteral("Картинка страницы не загружена"),
                   QStringLiteral("URL=%1, %2").arg(url.toString(QUrl::RemoveQuery), error));
        emit Arrived(url, false);
        return;
    }
    // The cache is emptied rather than trimmed. With 60 MiB held, an 8 MiB picture clears it, and
    // it restarts holding just those 8 MiB.
    if (FCacheBytes + image.sizeInBytes() > kMaxCacheBytes) {
        FCache.clear();
        FCacheBytes = 0;
    }
    FCache.insert(url, image);
    FCacheBytes += image.sizeInBytes();
    FFetched << url.toString();
    emit Arrived(url, true);
}

}  // namespace vela::ui
