// Helpers for the command-channel tests: a Qt application for the test program, spinning its
// event loop, and a raw socket peer that speaks the frame by hand.
#pragma once

#include "client/remote/CommandChannelFrame.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace vela::remote::test {

// Runs the event loop until pred() holds or the time-out passes; returns pred().
bool SpinUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs the event loop for a while (to show that something does not happen).
void SpinFor(std::chrono::milliseconds duration);

class RawPeer {
public:
    RawPeer() = default;
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Connect(const QString& path);
    void Close();
    bool Send(const QByteArray& bytes);
    // The next complete packet, or nothing when none arrives in time or the server closed.
    std::optional<TPacket> ReadPacket(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True once the server has closed the connection (read gives end of stream).
    bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int Fd() const { return FFd; }

private:
    int FFd = -1;
    TFrameReader FReader;
    std::vector<TPacket> FPackets;
};

}  // namespace vela::remote::test
