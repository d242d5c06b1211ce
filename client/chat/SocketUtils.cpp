// Helpers of the chat socket layer.
#include "client/chat/SocketUtils.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>

#include <cstring>

namespace vela::chat {

QByteArray EncodeBase64(const QByteArray& data) {
    return data.toBase64();
}

QByteArray DecodeBase64(const QByteArray& text) {
    if (text.size() % 4 != 0) return {};
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

QString WSockAddrToIp(uint32_t address) {
    in_addr addr{};
    addr.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr, text, sizeof text);
    return QString::fromLatin1(text);
}

QByteArray GetHTTPStatus(const QByteArray& header) {
    int lineEnd = header.indexOf('\n');
    QByteArray line = lineEnd < 0 ? header : header.left(lineEnd);
    if (line.endsWith('\r')) line.chop(1);
    const int space = line.indexOf(' ');
    return space < 0 ? QByteArray() : line.mid(space + 1);
}

bool WaitForRead(int handle, int64_t timeoutMicroseconds) {
    pollfd p{handle, POLLIN, 0};
    const int ms = static_cast<int>((timeoutMicroseconds + 999) / 1000);
    return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

QByteArray PacketToSring(const QByteArray& bytes) {
    QByteArray text;
    text.reserve(bytes.size());
    for (char c : bytes)
        if (c != '\0') text.append(c);
    return text;
}

QByteArray PacketToHex(const QByteArray& bytes) {
    return bytes.toHex().toUpper();
}

void SetCurrentThreadName(const char* name) {
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    ::pthread_setname_np(::pthread_self(), shortName);
}

}  // namespace vela::chat
