// Chat TCP socket layer: worker thread, send queue and the main-thread hand-off of every event.
#include "client/chat/CustomSocket.h"

#include "client/chat/SocketUtils.h"
#include "common/BaseLog.h"
#include "common/PostQueued.h"
#include "common/ThreadSignalStack.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>

namespace vela::chat {
namespace {

constexpr int kReadSize = 131070;
constexpr int kSendBatch = 256 * 1024;  // queued blocks that leave together in one send

// Stanzas go out at once instead of waiting for the peer's delayed ACK, and a peer that vanished without
// a word is noticed by the kernel too: probes after 15 s idle, every 5 s, given up after 3; unacknowledged
// data is given up after 30 s.
void TuneSocket(int fd) {
    const int one = 1, idle = 15, interval = 5, count = 3;
    const unsigned userTimeoutMs = 30000;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

// One event handed to the main thread; the worker waits until it has run or the socket is stopped.
struct SyncCall {
    enum State { Pending, Running, Done, Cancelled };
    std::mutex Lock;
    std::condition_variable Signal;
    State Now = Pending;
};

bool IsPeerGone(int error) {
    return error == ECONNRESET || error == ECONNABORTED || error == EPIPE;
}

}  // namespace

TCustomSocket::TCustomSocket() {
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FDataSentEvent = true;
}

TCustomSocket::~TCustomSocket() {
    FreeSocket();
    if (FThread.joinable()) {
        if (FThread.get_id() == std::this_thread::get_id())
            FThread.detach();
        else
            FThread.join();
    }
    FBuffer.Enter();
    FBuffer.Clear();
    FBuffer.Leave();
    if (FWakeFd >= 0) ::close(FWakeFd);
}

void TCustomSocket::Connect() {
    Start(-1, true);
}

void TCustomSocket::StartWork(int handle) {
    Start(handle, false);
}

void TCustomSocket::Start(int handle, bool doConnect) {
    if (FWorking) return;
    if (FThread.joinable()) {  // an earlier run of this object: it has been told to stop
        WaitForWorker();
    }
    FWorking = true;
    FDoConnect = doConnect;
    FConnected = false;
    FStopRequested = false;
    int fd = handle;
    if (doConnect) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            SetError(errno, QStringLiteral("Невозможно создать сокет"));
            OnError();
            return;
        }
    }
    TuneSocket(fd);
    FSocket = fd;
    FWorkerFd = fd;
    {
        std::lock_guard<std::mutex> lock(FEndLock);
        FWorkerRunning = true;
    }
    FThread = std::thread(&TCustomSocket::Execute, this, shared_from_this());
}

void TCustomSocket::SendData(const char* data, int length) {
    if (length <= 0) return;
    FBuffer.Enter();
    FBuffer.AddPacket(data, length);
    FDataSentEvent = false;
    FBuffer.Leave();
    Wake();
}

