// Chat sockets behind an HTTP proxy.
#include "client/chat/HTTPSockets.h"

namespace vela::chat {

template <class Reply>
void TProxyReplySocket::ReceiveThrough(Reply& reply, QByteArray Reply::*kept) {
    if (FProxyReady) {
        PassOn(Buffer.left(BufLen));
        return;
    }
    switch (reply.Feed(Buffer.left(BufLen))) {
        case TProxyVerdict::Incomplete:
            return;
        case TProxyVerdict::Failed:
            SetError(0, reply.ErrorMsg);
            OnError();
            return;
        case TProxyVerdict::Ready:
            FProxyReady = true;
            PassOn(reply.*kept);
            return;
    }
}

void THTTPSSocket::OnConnect() {
    if (!FProxyReady) {
        FReply.Reset();
        // The request goes first, so that whatever the owner sends on "connected" follows it.
        SendStr(BuildTunnelRequest(FDestHost, FDestPort, FProxyAuth, FProxyUser, FProxyPass));
    }
    if (auto cb = FOnConnect) cb(this);
}

void THTTPSSocket::OnReceive() {
    ReceiveThrough(FReply, &TTunnelReply::Rest);
}

void THTTPSocket::OnConnect() {
    FReply.Reset();
    if (auto cb = FOnConnect) cb(this);
}

void THTTPSocket::OnReceive() {
    ReceiveThrough(FReply, &TResponseBody::Body);
}

}  // namespace vela::chat
