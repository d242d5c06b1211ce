// HTTP proxy exchanges of the chat socket: the CONNECT request and the two reply readers (tunnel reply
// header; first reply read as a response with a body). No I/O: bytes in, verdict out.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace vela::chat {

// The tunnel request for host:port, with Basic proxy credentials when auth is set. CR and LF are
// removed from the host so that it cannot add header lines.
QByteArray BuildTunnelRequest(const QByteArray& destHost, uint16_t destPort, bool auth, const QString& user,
                              const QString& password);

enum class TProxyVerdict { Incomplete, Ready, Failed };

// Reads a proxy's reply header to CONNECT (FBuf of 8,192 bytes). Any 2xx status opens the tunnel.
class TTunnelReply {
public:
    static constexpr int BufSize = 8192;
    TProxyVerdict Feed(const QByteArray& bytes);
    void Reset();
    QByteArray Rest;   // bytes of the last read that followed the header (once Ready)
    QString ErrorMsg;  // once Failed

private:
    QByteArray FBuf;
    bool FDone = false;
};

// Reads the first reply as an HTTP response "200 OK" with a body (FBuf of 65,536 bytes).
class TResponseBody {
public:
    static constexpr int BufSize = 65536;
    TProxyVerdict Feed(const QByteArray& bytes);
    void Reset();
    QByteArray Body;   // once Ready
    QString ErrorMsg;  // once Failed

private:
    QByteArray FBuf;
    uint32_t FLen = 0;      // announced body length
    bool FHaveLen = false;  // the header has been read
    bool FDone = false;
};

inline const char* const kHttpBadStatus = "HTTP вернул неверный статус: ";
inline const char* const kHttpOverflow = "Переполнение буффера HTTP";

}  // namespace vela::chat
