// CommandChannelClient: TnpClientUnit, the connecting end of the command channel as used by tools that
// drive the client. It reads on its own thread's event loop and refuses a server that belongs to
// another user.
#pragma once

#include "client/remote/CommandChannelEnd.h"

#include <QString>

class QSocketNotifier;

namespace vela::remote {

class TnpClientUnit : public TnpBaseUnit {
public:
    explicit TnpClientUnit(QObject* parent = nullptr);
    ~TnpClientUnit() override;

    // Connects to the socket at path; false with ErrorText() set when it cannot.
    bool Connect(const QString& path);
    void Disconnect();
    bool IsConnected() const { return FFd >= 0; }
    const QString& ErrorText() const { return FError; }
    // True when the connect failed because nothing serves that path.
    bool ServerMissing() const { return FServerMissing; }

protected:
    int SendBuffer(const char* buffer, int64_t size) override;

private:
    void OnReadable();

    int FFd = -1;
    QSocketNotifier* FNotifier = nullptr;
    QString FError;
    bool FServerMissing = false;
};

}  // namespace vela::remote
