// Chat sockets behind an HTTP proxy.
#include "client/chat/HTTPSockets.h"

namespace vela::chat {

void THTTPSSocket::OnConnect() {
    if (!FProxyReady) {
        FReply.Reset();
        // The request goes first, so that whatever the owner sends on "connected" follows it.
        SendStr(BuildTunnelRequest(FDestHost, FDestPort, FProxyAuth, FProxyUser, FProxyPass));
    }
    if (auto cb = FOnConnect) cb(this);
}

void THTTPSSocket::OnReceive() {
    if (FProxyReady) {
        PassOn(Buffer.left(BufLen));
        return;
    }
    switch (FReply.Feed(Buffer.left(BufLen))) {
        case TProxyVerdict::Incomplete:
            return;
        case TProxyVerdict::Failed:
            SetError(0, FReply.ErrorMsg);
            OnError();
            return;
        case TProxyVerdict::Ready:
            FProxyReady = true;
            PassOn(FReply.Rest);
            return;
    }
}

void THTTPSocket::OnConnect() {
    FReply.Reset();
    if (auto cb = FOnConnect) cb(this);
}

void THTTPSocket::OnReceive() {
    if (FProxyReady) {
        PassOn(Buffer.left(BufLen));
        return;
    }
    switch (FReply.Feed(Buffer.left(BufLen))) {
        case TProxyVerdict::Incomplete:
            return;
        case TProxyVerdict::Failed:
            SetError(0, FReply.ErrorMsg);
            OnError();
            return;
        case TProxyVerdict::Ready:
            FProxyReady = true;
            PassOn(FReply.Body);
            return;
    }
}

}  // namespace vela::chat
