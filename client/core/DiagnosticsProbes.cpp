/*
 * Reachability probes for a diagnostics view, each returning a TProbeResult. Every probe body runs
 * inside RunProbe, which times it, treats a returned text as success and a thrown QString as the
 * failure text. The raw-socket probes (TCP, XMPP stream opening, SIP OPTIONS over UDP) use Connect
 * and then ReadUntil, both measured against one QElapsedTimer, so time spent connecting shortens
 * the time left for the reply. The FTP login and the external-address lookup go through libcurl
 * after store::SetCurlBasics, and TServerPing sends a query through the store's exchange.
 */
#include "client/core/DiagnosticsProbes.h"
#include "client/store/orm_ExchangeClient.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QUuid>

#include <curl/curl.h>
#include <netdb.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vela::core {

namespace {

// A socket closed on scope exit.
struct Fd {
    // Owns the descriptor. Ownership is handed over by copying fd elsewhere and setting this one
    // to -1, as Connect does.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Time left before the deadline, never negative: with 3000 ms allowed and 3200 ms elapsed it
// returns 0, so the next poll times out at once.
qint64 Remaining(const QElapsedTimer& clock, int timeoutMs) {
    return std::max<qint64>(0, timeoutMs - clock.elapsed());
}

// Connects a socket of the given type to host:port within the time-out; throws a text on failure.
int Connect(const QString& host, int port, int type, const QElapsedTimer& clock, int timeoutMs, Fd& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = type;
    addrinfo* found = nullptr;
    const int rc =
        getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found);
    if (rc != 0)
        throw QStringLiteral("адрес %1 не найден: %2").arg(host, QString::fromUtf8(gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    QString last = QStringLiteral("нет адреса");
    for (addrinfo* a = found; a; a = a->ai_next) {
        Fd s;
        s.fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s.fd < 0) continue;
        // EINPROGRESS is the normal result of a non-blocking TCP connect; a UDP connect succeeds
        // at once, and poll then reports it writable straight away.
        if (::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            last = QString::fromUtf8(std::strerror(errno));
            continue;
        }
        pollfd p{s.fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(Remaining(clock, timeoutMs))) != 1) {
            last = QStringLiteral("нет ответа за %1 мс").arg(timeoutMs);
            continue;
        }
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
            last = QString::fromUtf8(std::strerror(error));
            continue;
        }
        out.fd = s.fd;
        s.fd = -1;
        return out.fd;
    }
    throw QStringLiteral("нет соединения с %1:%2: %3").arg(host).arg(port).arg(last);
}

// Reads until `done` holds for what arrived, the peer closes, or the time runs out.
template <class Done>
QByteArray ReadUntil(int fd, const QElapsedTimer& clock, int timeoutMs, Done done) {
    QByteArray got;
    // The predicate is checked on everything received so far, so a reply split across several
    // reads is still recognised. Each poll waits only for the time remaining on the shared clock.
    while (!done(got)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(Remaining(clock, timeoutMs))) != 1)
            throw QStringLiteral("нет ответа за %1 мс").arg(timeoutMs);
        char buffer[2048];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the peer closed the connection and a negative value means an error; both end
        // the probe.
        if (n <= 0) throw QStringLiteral("соединение закрыто сервером");
        got.append(buffer, n);
    }
    return got;
}

template <class Body>
TProbeResult RunProbe(int timeoutMs, Body body) {
    TProbeResult r;
    QElapsedTimer clock;
    clock.start();
    try {
        r.text = body(clock);
        r.reached = true;
    } catch (const QString& why) {
        r.text = why;
    }
    r.elapsedMs = clock.elapsed();
    if (r.reached) r.text += QStringLiteral(" (%1 мс)").arg(r.elapsedMs);
    (void)timeoutMs;
    return r;
}

// The libcurl write callback. It appends whole chunks only while less than 4096 bytes are held, so
// the total can exceed that by one chunk. It still returns the full size, so libcurl does not
// abort with a write error.
size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<QByteArray*>(user);
    if (out->size() < 4096) out->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

}  // namespace

// Examples: host:5060 gives port 5060; host alone, host:abc or host:70000 give defaultPort. The
// host is the part before the first colon.
void SplitHostPort(const QString& text, int defaultPort, QString& host, int& port) {
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    host = parts.value(0);
    bool ok = false;
    port = parts.size() > 1 ? parts[1].toInt(&ok) : 0;
    if (!ok || port <= 0 || port > 65535) port = defaultPort;
}

// An empty url falls back to the exchange's server URL. A positive timeout replaces both the
// connect and the total timeout, and the request is built once here and reused by every Run.
TServerPing::TServerPing(store::TORMExchange& exchange, const QString& url, int timeoutMs)
    : FUrl(url.isEmpty() ? exchange.ServerURL : url),
      FSettings(exchange.GetSoapSettings()),
      FRequest(exchange.NewQuery(QString(), QStringLiteral("vela_ping"), QString())) {
    if (timeoutMs > 0) FSettings.ConnectTimeoutMs = FSettings.TotalTimeoutMs = timeoutMs;
}

TServerPing::~TServerPing() = default;

TProbeResult TServerPing::Run() {
    // A fresh exchange per run carries the stored URL and settings. A nonzero result code is
    // thrown as the failure text, using the response's description.
    return RunProbe(0, [&](const QElapsedTimer&) {
        store::TORMExchange sender;
        sender.SetServerURL(FUrl);
        sender.SetSoapSettings(FSettings);
        std::unique_ptr<store::TORMResponse> response;
        sender.ExecuteRequest(*FRequest, response);
        if (response->ResultInfo().GetCode() != 0) throw response->ResultInfo().GetDescription();
        return QStringLiteral("сервер ответил");
    });
}

