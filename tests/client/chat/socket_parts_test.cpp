// I/O-free parts of the chat socket layer: Base64, HTTP status, the send queue, the proxy exchanges.
#include "client/chat/NetBuffer.h"
#include "client/chat/ProxyReply.h"
#include "client/chat/SocketUtils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using namespace vela::chat;

TEST(Base64, EncodesAndDecodesTheStandardAlphabet) {
    struct Row {
        const char* plain;
        const char* coded;
    };
    // RFC 4648 §10 test vectors.
    const Row rows[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
    for (const Row& r : rows) {
        EXPECT_EQ(EncodeBase64(r.plain), QByteArray(r.coded)) << r.plain;
        EXPECT_EQ(DecodeBase64(r.coded), QByteArray(r.plain)) << r.coded;
    }
}

TEST(Base64, DecodingRejectsLengthsThatAreNotAMultipleOfFour) {
    EXPECT_TRUE(DecodeBase64("Zm9vY").isEmpty());  // five characters
    EXPECT_TRUE(DecodeBase64("Zm9").isEmpty());
    EXPECT_TRUE(DecodeBase64("Zm*v").isEmpty());  // outside the alphabet
}

TEST(SocketUtils, HttpStatusIsTheRestOfTheFirstLine) {
    EXPECT_EQ(GetHTTPStatus("HTTP/1.0 200 Connection established\r\nX: y\r\n\r\n"),
              QByteArray("200 Connection established"));
    EXPECT_EQ(GetHTTPStatus("HTTP/1.1 407 Proxy Authentication Required\r\n"),
              QByteArray("407 Proxy Authentication Required"));
    EXPECT_EQ(GetHTTPStatus("garbage"), QByteArray());
}

TEST(SocketUtils, PacketTextAndHex) {
    EXPECT_EQ(PacketToSring(QByteArray("a\0b\0", 4)), QByteArray("ab"));
    EXPECT_EQ(PacketToHex(QByteArray("\x01\xab\xff", 3)), QByteArray("01ABFF"));
    EXPECT_EQ(WSockAddrToIp(htonl(0x7f000001)), QStringLiteral("127.0.0.1"));
}

TEST(NetBuffer, CutsOneCallTo65535BytesAndTracksWhatWasSent) {
    TNetBuffer buffer;
    const QByteArray big(70000, 'x');
    buffer.AddPacket(big.constData(), static_cast<int>(big.size()));
    EXPECT_EQ(buffer.GetLength(), 65535);
    buffer.AddPacket("abc", 3);
    buffer.AddPacket("", 0);  // nothing queued
    EXPECT_EQ(buffer.GetLength(), 65538);

    EXPECT_EQ(buffer.GetPacket().size(), 65535);
    EXPECT_FALSE(buffer.SkipData(65000));
    EXPECT_EQ(buffer.GetPacket().size(), 535);
    EXPECT_TRUE(buffer.SkipData(535));
    EXPECT_TRUE(buffer.GetPacket().isEmpty());  // the head is used up
    buffer.DelPacket();
    EXPECT_EQ(buffer.GetPacket(), QByteArray("abc"));
    buffer.Clear();
    EXPECT_TRUE(buffer.SkipData(1));  // empty queue
    EXPECT_TRUE(buffer.GetPacket().isEmpty());
}

TEST(TunnelRequest, NamesTheDestinationAndCarriesBasicCredentials) {
    EXPECT_EQ(BuildTunnelRequest("chat.example", 5222, false, "u", "p"),
              QByteArray("CONNECT chat.example:5222 HTTP/1.0\r\n"
                         "User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n\r\n"));
    // RFC 7617 §2: Aladdin / open sesame.
    EXPECT_EQ(BuildTunnelRequest("h", 1, true, "Aladdin", "open sesame"),
              QByteArray("CONNECT h:1 HTTP/1.0\r\n"
                         "User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"
                         "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"));
    EXPECT_FALSE(BuildTunnelRequest("h\r\nX-Evil: 1", 1, false, "", "").contains("\r\nX-Evil"));
}

TEST(TunnelReply, AnyTwoHundredStatusOpensTheTunnelAndPassesTheRestOn) {
    struct Row {
        const char* reply;
        TProxyVerdict verdict;
        const char* rest;
    };
    const Row rows[] = {
        {"HTTP/1.0 200 Connection established\r\n\r\n<stream>", TProxyVerdict::Ready, "<stream>"},
        {"HTTP/1.1 200 CONNECTION ESTABLISHED\r\nVia: x\r\n\r\n", TProxyVerdict::Ready, ""},
        {"HTTP/1.1 200 OK\r\n\r\nab", TProxyVerdict::Ready, "ab"},  // 2xx is success whatever the phrase
        {"HTTP/1.1 204\r\n\r\n", TProxyVerdict::Ready, ""},
        {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", TProxyVerdict::Failed, ""},
        {"HTTP/1.0 401 Unauthorized\r\n\r\n", TProxyVerdict::Failed, ""},
        {"HTTP/1.1 500 Unable to connect\r\n\r\n", TProxyVerdict::Failed, ""},
        {"HTTP/1.1 2000 odd\r\n\r\n", TProxyVerdict::Failed, ""},
        {"HTTP/1.0 200 Connection established\r\n", TProxyVerdict::Incomplete, ""},
    };
    for (const Row& r : rows) {
        TTunnelReply reply;
        EXPECT_EQ(reply.Feed(r.reply), r.verdict) << r.reply;
        if (r.verdict == TProxyVerdict::Ready) {
            EXPECT_EQ(reply.Rest, QByteArray(r.rest));
        }
    }
    TTunnelReply refused;
    refused.Feed("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n");
    EXPECT_EQ(refused.ErrorMsg,
              QStringLiteral("HTTP вернул неверный статус: 407 Proxy Authentication Required"));
}

TEST(TunnelReply, HeaderMayArriveByteByByte) {
    TTunnelReply reply;
    const QByteArray text = "HTTP/1.0 200 Connection established\r\n\r";
    for (int i = 0; i < text.size(); ++i)
        EXPECT_EQ(reply.Feed(text.mid(i, 1)), TProxyVerdict::Incomplete);
    EXPECT_EQ(reply.Feed("\nX"), TProxyVerdict::Ready);
    EXPECT_EQ(reply.Rest, QByteArray("X"));
}

TEST(TunnelReply, HeaderLongerThanTheBufferIsAProxyError) {
    TTunnelReply reply;
    QByteArray header = "HTTP/1.0 200 Connection established\r\nX-Pad: " + QByteArray(9000, 'a');
    EXPECT_EQ(reply.Feed(header), TProxyVerdict::Failed);
    EXPECT_EQ(reply.ErrorMsg, QStringLiteral("Переполнение буффера HTTP"));
}

TEST(ResponseBody, PassesTheBodyOfA200OkResponse) {
    TResponseBody body;
    EXPECT_EQ(body.Feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel"), TProxyVerdict::Incomplete);
    EXPECT_EQ(body.Feed("loEXTRA"), TProxyVerdict::Ready);
    EXPECT_EQ(body.Body, QByteArray("hello"));

    TResponseBody empty;
    EXPECT_EQ(empty.Feed("HTTP/1.1 200 OK\r\n\r\n"), TProxyVerdict::Ready);
    EXPECT_TRUE(empty.Body.isEmpty());

    TResponseBody other;
    EXPECT_EQ(other.Feed("HTTP/1.1 200 Fine\r\n\r\n"), TProxyVerdict::Failed);
    EXPECT_EQ(other.ErrorMsg, QStringLiteral("HTTP вернул неверный статус: 200 Fine"));

    TResponseBody lower;  // the length header is matched with its case
    EXPECT_EQ(lower.Feed("HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\n"), TProxyVerdict::Ready);

    TResponseBody huge;
    EXPECT_EQ(huge.Feed("HTTP/1.1 200 OK\r\nContent-Length: 65530\r\n\r\n"), TProxyVerdict::Failed);
    EXPECT_EQ(huge.ErrorMsg, QStringLiteral("Переполнение буффера HTTP"));
}
