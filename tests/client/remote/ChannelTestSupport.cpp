// Command-channel test helpers; also gives every test program of this folder its QCoreApplication.
#include "ChannelTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace vela::remote::test {
namespace {

class QtApplication : public ::testing::Environment {
public:
    void SetUp() override { FApp = new QCoreApplication(FArgc, FArgv); }
    void TearDown() override { delete FApp; }

private:
    int FArgc = 1;
    char FName[16] = "remote_test";
    char* FArgv[2] = {FName, nullptr};
    QCoreApplication* FApp = nullptr;
};

[[maybe_unused]] ::testing::Environment* const kQtApplication =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace

bool SpinUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SpinFor(std::chrono::milliseconds duration) {
    SpinUntil([] { return false; }, duration);
}

RawPeer::~RawPeer() {
    Close();
}

bool RawPeer::Connect(const QString& path) {
    Close();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    FFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(FFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        Close();
        return false;
    }
    return true;
}

void RawPeer::Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
}

bool RawPeer::Send(const QByteArray& bytes) {
    return ::send(FFd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

std::optional<TPacket> RawPeer::ReadPacket(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (FPackets.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{FFd, POLLIN, 0};
        if (::poll(&fd, 1, int(left.count())) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        FReader.Feed(buffer, n, FPackets);
    }
    TPacket packet = std::move(FPackets.front());
    FPackets.erase(FPackets.begin());
    return packet;
}

bool RawPeer::WaitClosed(std::chrono::milliseconds timeout) {
    pollfd fd{FFd, POLLIN, 0};
    if (::poll(&fd, 1, int(timeout.count())) <= 0) return false;
    char c;
    return ::recv(FFd, &c, 1, MSG_DONTWAIT) <= 0;
}

}  // namespace vela::remote::test
