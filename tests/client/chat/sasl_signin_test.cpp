// The SASL sign-in without a connection: each server element in, the step the client is to take out.
#include <gtest/gtest.h>

#include "client/chat/DigestMD5.h"
#include "client/chat/JabberPackets.h"
#include "client/chat/SaslSignIn.h"
#include "client/chat/SocketUtils.h"
#include "client/chat/XmlTree.h"

#include <vector>

using namespace vela::chat;

namespace {

// Parses the bytes as an XML sequence and returns its first top-level element. A parse failure
// fails the current test through EXPECT_TRUE but still returns. Input with no element yields a
// default node, so later calls see an empty element instead of reading past the end of Children.
TXmlNode Element(const QByteArray& xml) {
    TXmlNode top;
    QString error;
    EXPECT_TRUE(ParseXmlSequence(xml, true, top, &error)) << error.toStdString();
    return top.Children.empty() ? TXmlNode{} : top.Children.front();
}

// The features offering these mechanisms and, when given, announcing these channel-binding types.
QByteArray Features(const QByteArray& mechanisms, const QByteArray& bindingTypes = {}) {
    // Each space-separated name becomes one mechanism element, so "DIGEST-MD5 PLAIN" offers two
    // mechanisms in that order.
    QByteArray list;
    for (const QByteArray& m : mechanisms.split(' '))
        list += "<mechanism>" + m + "</mechanism>";
    QByteArray announced;
    // With no binding types the channel-binding block is left out entirely rather than sent empty.
    // This keeps the "nothing announced" case, where the default type applies, apart from an empty
    // announcement, which ChooseChannelBinding treats as no usable type.
    if (!bindingTypes.isEmpty()) {
        announced = "<sasl-channel-binding xmlns='urn:xmpp:sasl-cb:0'>";
        for (const QByteArray& type : bindingTypes.split(' '))
            announced += "<channel-binding type='" + type + "'/>";
        announced += "</sasl-channel-binding>";
    }
    // The stream prefix is declared on the element itself so the parser can resolve
    // stream:features without an enclosing stream header.
    return "<stream:features xmlns:stream='http://etherx.jabber.org/streams'><mechanisms "
           "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
           list + "</mechanisms>" + announced + "</stream:features>";
}
// The payload is base64-encoded as a server would send it. Success() with no data gives an empty
// element body, which the DIGEST-MD5 and SCRAM cases rely on to test a success that carries no
// rspauth or signature.
QByteArray Challenge(const QByteArray& data) {
    return "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + EncodeBase64(data) + "</challenge>";
}
QByteArray Success(const QByteArray& data = {}) {
    return "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + EncodeBase64(data) + "</success>";
}

// The trailing "?" covers values outside the enum and gives the function a return on every path.
const char* KindName(TSaslStep::TKind kind) {
    switch (kind) {
        case TSaslStep::Send:
            return "send";
        case TSaslStep::Signed:
            return "signed";
        case TSaslStep::Failed:
            return "failed";
        case TSaslStep::NoMechanism:
            return "no mechanism";
        case TSaslStep::Malformed:
            return "malformed";
    }
    return "?";
}

// One step as text: the packet sent, the error, or the mechanisms offered.
QString StepText(const TSaslStep& step) {
    // The detail is the outgoing packet for Send, the offered names joined by spaces for
    // NoMechanism, and the error text for every other kind. An empty detail drops the colon, so a
    // successful step prints just "signed", while a refused offer prints e.g. "no mechanism: PLAIN
    // X-OAUTH2".
    const QString detail = step.Kind == TSaslStep::Send          ? step.Packet
                           : step.Kind == TSaslStep::NoMechanism ? step.Offered.join(' ')
                                                                 : step.Error;
    return QString::fromLatin1(KindName(step.Kind)) + (detail.isEmpty() ? QString() : ": " + detail);
}

// One server element paired with the StepText expected after the client processes it.
struct Exchange {
    QByteArray server;  // the element the server sends
    QString expected;   // StepText of what the client is to do
};

// RFC 7677's SCRAM-SHA-256 example (user "user", password "pencil").
const QByteArray kScramNonce = "rOprNGfwEbeRWgbNEkqO";
// The server nonce begins with kScramNonce and extends it, which the client checks before
// answering.
const QByteArray kServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
// This is the exact final message the client must compute from "pencil" and the salt and iteration
// count in kServerFirst, so it only matches if the nonce callback returns kScramNonce.
const QByteArray kClientFinal =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+"
    "Ute9ytag9zjfMHgsqmmiz7AndVQ=";
const QByteArray kServerFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";
// Differs from kServerFinal in one signature character, so a correct verifier must reject it.
const QByteArray kForgedFinal = "v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

// Formats the expected text the same way StepText renders a Send step.
QString Send(const QString& packet) {
    return "send: " + packet;
}
// Builds the expected first packet: an auth element naming the mechanism with the base64 initial
// response.
QString AuthWith(const char* mechanism, const QByteArray& initial) {
    return Send(Packet_Auth(mechanism, EncodeBase64(initial)));
}
// With an empty reason this is only the SCRAM error prefix, and RunExchanges then accepts any
// reason that follows it.
QString ScramFailure(const char* reason) {
    return "failed: " + QString::fromUtf8(kErrScram) + reason;
}

// One sign-in: its connection and account, and the server's elements with the client's answers.
struct Case {
    // Name shown by SCOPED_TRACE when a step fails.
    const char* name;
    // Whether the connection counts as TLS, which decides if PLAIN and bound SCRAM may be chosen.
    bool tls;
    // The channel-binding data the client could offer. When it is empty, SCRAM stays unbound.
    TChannelBindings bindings;
    QString password;
    std::vector<Exchange> exchanges;  // the first element is the features
};

// Each case gets a fresh TSaslSignIn so no mechanism or proof carries over from the case before
// it.
void RunExchanges(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSaslSignIn sasl;
        // Both generator callbacks are pinned, the second to kScramNonce, so the SCRAM messages
        // match the fixed example bytes on every run.
        const TSaslAccount account{"user", "localhost", c.password, [] { return 0u; },
                                   [] { return kScramNonce; }};
        // The first element always goes to Start. After that, a challenge goes to OnChallenge and
        // any other element goes to OnSuccess, which mirrors the order a server sends them.
        for (size_t i = 0; i < c.exchanges.size(); ++i) {
            const TXmlNode element = Element(c.exchanges[i].server);
            const TSaslStep step = i == 0 ? sasl.Start(account, element, c.tls, c.bindings)
                                   : element.Name == "challenge" ? sasl.OnChallenge(element)
                                                                 : sasl.OnSuccess(element);
            // For example, ScramFailure("") is shorter than the actual "failed: " text with the
            // mechanism's reason appended, so only the prefix is compared.
            const QString text = StepText(step);
            // Errors of the exchanges are checked up to the reason the mechanism gives.
            if (step.Kind == TSaslStep::Failed && c.exchanges[i].expected.size() < text.size())
                EXPECT_TRUE(text.startsWith(c.exchanges[i].expected)) << text.toStdString();
            else
                EXPECT_EQ(text, c.exchanges[i].expected) << "step " << i;
        }
    }
}