TProbeResult ProbeChatServer(const QString& host, int port, const QString& domain, int timeoutMs) {
    return RunProbe(timeoutMs, [&](const QElapsedTimer& clock) {
        Fd s;
        Connect(host, port, SOCK_STREAM, clock, timeoutMs, s);
        // Opens an XMPP client stream addressed to the domain. The server answers with its own
        // stream header, or with a stream error when it refuses.
        const QByteArray open = "<?xml version='1.0'?><stream:stream to='" + domain.toHtmlEscaped().toUtf8() +
                                "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                                "version='1.0'>";
        // MSG_NOSIGNAL makes a closed peer return an error here instead of raising SIGPIPE.
        if (::send(s.fd, open.constData(), static_cast<size_t>(open.size()), MSG_NOSIGNAL) != open.size())
            throw QStringLiteral("запрос не отправлен");
        const QByteArray reply = ReadUntil(s.fd, clock, timeoutMs, [](const QByteArray& got) {
            return got.contains("<stream:stream") || got.contains("<stream:error");
        });
        if (!reply.contains("<stream:stream")) throw QStringLiteral("сервер отказал в сеансе XMPP");
        return QStringLiteral("сервер XMPP ответил");
    });
}

TProbeResult ProbeSipRegistrar(const QString& host, int port, int timeoutMs) {
    return RunProbe(timeoutMs, [&](const QElapsedTimer& clock) {
        Fd s;
        Connect(host, port, SOCK_DGRAM, clock, timeoutMs, s);
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &size);
        char localHost[NI_MAXHOST] = {}, localPort[NI_MAXSERV] = {};
        getnameinfo(reinterpret_cast<sockaddr*>(&local), size, localHost, sizeof localHost, localPort,
                    sizeof localPort, NI_NUMERICHOST | NI_NUMERICSERV);
        // Sixteen characters of a fresh UUID without braces serve as branch suffix, From tag and
        // Call-ID, unique for each probe.
        const QByteArray tag = QUuid::createUuid().toByteArray(QUuid::Id128).left(16);
        const QByteArray target = host.toUtf8() + ":" + QByteArray::number(port);
        const QByteArray via = QByteArray(localHost) + ":" + localPort;
        const QByteArray request = "OPTIONS sip:" + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + via +
                                   ";branch=z9hG4bK" + tag +
                                   ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:diagnostics@" + via +
                                   ">;tag=" + tag + "\r\nTo: <sip:" + target + ">\r\nCall-ID: " + tag + "@" +
                                   localHost + "\r\nCSeq: 1 OPTIONS\r\nContact: <sip:diagnostics@" + via +
                                   ">\r\nAccept: application/sdp\r\nContent-Length: 0\r\n\r\n";
        if (::send(s.fd, request.constData(), static_cast<size_t>(request.size()), 0) != request.size())
            throw QStringLiteral("запрос не отправлен");
        const QByteArray reply =
            ReadUntil(s.fd, clock, timeoutMs, [](const QByteArray& got) { return got.contains("\r\n"); });
        if (!reply.startsWith("SIP/2.0 ")) throw QStringLiteral("ответ не SIP");
        // Success shows the server's status line, for example SIP/2.0 200 OK.
        return QString::fromUtf8(reply.left(reply.indexOf("\r\n")));
    });
}

TProbeResult ProbeFtp(const QString& host, int port, const QString& user, const QString& password,
                      int timeoutMs) {
    return RunProbe(timeoutMs, [&](const QElapsedTimer&) {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl) throw QStringLiteral("FTP недоступен");
        const QByteArray address = "ftp://" + host.toUtf8() + ":" + QByteArray::number(port) + "/";
        const QByteArray u = user.toUtf8(), p = password.toUtf8();
        QByteArray listing;
        char error[CURL_ERROR_SIZE] = {};
        CURL* h = curl.get();
        store::SetCurlBasics(h, address, "ftp", error);
        curl_easy_setopt(h, CURLOPT_USERNAME, u.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, p.constData());
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);  // sign in and ask the folder, fetch nothing
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &listing);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
        const CURLcode code = curl_easy_perform(h);
        // libcurl's detailed error buffer is preferred; the generic text for the code is used only
        // when that buffer is empty.
        if (code != CURLE_OK) throw QString::fromUtf8(error[0] ? error : curl_easy_strerror(code));
        return QStringLiteral("вход выполнен");
    });
}

TProbeResult ProbeTcp(const QString& host, int port, int timeoutMs) {
    return RunProbe(timeoutMs, [&](const QElapsedTimer& clock) {
        Fd s;
        Connect(host, port, SOCK_STREAM, clock, timeoutMs, s);
        return QStringLiteral("соединение установлено");
    });
}

// Releases the calling thread's OpenSSL thread-local state; meant to be called by a thread that
// ran probes before it ends.
void EndProbeThread() {
    OPENSSL_thread_stop();
}

// Every failure gives "-": no URL, no curl handle, a transfer error (an HTTP status of 400 or
// above, because of FAILONERROR), or a body that is empty or longer than 64 characters after
// trimming.
QString ExternalAddress(const QString& echoUrl, int timeoutMs) {
    if (echoUrl.isEmpty()) return QStringLiteral("-");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return QStringLiteral("-");
    const QByteArray address = echoUrl.toUtf8();
    QByteArray body;
    CURL* h = curl.get();
    store::SetCurlBasics(h, address, "http,https", nullptr);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    if (curl_easy_perform(h) != CURLE_OK) return QStringLiteral("-");
    const QString text = QString::fromUtf8(body).trimmed();
    return text.isEmpty() || text.size() > 64 ? QStringLiteral("-") : text;
}

}  // namespace vela::core
