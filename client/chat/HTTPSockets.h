// Chat sockets behind an HTTP proxy: THTTPSSocket tunnels with CONNECT, THTTPSocket reads the first reply
// as an HTTP response and passes its body on.
#pragma once

#include "client/chat/CustomSocket.h"
#include "client/chat/ProxyReply.h"

namespace vela::chat {

class THTTPSSocket : public TEventSocket {
protected:
    void OnConnect() override;
    void OnReceive() override;

private:
    TTunnelReply FReply;  // the proxy's reply header (FBuf of 8,192 bytes)
};

class THTTPSocket : public TEventSocket {
protected:
    void OnConnect() override;
    void OnReceive() override;

private:
    TResponseBody FReply;  // the first reply (FBuf of 65,536 bytes)
};

}  // namespace vela::chat
