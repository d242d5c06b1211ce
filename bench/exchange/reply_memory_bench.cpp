// Peak memory of receiving one large reply: the client's resident memory at its highest while a
// reply of about 55 MB is fetched over loopback, read out of its SOAP envelope and loaded as a
// packet, as a ratio to the reply's size — the baseline measured in the same run is the reply held
// once. Three shapes: one large value (an attachment), many small rows, and one large error text
// (a failed result whose description is the whole reply). The server is a child process, so that
// its copy of the reply is not counted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "client/store/SoapEnvelope.h"
#include "client/store/orm_Exchange.h"
#include "client/store/orm_ExchangeClient.h"

using namespace vela::store;

namespace {

constexpr qsizetype kTargetBytes = 55 * 1024 * 1024;

enum class Shape { OneLargeValue, ManyRows, LargeErrorText };

// Base64 text, as an attachment travels, to about kTargetBytes.
void AppendLargeValue(QString& packet) {
    const QString line =
        QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5");
    while (packet.size() < kTargetBytes - 4096)
        packet += line;
}

// The packet text of one shape, about kTargetBytes once in the envelope.
QString BuildPacket(Shape shape) {
    if (shape == Shape::LargeErrorText) {
        QString packet = QStringLiteral(
            "<?xml version=\"1.0\"?><response command=\"get_attach\" id=\"1\" "
            "session_id=\"\"><resultinfo><code>5</code><description>");
        AppendLargeValue(packet);
        return packet + QStringLiteral("</description></resultinfo></response>");
    }
    QString packet = QStringLiteral(
        "<?xml version=\"1.0\"?><response command=\"get_attach\" id=\"1\" "
        "session_id=\"\"><resultinfo><code>0</code><description>OK"
        "</description></resultinfo><references name=\"attach\">");
    if (shape == Shape::OneLargeValue) {
        // Base64 text, as an attachment travels; the markup of the value is escaped once.
        packet += QStringLiteral("<row><field>report.zip</field><field>");
        AppendLargeValue(packet);
        packet += QStringLiteral("</field></row>");
    } else {
        // Escaped markup and Cyrillic text take about twice their characters in the envelope's bytes.
        for (int n = 0; packet.size() < kTargetBytes / 2; ++n)
            packet += QStringLiteral(
                          "<row><field name=\"ID\">00000000-0000-0000-0000-%1</field>"
                          "<field name=\"Subject\">Новость номер %1</field>"
                          "<field name=\"Text\">Текст новости со строкой &amp; прочим</field></row>")
                          .arg(n, 12, 10, QLatin1Char('0'));
    }
    packet += QStringLiteral("</references></response>");
    return packet;
}

// Serves one POST on the listening socket with the reply of the shape, then ends.
[[noreturn]] void Serve(int listener, Shape shape) {
    const QByteArray body = soap::BuildOrmRequestReply(true, BuildPacket(shape));
    const int fd = ::accept(listener, nullptr, nullptr);
    QByteArray request;
    char chunk[65536];
    while (fd >= 0) {
        const qsizetype headerEnd = request.indexOf("\r\n\r\n");
        if (headerEnd >= 0) {
            const qsizetype at = request.toLower().indexOf("content-length:");
            const qsizetype lineEnd = request.indexOf("\r\n", at);
            const qsizetype length =
                at < 0 ? 0 : request.mid(at + 15, lineEnd - at - 15).trimmed().toLongLong();
            if (request.size() >= headerEnd + 4 + length) break;
        }
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        request.append(chunk, got);
    }
    const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (qsizetype done = 0; fd >= 0 && done < reply.size();) {
        const ssize_t n = ::send(fd, reply.constData() + done, size_t(reply.size() - done), MSG_NOSIGNAL);
        if (n <= 0) break;
        done += n;
    }
    ::_exit(0);
}

// A value of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long StatusKb(const char* name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(std::string(name) + ":", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// Lets the high-water mark start again from the present resident size.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

struct Measurement {
    qint64 replyBytes = 0;
    long peakExtraKb = -1;
    bool loaded = false;
};

Measurement Measure(Shape shape) {
    Measurement m;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
        return m;
    const pid_t server = ::fork();
    if (server == 0) Serve(listener, shape);
    ::close(listener);
    if (server < 0) return m;

    TORMExchange exchange;
    exchange.SetServerURL(QStringLiteral("http://127.0.0.1:%1/soap/IORMExchange").arg(ntohs(addr.sin_port)));
    TORMRequest request;
    request.SetCommand(QStringLiteral("get_attach"));
    std::unique_ptr<TORMResponse> response;
    const long before = StatusKb("VmRSS");
    if (ResetPeak() && before > 0) {
        exchange.ExecuteRequest(request, response);
        m.peakExtraKb = StatusKb("VmHWM") - before;
    }
    int status = 0;
    ::waitpid(server, &status, 0);
    if (shape == Shape::LargeErrorText) {
        // The failure reaches the user and the log as a text of its own size, never the whole reply.
        m.loaded = response && response->ResultInfo().GetCode() == 5;
        m.replyBytes = soap::BuildOrmRequestReply(true, BuildPacket(shape)).size();
    } else if (response && response->ResultInfo().GetCode() == 0) {
        const QList<TPacketNode> sections = response->DataSections(QStringLiteral("references"));
        m.loaded = !sections.isEmpty() && !sections.front().firstChildElement(QStringLiteral("row")).isNull();
        m.replyBytes = soap::BuildOrmRequestReply(true, response->XML()).size();
    } else if (response) {
        std::fprintf(stderr, "reply_memory: %s\n", response->ResultInfo().FailureText().toUtf8().constData());
    }
    return m;
}

}  // namespace

int main() {
    bool measured = true;
    const std::pair<Shape, const char*> shapes[] = {{Shape::OneLargeValue, "one_large_value"},
                                                    {Shape::ManyRows, "many_rows"},
                                                    {Shape::LargeErrorText, "large_error_text"}};
    for (const auto& [kind, shape] : shapes) {
        const Measurement m = Measure(kind);
        if (!m.loaded || m.peakExtraKb < 0 || m.replyBytes <= 0) {
            std::printf("reply_memory %s: cannot measure (reply not loaded or /proc not readable)\n", shape);
            measured = false;
            continue;
        }
        const double replyMb = double(m.replyBytes) / (1024 * 1024);
        const double peakMb = double(m.peakExtraKb) / 1024;
        std::printf(
            "reply_memory %s: reply %.1f MB, peak resident growth %.1f MB, ratio to the reply %.2f "
            "(aim: about 3)\n",
            shape, replyMb, peakMb, peakMb / replyMb);
    }
    return measured ? 0 : 1;
}
