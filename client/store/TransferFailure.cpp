// TransferFailure: curl's result codes grouped by what the user can do about them.
#include "client/store/TransferFailure.h"

#include <QUrl>

namespace vela::store {

namespace {

// Appended after texts whose cause the user cannot fix alone. It starts with a space so it runs on
// directly after the first sentence.
const char kRetryLater[] = " Повторите попытку позже; если ошибка повторится, сообщите в службу поддержки.";

}  // namespace

// Failures to reach the server share one text that points at the network and the configured
// address: name lookup, connect, send, receive and an empty reply. Certificate failures get their
// own text. A failed TLS handshake, a timeout and every other code get a short text followed by
// kRetryLater.
QString TransferFailureText(CURLcode rc, const QString& server) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return QStringLiteral(
                       "Нет связи с сервером %1. Проверьте подключение к интернету и адрес "
                       "сервера в настройках программы, затем повторите попытку.")
                .arg(server);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return QStringLiteral(
                       "Сертификат сервера %1 не прошёл проверку: соединение не защищено, данные "
                       "не отправлены. Проверьте адрес сервера в настройках и дату и время "
                       "компьютера; если всё верно, сообщите в службу поддержки.")
                .arg(server);
        case CURLE_SSL_CONNECT_ERROR:
            return QStringLiteral("Не удалось установить защищённое соединение с сервером %1.").arg(server) +
                   QString::fromUtf8(kRetryLater);
        case CURLE_OPERATION_TIMEDOUT:
            return QStringLiteral("Сервер %1 не отвечает.").arg(server) + QString::fromUtf8(kRetryLater);
        default:
            return QStringLiteral("Обмен с сервером %1 не удался.").arg(server) +
                   QString::fromUtf8(kRetryLater);
    }
}

QString HttpStatusText(long status, const QString& server) {
    return QStringLiteral("Сервер %1 ответил ошибкой HTTP %2.").arg(server).arg(status) +
           QString::fromUtf8(kRetryLater);
}

QString ServerOfUrl(const QString& url) {
    const QUrl parsed(url);
    if (parsed.host().isEmpty()) return url;
    return parsed.port() > 0 ? parsed.host() + QLatin1Char(':') + QString::number(parsed.port())
                             : parsed.host();
}

}  // namespace vela::store