bool TCustomSocket::WaitUntilSent(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        FBuffer.Enter();
        const bool empty = FBuffer.IsEmpty() || FBuffer.GetLength() == 0;
        FBuffer.Leave();
        if (empty) return true;
        if (!Connected() || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TCustomSocket::FreeSocket() {
    FStopRequested = true;
    FWorking = false;
    FConnected = false;
    {
        // Under the end lock: a running worker owns the handle and closes it when it ends.
        std::lock_guard<std::mutex> lock(FEndLock);
        const int fd = FSocket.exchange(-1);
        if (fd >= 0) {
            if (FWorkerRunning) {
                if (!FDrainOnClose) ::shutdown(fd, SHUT_RDWR);  // draining: the worker ends it itself
            } else {
                ::close(fd);
            }
        }
    }
    Wake();
}

void TCustomSocket::StartTls(const QByteArray& host, const QString& extraCAFile) {
    FTlsHost = host;
    FTlsCAFile = extraCAFile;
    FTlsRequested = true;
    Wake();
}

bool TCustomSocket::RunTlsHandshake(int fd) {
    FTlsRequested = false;
    auto session = std::make_unique<TTlsSession>();
    QString error;
    if (!session->Handshake(fd, FTlsHost, FTlsCAFile, &error)) {
        if (StopRequested()) return false;
        SetError(0, QStringLiteral("TLS: ") + error);
        Synchronize([this] { OnError(); });
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(FBindingsLock);
        FBindings = session->ChannelBindings();
        FTlsDescription = session->Description();
    }
    FTls = std::move(session);
    FTlsActive = true;
    Synchronize([this] { OnTlsReady(); });
    return true;
}

TChannelBindings TCustomSocket::ChannelBindings() const {
    std::lock_guard<std::mutex> lock(FBindingsLock);
    return FBindings;
}

QString TCustomSocket::TlsDescription() const {
    std::lock_guard<std::mutex> lock(FBindingsLock);
    return FTlsDescription;
}

ssize_t TCustomSocket::ReadSome(int fd, char* data, size_t length) {
    if (FTls) return FTls->Read(data, length);
    return ::recv(fd, data, length, 0);
}

ssize_t TCustomSocket::WriteSome(int fd, const char* data, size_t length) {
    if (FTls) return FTls->Write(data, length);
    return ::send(fd, data, length, MSG_NOSIGNAL);
}

void TCustomSocket::WaitForWorker() {
    {
        std::unique_lock<std::mutex> lock(FEndLock);
        FEndSignal.wait(lock, [this] { return !FWorkerRunning; });
    }
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

uint32_t TCustomSocket::Resolve(const QByteArray& host) {
    in_addr addr{};
    if (::inet_aton(host.constData(), &addr) != 0) return addr.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || !found) return kInvalidAddress;
    const uint32_t ip = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return ip;
}

void TCustomSocket::SetError(int number, const QString& message) {
    FLastError = number;
    FLastErrMsg = message;
}

void TCustomSocket::Wake() {
    if (FWakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(FWakeFd, &one, sizeof one);
}

bool TCustomSocket::Synchronize(const std::function<void()>& fn) {
    if (StopRequested()) return false;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        fn();
        return true;
    }
    auto call = std::make_shared<SyncCall>();
    auto self = shared_from_this();
    vela::PostQueued(app, [call, self, fn] {
        {
            std::lock_guard<std::mutex> lock(call->Lock);
            if (call->Now == SyncCall::Cancelled) return;
            call->Now = SyncCall::Running;
        }
        if (!self->StopRequested()) {
            try {
                fn();
            } catch (const std::exception& e) {
                WriteLog(QStringLiteral("Socket"), QString::fromUtf8(e.what()));
            } catch (...) {
                WriteLog(QStringLiteral("Socket"), QStringLiteral("unknown exception in a socket event"));
            }
        }
        {
            std::lock_guard<std::mutex> lock(call->Lock);
            call->Now = SyncCall::Done;
        }
        call->Signal.notify_all();
    });
    std::unique_lock<std::mutex> lock(call->Lock);
    for (;;) {
        if (call->Now == SyncCall::Done) return true;
        if (call->Now == SyncCall::Pending && StopRequested()) {
            call->Now = SyncCall::Cancelled;
            return false;
        }
        call->Signal.wait_for(lock, std::chrono::milliseconds(20));
    }
}

bool TCustomSocket::ConnectHandle(int fd) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = FIp;
    addr.sin_port = htons(FPort);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int error = rc == 0 ? 0 : errno;
    if (rc != 0 && error == EINPROGRESS) {
        for (;;) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {FWakeFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents) {
                uint64_t count;
                [[maybe_unused]] auto n = ::read(FWakeFd, &count, sizeof count);
            }
            if (StopRequested()) return false;
            if (fds[0].revents) break;
        }
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    }
    ::fcntl(fd, F_SETFL, flags);
    if (error != 0) {
        FLastError = error;
        return false;
    }
    return true;
}

void TCustomSocket::ProcessBuffer(int fd) {
    for (;;) {
        if (StopRequested()) return;
        FBuffer.Enter();
        while (!FBuffer.IsEmpty() && FBuffer.GetPacket().isEmpty())
            FBuffer.DelPacket();
        const QByteArray chunk = FBuffer.PeekUnsent(kSendBatch);
        FBuffer.Leave();
        if (chunk.isEmpty()) break;
        qsizetype sent = 0;
        while (sent < chunk.size()) {
            const ssize_t n =
                WriteSome(fd, chunk.constData() + sent, static_cast<size_t>(chunk.size() - sent));
            if ((n < 0 && errno == EINTR) || n == -2) continue;
            if (n < 0) {
                const int error = errno;
                if (StopRequested()) return;
                if (IsPeerGone(error)) {
                    Synchronize([this] { OnDisconnect(); });
                } else {
                    SetError(error, QStringLiteral("Невозможно отослать информацию по сокету"));
                    Synchronize([this] { OnError(); });
                }
                return;
            }
            sent += n;
        }
        FBuffer.Enter();
        FBuffer.Consume(sent);
        FBuffer.Leave();
    }
    FBuffer.Enter();
    const bool raise = FBuffer.IsEmpty() && !FDataSentEvent;
    if (raise) FDataSentEvent = true;
    FBuffer.Leave();
    if (raise) Synchronize([this] { OnDataSent(); });
}

void TCustomSocket::DrainUntilPeerCloses(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainOnCloseMs);
    // What is still queued goes first (the worker may have stopped while waiting to hand in a read).
    for (;;) {
        FBuffer.Enter();
        while (!FBuffer.IsEmpty() && FBuffer.GetPacket().isEmpty())
            FBuffer.DelPacket();
        const QByteArray chunk = FBuffer.PeekUnsent(kSendBatch);
        FBuffer.Leave();
        if (chunk.isEmpty() || std::chrono::steady_clock::now() >= deadline) break;
        const ssize_t n = WriteSome(fd, chunk.constData(), static_cast<size_t>(chunk.size()));
        if ((n < 0 && errno == EINTR) || n == -2) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
            continue;
        }
        if (n <= 0) return;
        FBuffer.Enter();
        FBuffer.Consume(n);
        FBuffer.Leave();
    }
    ::shutdown(fd, SHUT_WR);
    char sink[16384];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the peer closed (or the link failed): nothing more to wait for
    }
}

