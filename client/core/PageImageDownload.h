// Pictures of the service's HTML pages (news articles): which addresses may be loaded at all — only
// the service's own origin, the scheme, host and port the exchange is reached at — and the download
// of one picture over verified HTTPS with a size limit.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>

namespace vela::core {

// The largest picture a page may load; a longer one is refused.
inline constexpr qint64 kMaxPageImageBytes = 2 * 1024 * 1024;

// The address a page's picture is loaded from, or an empty URL when it may not be loaded: `server`
// is the exchange's "host:port"; a relative address is taken from the service's root.
QUrl OwnHostImageUrl(const QUrl& address, const QString& server);

struct TPageImageResult {
    QByteArray Bytes;  // the body as received (empty on failure)
    QString Error;
};

// Downloads one picture; `stop` aborts it. Redirects are not followed (they could lead elsewhere).
TPageImageResult DownloadPageImage(const QUrl& url, const QString& extraCAFile, const std::atomic_bool& stop,
                                   qint64 maxBytes = kMaxPageImageBytes);

}  // namespace vela::core
