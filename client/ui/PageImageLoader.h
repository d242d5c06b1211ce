// TPageImageLoader: the pictures of the service's HTML pages. Only pictures from the service's own
// origin are loaded, one at a time on a worker thread, decoded there, size-limited, and kept for the
// view; every other address is refused without a connection.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vela::ui {

// The largest picture decoded, per side; a larger one is refused.
inline constexpr int kMaxPageImageSide = 4096;

class TPageImageLoader : public QObject {
    Q_OBJECT
public:
    explicit TPageImageLoader(QObject* parent = nullptr);
    ~TPageImageLoader() override;

    // The exchange's "host:port" and the extra CA file its downloads are verified with.
    void SetOrigin(const QString& server, const QString& extraCAFile);

    enum TAnswer { Refused, Pending, Ready, Failed };
    // What is known of the picture at `address`; a permitted one not yet loaded is queued.
    TAnswer Image(const QUrl& address, QImage* image);

    // The addresses that were downloaded (for the log and the tests).
    QStringList Fetched() const { return FFetched; }

signals:
    // A picture was loaded (or failed): the view lays its text out again.
    void Arrived(const QUrl& url, bool loaded);

private:
    void Run();
    void Deliver(const QUrl& url, const QImage& image, const QString& error);

    QString FServer;
    QString FCAFile;
    QHash<QUrl, QImage> FCache;
    qint64 FCacheBytes = 0;
    QHash<QUrl, QDateTime> FFailed;  // when it failed: asked again only after a while
    QSet<QUrl> FPending;
    QStringList FFetched;

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::pair<QUrl, QString>> FQueue;  // address and CA file
    std::atomic_bool FStop{false};
    std::thread FWorker;
};

}  // namespace vela::ui