void TCustomSocket::Execute(std::shared_ptr<TCustomSocket> self) {
    PrepareThreadSignalStack();
    SetCurrentThreadName("Custom Socket execute");
    // TLS writes through OpenSSL's own socket calls, without MSG_NOSIGNAL: a peer that is gone must be an
    // EPIPE for this thread, never a SIGPIPE that ends the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const int fd = FWorkerFd;
    try {
        bool ready = !StopRequested();
        if (ready && FDoConnect) {
            FIp = Resolve(FHost);
            if (FIp == kInvalidAddress) {
                SetError(0, QStringLiteral("Невозможно получить IP хоста"));
                Synchronize([this] { OnError(); });
                ready = false;
            } else if (!ConnectHandle(fd)) {
                if (!StopRequested()) {
                    SetError(FLastError,
                             QStringLiteral("Невозможно установить соединение через сокет с %1:%2")
                                 .arg(QString::fromLatin1(FHost))
                                 .arg(FPort));
                    Synchronize([this] { OnError(); });
                }
                ready = false;
            }
        }
        if (ready && !StopRequested()) {
            FConnected = true;
            Synchronize([this] { OnConnect(); });
        }
        QByteArray readBuffer(kReadSize, Qt::Uninitialized);
        while (ready && !StopRequested() && FSocket.load() >= 0) {
            if (FTlsRequested && !FTls) {
                if (!RunTlsHandshake(fd)) break;
                continue;
            }
            ProcessBuffer(fd);
            if (StopRequested()) break;
            if (FTlsRequested) continue;
            pollfd fds[2] = {{fd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
            if (FTls && FTls->Pending())
                fds[0].revents = POLLIN;  // already decrypted: no need to wait
            else if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents) {
                uint64_t count;
                [[maybe_unused]] auto n = ::read(FWakeFd, &count, sizeof count);
            }
            if (StopRequested()) break;
            if (FTlsRequested) continue;
            if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ReadSome(fd, readBuffer.data(), kReadSize);
            if (n == -2) continue;
            if (n == 0) {
                if (!StopRequested()) Synchronize([this] { OnDisconnect(); });
                break;
            }
            if (n < 0) {
                const int error = errno;
                if (error == EINTR || error == EAGAIN) continue;
                if (StopRequested()) break;
                if (IsPeerGone(error)) {
                    Synchronize([this] { OnDisconnect(); });
                } else {
                    SetError(error, QStringLiteral("Невозможно получить информацию с сокета"));
                    Synchronize([this] { OnError(); });
                }
                break;
            }
            Buffer = QByteArray(readBuffer.constData(), n);
            BufLen = static_cast<int>(n);
            Synchronize([this] { OnReceive(); });
        }
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        if (QCoreApplication* app = QCoreApplication::instance()) {
            vela::PostQueued(app, [self, message] {
                if (auto cb = self->FOnSocketThreadException) cb(self.get(), message);
            });
        }
    }
    if (FDrainOnClose && fd >= 0) DrainUntilPeerCloses(fd);
    FConnected = false;
    FTls.reset();
    FTlsActive = false;
    {
        std::lock_guard<std::mutex> lock(FEndLock);
        int expected = fd;
        FSocket.compare_exchange_strong(expected, -1);
        if (fd >= 0) ::close(fd);
        FWorkerRunning = false;
    }
    FEndSignal.notify_all();
    self.reset();  // may free this object: nothing below touches it
}

void TEventSocket::Discard() {
    FOnConnect = nullptr;
    FOnError = nullptr;
    FOnDisconnect = nullptr;
    FOnConnectError = nullptr;
    FOnReceive = nullptr;
    FOnDataSent = nullptr;
    FOnSocketThreadException = nullptr;
    FreeSocket();
}

void TEventSocket::OnConnect() {
    if (auto cb = FOnConnect) cb(this);
}

void TEventSocket::OnDisconnect() {
    FreeSocket();
    if (auto cb = FOnDisconnect) cb(this);
}

void TEventSocket::OnError() {
    FreeSocket();
    if (auto cb = FOnError) cb(this, ERR_SOCKET, FLastErrMsg);
}

void TEventSocket::OnReceive() {
    if (!FProxyReady) return;
    PassOn(Buffer.left(BufLen));
}

void TEventSocket::OnDataSent() {
    if (auto cb = FOnDataSent) cb(this);
}

void TEventSocket::OnTlsReady() {
    if (auto cb = FOnTlsReady) cb(this);
}

void TEventSocket::PassOn(const QByteArray& data) {
    if (data.isEmpty()) return;
    if (auto cb = FOnReceive) cb(this, data, static_cast<int>(data.size()));
}

}  // namespace vela::chat
