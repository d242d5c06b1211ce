// Fuzz target over the chat stream input: packet cutting, parsing and dispatch of the XMPP client, and the
// two proxy reply readers. Byte 0 picks the path; byte 0x01 separates socket reads.
#include "client/chat/ProxyReply.h"
#include "client/chat/XmppClient.h"

#include <cstddef>
#include <cstdint>

using namespace vela::chat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int mode = data[0] % 4;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const QList<QByteArray> reads = input.split('\x01');
    if (mode == 2) {
        TTunnelReply reply;
        for (const QByteArray& read : reads)
            if (reply.Feed(read) != TProxyVerdict::Incomplete) break;
        return 0;
    }
    if (mode == 3) {
        TResponseBody reply;
        for (const QByteArray& read : reads)
            if (reply.Feed(read) != TProxyVerdict::Incomplete) break;
        return 0;
    }
    TWrenJabberClient client;
    client.FJIDNode = "alice";
    client.FJIDDomain = "localhost";
    client.FJIDPassword = "pw";
    client.FRandom = [] { return 7u; };
    int events = 0;
    client.FOnJabberSentMessage = [&](TWrenJabberClient*, const QString&, const QString&, const QString&) {
        ++events;
    };
    client.FOnJabberSubscribe = [&](TWrenJabberClient*, const QString&, bool& accept) { accept = true; };
    client.FOnPacketParse = [&](TWrenJabberClient*, const QString&, int, const QByteArray&, int, bool) {
        ++events;
    };
    // Sign-in or signed-in state; a stream header has been seen in the latter.
    client.JStatus = tjsConnecting;
    if (mode == 1) {
        client.ProcessReceived("<stream:stream id='1'>");
        client.JStatus = tjsConnect;
    }
    for (const QByteArray& read : reads)
        client.ProcessReceived(read);
    return 0;
}