// RFC 2831 with the client nonce pinned to 33 zeros.
TEST(SaslSignIn, DigestMd5Exchanges) {
    // The client response for server nonce "123" and a 33-zero client nonce, computed
    // independently of TSaslSignIn so the case checks the client's answer byte for byte.
    const QByteArray digestResponse = GenResponse("user", "localhost", "pencil", "123", QByteArray(33, '0'));
    // The same nonces with the digest-uri "xmpp/localhost" give the rspauth a server knowing
    // "pencil" would send back.
    const TDigestInput digest{"user", "localhost", "pencil", "123", QByteArray(33, '0'), "xmpp/localhost"};
    const QByteArray rspauth = "rspauth=" + DigestRspauthValue(digest);
    // The same error is expected for a wrong rspauth and for a success that carries none, so the
    // server is never taken as proven in either case.
    const QString rspauthFailure = "failed: " + QString::fromUtf8(kErrRspauth);
    const QString digestAnswer = Send(Packet_ResponseChallengeAuth(EncodeBase64(digestResponse)));
    // The rspauth may arrive as a further challenge, which the client acknowledges with an empty
    // response before the success, or inside the success itself. In both cases signing in happens
    // only after it checks out.
    RunExchanges({
        {"DIGEST-MD5, rspauth in a challenge",
         false,
         {},
         "pencil",
         {{Features("DIGEST-MD5 PLAIN"), Send(Packet_Initiation())},
          {Challenge("nonce=\"123\",qop=\"auth\",charset=utf-8,algorithm=md5-sess"), digestAnswer},
          {Challenge(rspauth), Send(Packet_ResponseChallengeOk())},
          {Success(), "signed"}}},
        {"DIGEST-MD5, rspauth on the success",
         false,
         {},
         "pencil",
         {{Features("DIGEST-MD5"), Send(Packet_Initiation())},
          {Challenge("nonce=\"123\",qop=\"auth\""), digestAnswer},
          {Success(rspauth), "signed"}}},
        {"DIGEST-MD5, wrong rspauth",
         false,
         {},
         "pencil",
         {{Features("DIGEST-MD5"), Send(Packet_Initiation())},
          {Challenge("nonce=\"123\",qop=\"auth\""), digestAnswer},
          {Challenge("rspauth=00000000000000000000000000000000"), rspauthFailure}}},
        {"DIGEST-MD5, success without rspauth",
         false,
         {},
         "pencil",
         {{Features("DIGEST-MD5"), Send(Packet_Initiation())},
          {Challenge("nonce=\"123\",qop=\"auth\""), digestAnswer},
          {Success(), rspauthFailure}}},
        {"empty challenge is refused",
         false,
         {},
         "pencil",
         {{Features("DIGEST-MD5"), Send(Packet_Initiation())},
          {"<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'> </challenge>",
           "malformed: " + QString::fromUtf8(kErrEmptyChallenge)}}},
    });
}

