// The three entry points each screen-sharing library exports; the library itself supplies the body of
// its session (SessionBody).
#include "client/remote/sharing/SharingSession.h"

namespace vela::sharing {
namespace {

SharingSession& Session() {
    static SharingSession session(SessionBody);
    return session;
}

}  // namespace
}  // namespace vela::sharing

extern "C" {

__attribute__((visibility("default"))) bool Connect(const char* host, int port, int session,
                                                    const char* code) {
    return vela::sharing::Session().Start(host, port, session, code);
}

__attribute__((visibility("default"))) bool Disconnect() {
    return vela::sharing::Session().Stop();
}

__attribute__((visibility("default"))) void SetCallBackFunc(vela::sharing::SharingCallback callback) {
    vela::sharing::Session().SetCallback(callback);
}
}
