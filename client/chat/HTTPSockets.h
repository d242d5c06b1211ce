// Chat sockets behind an HTTP proxy: THTTPSSocket tunnels with CONNECT, THTTPSocket reads the first reply
// as an HTTP response and passes its body on.
#pragma once

#include "client/chat/CustomSocket.h"
#include "client/chat/ProxyReply.h"

namespace vela::chat {

// A socket whose first reply goes to a proxy reply reader; once the reader is done, what it kept of that
// reply and every later read go to the owner.
class TProxyReplySocket : public TEventSocket {
protected:
    template <class Reply>
    void ReceiveThrough(Reply& reply, QByteArray Reply::*kept);
};

class THTTPSSocket : public TProxyReplySocket {
protected:
    void OnConnect() override;
    void OnReceive() override;

private:
    TTunnelReply FReply;  // the proxy's reply header (FBuf of 8,192 bytes)
};

class THTTPSocket : public TProxyReplySocket {
protected:
    void OnConnect() override;
    void OnReceive() override;

private:
    TResponseBody FReply;  // the first reply (FBuf of 65,536 bytes)
};

}  // namespace vela::chat