// RFC 7677's example, the channel binding of the GS2 header, PLAIN, and what is never chosen.
TEST(SaslSignIn, ScramAndPlainExchanges) {
    // Without TLS the GS2 header is "n,,", meaning no channel binding.
    const QString scramFirst = AuthWith("SCRAM-SHA-256", "n,,n=user,r=" + kScramNonce);
    const QString scramProof = Send(Packet_ResponseChallengeAuth(EncodeBase64(kClientFinal)));
    // Only tls-unique data is available, so it is the only type the client can bind with.
    const TChannelBindings bindings{{"tls-unique", "unique-data"}};
    // Inside TLS with binding data, an offered -PLUS mechanism gets the "p=tls-unique" header.
    // Plain SCRAM alone gets "y", telling the server the client could have bound. A -PLUS offer
    // whose announced types are all unknown falls back to unbound SCRAM with "n". A password
    // SASLprep refuses fails already at Start.
    RunExchanges({
        {"SCRAM, signature on the success",
         false,
         {},
         "pencil",
         {{Features("DIGEST-MD5 SCRAM-SHA-1 SCRAM-SHA-256"), scramFirst},
          {Challenge(kServerFirst), scramProof},
          {Success(kServerFinal), "signed"}}},
        {"SCRAM, signature as a challenge",
         false,
         {},
         "pencil",
         {{Features("SCRAM-SHA-256"), scramFirst},
          {Challenge(kServerFirst), scramProof},
          {Challenge(kServerFinal), Send(Packet_ResponseChallengeOk())},
          {Success(), "signed"}}},
        {"SCRAM, forged signature",
         false,
         {},
         "pencil",
         {{Features("SCRAM-SHA-256"), scramFirst},
          {Challenge(kServerFirst), scramProof},
          {Success(kForgedFinal), ScramFailure("")}}},
        {"SCRAM, success without a signature",
         false,
         {},
         "pencil",
         {{Features("SCRAM-SHA-256"), scramFirst},
          {Challenge(kServerFirst), scramProof},
          {Success(), ScramFailure("no server signature")}}},
        {"SCRAM bound to the TLS channel",
         true,
         bindings,
         "pencil",
         {{Features("SCRAM-SHA-256 SCRAM-SHA-256-PLUS"),
           AuthWith("SCRAM-SHA-256-PLUS", "p=tls-unique,,n=user,r=" + kScramNonce)}}},
        {"SCRAM inside TLS, no bound mechanism offered",
         true,
         bindings,
         "pencil",
         {{Features("SCRAM-SHA-256"), AuthWith("SCRAM-SHA-256", "y,,n=user,r=" + kScramNonce)}}},
        {"a bound mechanism offered with types we do not know: unbound, and no \"y\"",
         true,
         bindings,
         "pencil",
         {{Features("SCRAM-SHA-256 SCRAM-SHA-256-PLUS", "tls-foo"),
           AuthWith("SCRAM-SHA-256", "n,,n=user,r=" + kScramNonce)}}},
        {"PLAIN inside TLS",
         true,
         {},
         "pencil",
         {{Features("PLAIN"), AuthWith("PLAIN", QByteArray("\0user\0pencil", 12))}, {Success(), "signed"}}},
        {"PLAIN outside TLS is never used",
         false,
         {},
         "pencil",
         {{Features("PLAIN X-OAUTH2"), "no mechanism: PLAIN X-OAUTH2"}}},
        {"a password SASLprep refuses",
         false,
         {},
         QString("pen") + QChar(0x0007) + "cil",
         {{Features("SCRAM-SHA-256"), "failed: " + QString::fromUtf8(kErrSaslPrep)}}},
    });
}

// Runs a full SCRAM exchange with a verified server signature before resetting, so ServerProven is
// true and Reset has state to clear.
TEST(SaslSignIn, ResetForgetsTheMechanismAndTheProof) {
    TSaslSignIn sasl;
    const TSaslAccount account{"user", "localhost", "pencil", [] { return 0u; }, [] { return kScramNonce; }};
    // Start and OnChallenge must come in this order. Their steps are not checked here because the
    // exchange tests cover them.
    sasl.Start(account, Element(Features("SCRAM-SHA-256")), false, {});
    sasl.OnChallenge(Element(Challenge(kServerFirst)));
    EXPECT_EQ(sasl.OnSuccess(Element(Success(kServerFinal))).Kind, TSaslStep::Signed);
    EXPECT_TRUE(sasl.ServerProven());
    // After Reset no mechanism is left to verify a signature, which is why a bare success
    // afterwards fails rather than counting as signed.
    sasl.Reset();
    EXPECT_TRUE(sasl.Mechanism().isEmpty());
    EXPECT_FALSE(sasl.ServerProven());
    // A success on the next connection proves nothing by itself.
    EXPECT_EQ(sasl.OnSuccess(Element(Success())).Kind, TSaslStep::Failed);
}

}  // namespace
