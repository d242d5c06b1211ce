// Chat TCP socket layer: one IPv4 connection per object, served by its own worker thread. The worker
// connects, reads and drains the send queue; each event runs on the main thread while the worker waits.
#pragma once

#include "client/chat/NetBuffer.h"
#include "client/chat/TlsSession.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vela::chat {

enum TProxyType { P_NONE = 0, P_HTTPS = 1, P_HTTP = 2 };
enum TErrorType { ERR_SOCKET = 0, ERR_PROTOCOL = 1 };

inline constexpr uint32_t kInvalidAddress = 0xFFFFFFFFu;

class TCustomSocket : public std::enable_shared_from_this<TCustomSocket> {
public:
    TCustomSocket();
    virtual ~TCustomSocket();
    TCustomSocket(const TCustomSocket&) = delete;
    TCustomSocket& operator=(const TCustomSocket&) = delete;

    // Starts connecting to FHost:FPort; nothing while already working.
    void Connect();
    // As Connect, on a handle that is already connected.
    void StartWork(int handle);
    // Queues bytes (at most 65,535 per call) for the worker; returns at once.
    void SendData(const char* data, int length);
    void SendStr(const QByteArray& text) { SendData(text.constData(), static_cast<int>(text.size())); }
    // Asks the worker to stop and closes the connection.
    void FreeSocket();
    // Waits at most the time given for the worker to have written out everything queued; true when it has.
    bool WaitUntilSent(int timeoutMs);
    // Once stopped, the worker ends the connection the orderly way: no more writing (FIN), then what the
    // peer still sends is read and dropped until it closes too, for at most kDrainOnCloseMs. Closing with
    // unread input would reset the connection, and the peer could lose what we sent last (our stream end).
    void DrainOnClose() { FDrainOnClose = true; }
    static constexpr int kDrainOnCloseMs = 1000;
    // Asks the worker to run a TLS handshake before it reads again: the server's certificate must chain
    // to the system's store or the extra CA file and name the host. OnTlsReady follows, or OnError.
    // Everything read and sent afterwards goes through TLS. Call from an event handler.
    void StartTls(const QByteArray& host, const QString& extraCAFile);
    bool TlsActive() const { return FTlsActive.load(); }
    // The channel-binding data of the TLS connection (empty before OnTlsReady).
    TChannelBindings ChannelBindings() const;
    // The TLS version and cipher ("TLSv1.3 TLS_AES_256_GCM_SHA384"; empty before OnTlsReady).
    QString TlsDescription() const;
    int GetSocket() const { return FSocket.load(); }
    // Blocks until the worker thread has ended. Call after FreeSocket, never from an event handler.
    void WaitForWorker();

    // Dotted IPv4 text, else the first address of a name lookup, else kInvalidAddress (network order).
    static uint32_t Resolve(const QByteArray& host);

    bool Connected() const { return FConnected.load(); }
    bool Working() const { return FWorking.load(); }
    int LastError() const { return FLastError; }
    QString LastErrMsg() const { return FLastErrMsg; }

    QByteArray FHost;    // host name or dotted address to connect to
    uint16_t FPort = 0;  // TCP port
    // Unexpected failure inside the worker (sender, message); delivered on the main thread.
    std::function<void(TCustomSocket*, const QString&)> FOnSocketThreadException;

protected:
    // Event hooks, run on the main thread. OnDisconnect and OnError free the socket here.
    virtual void OnConnect() {}
    virtual void OnDisconnect() { FreeSocket(); }
    virtual void OnError() { FreeSocket(); }
    virtual void OnReceive() {}
    virtual void OnDataSent() {}
    virtual void OnTlsReady() {}

    void SetError(int number, const QString& message);
    bool StopRequested() const { return FStopRequested.load(); }

    QByteArray Buffer;  // bytes of the last read, valid during OnReceive
    int BufLen = 0;
    int FLastError = 0;
    QString FLastErrMsg;

private:
    void Start(int handle, bool doConnect);
    void Execute(std::shared_ptr<TCustomSocket> self);
    bool ConnectHandle(int fd);
    void ProcessBuffer(int fd);
    bool Synchronize(const std::function<void()>& fn);
    void Wake();
    bool RunTlsHandshake(int fd);
    void DrainUntilPeerCloses(int fd);
    ssize_t ReadSome(int fd, char* data, size_t length);
    ssize_t WriteSome(int fd, const char* data, size_t length);

    std::atomic<int> FSocket{-1};
    uint32_t FIp = kInvalidAddress;
    bool FDoConnect = true;
    std::atomic<bool> FWorking{false};
    std::atomic<bool> FConnected{false};
    TNetBuffer FBuffer;
    std::atomic<bool> FDataSentEvent{false};
    std::atomic<bool> FStopRequested{false};
    std::atomic<bool> FDrainOnClose{false};
    int FWakeFd = -1;  // eventfd that interrupts the worker's wait (new data, stop)
    int FWorkerFd = -1;
    std::thread FThread;
    std::mutex FEndLock;
    std::condition_variable FEndSignal;
    bool FWorkerRunning = false;
    // TLS: requested by the owner, run and then used by the worker alone.
    std::atomic<bool> FTlsRequested{false};
    std::atomic<bool> FTlsActive{false};
    QByteArray FTlsHost;
    QString FTlsCAFile;
    std::unique_ptr<TTlsSession> FTls;
    mutable std::mutex FBindingsLock;
    TChannelBindings FBindings;  // written by the worker after the handshake
    QString FTlsDescription;     // likewise
};

// A socket that may sit behind a proxy: the destination, the proxy credentials and the gate that holds
// received data back until the proxy step is over.
class TProxySocket : public TCustomSocket {
public:
    QByteArray FDestHost;
    uint32_t FDestIp = kInvalidAddress;
    uint16_t FDestPort = 0;
    QString FProxyUser;
    QString FProxyPass;
    bool FProxyAuth = false;
    std::atomic<bool> FProxyReady{false};
    bool FProxyResolve = true;  // the tunnel request names the destination by host name
};

// The socket with callbacks to its owner; used as is for a direct connection.
class TEventSocket : public TProxySocket {
public:
    std::function<void(TEventSocket*)> FOnConnect;
    std::function<void(TEventSocket*, TErrorType, const QString&)> FOnError;
    std::function<void(TEventSocket*)> FOnDisconnect;
    std::function<void(TEventSocket*)> FOnConnectError;  // declared, never raised
    std::function<void(TEventSocket*, const QByteArray&, int)> FOnReceive;
    std::function<void(TEventSocket*)> FOnDataSent;
    std::function<void(TEventSocket*)> FOnTlsReady;

    // Drops every callback and stops: the socket ends by itself and tells its owner nothing more.
    void Discard();

protected:
    void OnConnect() override;
    void OnDisconnect() override;
    void OnError() override;
    void OnReceive() override;
    void OnDataSent() override;
    void OnTlsReady() override;
    void PassOn(const QByteArray& data);
};

}  // namespace vela::chat
