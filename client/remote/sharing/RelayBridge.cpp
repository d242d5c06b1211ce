// RelayBridge: greeting, pairing and the pump thread between the relay link and the socket pair.
#include "client/remote/sharing/RelayBridge.h"

#include <sys/socket.h>
#include <unistd.h>

#include "common/ThreadSignalStack.h"

namespace vela::sharing {

RelayBridge::RelayBridge(const SessionTarget& target, RelayRole role, const std::atomic<bool>& stop)
    : FLink(target.host, target.port, target.extraCAFile) {
    FLink.SendHello({role, target.session, target.code});
    std::optional<RelayReply> reply;
    while ((reply = FLink.NextReply(stop)) && reply->kind == RelayReplyKind::Wait) {
    }
    if (!reply) throw RelayError("");  // stopped while waiting
    if (reply->kind != RelayReplyKind::Ok) throw RelayError(RefusalText(reply->reason));

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw RelayError("socketpair");
    FLibraryEnd = pair[0];
    FBridgeEnd = pair[1];
    FPump = std::thread([this, &stop] {
        PrepareThreadSignalStack();
        PumpBytes(FLink.End(), {FBridgeEnd, nullptr}, stop);
        FRelayEnded = true;
        shutdown(FBridgeEnd, SHUT_RDWR);  // the relay side ended: the library sees the end too
    });
}

RelayBridge::~RelayBridge() {
    Close();
}

void RelayBridge::Close() {
    if (!FPump.joinable()) return;
    FLink.ShutdownSocket();
    shutdown(FBridgeEnd, SHUT_RDWR);
    FPump.join();
    close(FBridgeEnd);
    FBridgeEnd = -1;
}

}  // namespace vela::sharing
