// Helpers of the chat socket layer: Base64, HTTP status lines, readiness waits and byte dumps.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace vela::chat {

// Standard alphabet with "=" padding.
QByteArray EncodeBase64(const QByteArray& data);
// Empty when the length is not a multiple of four or a character is outside the alphabet.
QByteArray DecodeBase64(const QByteArray& text);

// IPv4 address in network byte order to dotted text.
QString WSockAddrToIp(uint32_t address);
// Everything after the first space of the first line of an HTTP reply header, to the end of that line.
QByteArray GetHTTPStatus(const QByteArray& header);
// True when the handle becomes readable within the time-out (microseconds).
bool WaitForRead(int handle, int64_t timeoutMicroseconds);
// Received bytes as text, one character per byte, NUL bytes dropped.
QByteArray PacketToSring(const QByteArray& bytes);
// Two upper-case hexadecimal digits per byte.
QByteArray PacketToHex(const QByteArray& bytes);
// Names the calling thread for debuggers (cut to the 15 characters Linux keeps).
void SetCurrentThreadName(const char* name);

}  // namespace vela::chat
