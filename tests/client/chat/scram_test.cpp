// SCRAM client against the published exchanges of RFC 5802 (SHA-1) and RFC 7677 (SHA-256) and the same
// exchanges with each GS2 channel-binding header, the checks on what a server may send, the choice of
// mechanism and of channel-binding type, and SASLprep.
#include "client/chat/Scram.h"
#include "client/chat/ChannelBinding.h"
#include "client/chat/SaslPrep.h"

#include <gtest/gtest.h>

using namespace vela::chat;

// For each row, the client built from hash, user, "pencil", client nonce and binding must
// reproduce every message exactly. Then the same client must refuse altered or failing final
// messages, because VerifyServerFinal can be called again after a success.
TEST(Scram, ReproducesThePublishedExchanges) {
    struct Row {
        const char* name;
        TScramHash hash;
        QByteArray cnonce, clientFirst, serverFirst, clientFinal, serverFinal;
        // The default binding means no channel binding, which gives the "n,," header.
        TScramBinding binding = {};
    };
    // The bound and "y" rows keep the published nonces, salt and password; their proofs and signatures
    // were computed apart from this code (Python's hashlib and hmac after the formulas of RFC 5802
    // section 3), with the binding data 00 01 02 ... of the length the type gives.
    QByteArray exporterData, uniqueData;
    // The binding bytes are 0 to 31, and tls-unique uses the first 12 of them. The loop bound of
    // 32 stays within the range of char.
    for (char i = 0; i < 32; ++i)
        exporterData += i;
    uniqueData = exporterData.left(12);
    // The rows differ only in their GS2 header. "n" means unbound, "p=type" means the type and
    // data are hashed into c=, and a binding with no type or data but its third member true gives
    // "y". Each header changes c= and so the proof and signature.
    const Row rows[] = {
        {"RFC 5802 section 5", TScramHash::Sha1, "fyko+d2lbbFgONRv9qkxdawL",
         "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL",
         "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
         "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=",
         "v=rmF9pqV8S7suAoZWja4dJRkFsKQ="},
        {"RFC 7677 section 3", TScramHash::Sha256, "rOprNGfwEbeRWgbNEkqO", "n,,n=user,r=rOprNGfwEbeRWgbNEkqO",
         "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
         "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+"
         "Ute9ytag9zjfMHgsqmmiz7AndVQ=",
         "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
        {"RFC 7677 exchange bound with tls-exporter",
         TScramHash::Sha256,
         "rOprNGfwEbeRWgbNEkqO",
         "p=tls-exporter,,n=user,r=rOprNGfwEbeRWgbNEkqO",
         "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
         "c=cD10bHMtZXhwb3J0ZXIsLAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f,r=rOprNGfwEbeRWgbNEkqO%"
         "hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=QC6CS20quADQRb3mT99YUH+n3VJxUvzuK0K0E1Vrs2M=",
         "v=2GiAgapEppLVlUXbxUDksL3VgYHzuqiK5tR4mhJGgvs=",
         {kTlsExporter, exporterData}},
        {"RFC 5802 exchange bound with tls-unique",
         TScramHash::Sha1,
         "fyko+d2lbbFgONRv9qkxdawL",
         "p=tls-unique,,n=user,r=fyko+d2lbbFgONRv9qkxdawL",
         "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
         "c=cD10bHMtdW5pcXVlLCwAAQIDBAUGBwgJCgs=,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p="
         "ResgVA2w6fEFiwzXkrPSGTt/"
         "RSg=",
         "v=HKBeWjn99U5AvtgAjz6m1d81mhk=",
         {kTlsUnique, uniqueData}},
        {"RFC 7677 exchange, client able to bind, server offering no -PLUS",
         TScramHash::Sha256,
         "rOprNGfwEbeRWgbNEkqO",
         "y,,n=user,r=rOprNGfwEbeRWgbNEkqO",
         "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
         "c=eSws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=FoqiHTtQEDE8lz1CdaEe3tK4mS+"
         "iMDTl77SPyDS53DY=",
         "v=dI4KpiQJwBr1+V+K6U1dA6l6I4I9DUNXWND4pcpRU3U=",
         {{}, {}, true}},
    };
    for (const Row& r : rows) {
        TScramClient scram(r.hash, "user", "pencil", r.cnonce, r.binding);
        EXPECT_EQ(scram.ClientFirst(), r.clientFirst) << r.name;
        QByteArray clientFinal;
        QString error;
        ASSERT_TRUE(scram.OnServerFirst(r.serverFirst, &clientFinal, &error))
            << r.name << error.toStdString();
        EXPECT_EQ(clientFinal, r.clientFinal) << r.name;
        EXPECT_TRUE(scram.VerifyServerFinal(r.serverFinal, &error)) << r.name << error.toStdString();

        // A server that does not know the password cannot produce the signature.
        QByteArray forged = r.serverFinal;
        // Index 4 is the third signature character after "v=". Picking 'B' when it is already 'A'
        // guarantees the byte changes.
        forged[4] = forged[4] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(scram.VerifyServerFinal(forged, &error)) << r.name;
        // An empty signature and an empty message are both refused.
        EXPECT_FALSE(scram.VerifyServerFinal("v=", &error)) << r.name;
        EXPECT_FALSE(scram.VerifyServerFinal("", &error)) << r.name;
        // A server error attribute is refused, and its value is reported after the "SCRAM: "
        // prefix.
        EXPECT_FALSE(scram.VerifyServerFinal("e=invalid-proof", &error)) << r.name;
        EXPECT_EQ(error, QStringLiteral("SCRAM: invalid-proof")) << r.name;
    }
}

TEST(Scram, RefusesServerMessagesThatCannotBeTrusted) {
    struct Row {
        const char* name;
        QByteArray serverFirst;
    };
    // The client nonce is "abc", so "abcdef" passes the nonce check and those rows reach the salt,
    // iteration and extension checks. "r=abc" fails because a server nonce must be longer than the
    // client's.
    const Row rows[] = {
        {"nonce not ours", "r=other3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096"},
        {"nonce not extended", "r=abc,s=QSXCR+Q6sek8bf92,i=4096"},
        {"no salt", "r=abcdef,i=4096"},
        {"no iteration count", "r=abcdef,s=QSXCR+Q6sek8bf92"},
        {"zero iterations", "r=abcdef,s=QSXCR+Q6sek8bf92,i=0"},
        {"iteration count that would stall the client", "r=abcdef,s=QSXCR+Q6sek8bf92,i=2000000000"},
        {"mandatory extension", "m=ext,r=abcdef,s=QSXCR+Q6sek8bf92,i=4096"},
        {"empty", ""},
    };
    for (const Row& r : rows) {
        // Built without a binding, so every row tests the server-first checks alone.
        TScramClient scram(TScramHash::Sha256, "user", "pencil", "abc");
        QByteArray clientFinal;
        QString error;
        EXPECT_FALSE(scram.OnServerFirst(r.serverFirst, &clientFinal, &error)) << r.name;
        EXPECT_FALSE(error.isEmpty()) << r.name;
        // Without a completed exchange no final message is accepted either.
        EXPECT_FALSE(scram.VerifyServerFinal("v=rmF9pqV8S7suAoZWja4dJRkFsKQ=", &error)) << r.name;
    }
    // User names escape "=" and ",".
    EXPECT_EQ(TScramClient(TScramHash::Sha1, "a=b,c", "p", "n").ClientFirst(),
              QByteArray("n,,n=a=3Db=2Cc,r=n"));
}

TEST(Scram, ChoosesTheStrongestOfferedMechanismAndPlainOnlyInsideTls) {
    struct Row {
        QStringList offered;
        bool tls;
        bool canBind;
        QString chosen;
    };
    // SCRAM-SHA-512 and SCRAM-SHA-512-PLUS are not known, so an offer of SCRAM-SHA-512-PLUS with
    // SCRAM-SHA-1 yields SCRAM-SHA-1. A -PLUS mechanism needs both TLS and a binding type in
    // common. DIGEST-MD5 beats PLAIN even inside TLS, and PLAIN is chosen only when TLS is on and
    // nothing better is offered.
    const Row rows[] = {
        {{"PLAIN", "SCRAM-SHA-1", "SCRAM-SHA-256", "DIGEST-MD5"}, false, false, "SCRAM-SHA-256"},
        {{"SCRAM-SHA-256-PLUS", "SCRAM-SHA-1", "X-OAUTH2"}, false, false, "SCRAM-SHA-1"},
        {{"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"}, true, true, "SCRAM-SHA-256-PLUS"},
        {{"SCRAM-SHA-1-PLUS", "SCRAM-SHA-256"}, true, true, "SCRAM-SHA-1-PLUS"},  // bound beats the hash
        {{"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"}, true, false, "SCRAM-SHA-256"},  // no type in common
        {{"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"}, false, true, "SCRAM-SHA-256"},  // nothing to bind to
        {{"SCRAM-SHA-512-PLUS", "SCRAM-SHA-1"}, true, true, "SCRAM-SHA-1"},
        {{"PLAIN", "DIGEST-MD5"}, false, false, "DIGEST-MD5"},
        {{"PLAIN", "DIGEST-MD5"}, true, true, "DIGEST-MD5"},
        {{"PLAIN", "X-OAUTH2"}, false, false, ""},
        {{"PLAIN", "X-OAUTH2"}, true, false, "PLAIN"},
        {{"scram-sha-1"}, false, false, ""},  // mechanism names are upper case
        {{}, true, true, ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ChooseSaslMechanism(r.offered, r.tls, r.canBind), r.chosen)
            << r.offered.join(",").toStdString() << " tls " << r.tls << " bind " << r.canBind;

    // The generator returns 0, 7, 14 and so on. Whatever values it yields, the nonce is 24 bytes
    // with no comma, since a comma would end the r= attribute.
    int calls = 0;
    const QByteArray nonce = NewScramNonce([&calls] { return static_cast<quint32>(calls++ * 7); });
    EXPECT_EQ(nonce.size(), 24);
    EXPECT_FALSE(nonce.contains(','));
}

TEST(Scram, ChoosesTheChannelBindingTypeTheServerAnnouncesOrTheDefault) {
    // The TLS 1.2 set lacks the exporter data, which the last announced row relies on to fall back
    // to tls-server-end-point.
    const TChannelBindings tls13 = {{kTlsExporter, "e"}, {kTlsServerEndPoint, "s"}, {kTlsUnique, "u"}};
    const TChannelBindings tls12 = {{kTlsUnique, "u"}, {kTlsServerEndPoint, "s"}};
    struct Row {
        const char* name;
        const TChannelBindings& available;
        std::optional<QStringList> announced;
        const char* chosen;  // nullptr: none
    };
    // With no announcement tls-unique is used even when the exporter data exists. An announcement
    // is matched in the client's own order of preference, not the server's, so tls-exporter wins
    // when all types are listed. An empty or all-unknown announcement yields no binding.
    const Row rows[] = {
        {"TLS 1.3, nothing announced: the SCRAM default", tls13, std::nullopt, kTlsUnique},
        {"TLS 1.2, nothing announced", tls12, std::nullopt, kTlsUnique},
        {"TLS 1.3, all announced: ours first", tls13,
         QStringList{"tls-unique", "tls-server-end-point", "tls-exporter"}, kTlsExporter},
        {"TLS 1.3, end point only", tls13, QStringList{"tls-server-end-point"}, kTlsServerEndPoint},
        {"TLS 1.2 without the exporter, exporter announced too", tls12,
         QStringList{"tls-exporter", "tls-server-end-point"}, kTlsServerEndPoint},
        {"announced types all unknown", tls13, QStringList{"tls-made-up"}, nullptr},
        {"an empty announcement", tls13, QStringList{}, nullptr},
        {"no TLS data at all", TChannelBindings{}, std::nullopt, nullptr},
    };
    for (const Row& r : rows) {
        // Returns a pointer into available, or nullptr when no type fits.
        const TChannelBindingData* chosen = ChooseChannelBinding(r.available, r.announced);
        if (!r.chosen) {
            EXPECT_EQ(chosen, nullptr) << r.name;
            continue;
        }
        ASSERT_NE(chosen, nullptr) << r.name;
        EXPECT_EQ(chosen->Type, QByteArray(r.chosen)) << r.name;
    }
}

// Each row either prepares the input to the expected UTF-8 bytes or is refused with an error that
// begins with "SASLprep: ". Refusal covers prohibited characters, private use, non-characters, and
// a right-to-left string that ends in a digit.
TEST(SaslPrep, MapsRemovesNormalisesAndRefuses) {
    struct Row {
        const char* name;
        QString input;
        const char* prepared;  // UTF-8; nullptr: refused
    };
    const Row rows[] = {
        // The examples of RFC 4013 section 3.
        {"RFC 4013 #1 soft hyphen mapped to nothing", QStringLiteral("I\u00ADX"), "IX"},
        {"RFC 4013 #2 no transformation", QStringLiteral("user"), "user"},
        {"RFC 4013 #3 case preserved", QStringLiteral("USER"), "USER"},
        {"RFC 4013 #4 output is NFKC", QStringLiteral("\u00AA"), "a"},
        {"RFC 4013 #5 NFKC", QStringLiteral("\u2168"), "IX"},
        {"RFC 4013 #6 prohibited character", QStringLiteral("\u0007"), nullptr},
        {"RFC 4013 #7 bidirectional check", QStringLiteral("\u0627\u0031"), nullptr},
        {"non-ASCII space mapped to a space", QStringLiteral("pass\u00A0word\u3000x"), "pass word x"},
        {"zero-width joiner removed", QStringLiteral("ab\u200Dc"), "abc"},
        {"Cyrillic kept as UTF-8", QStringLiteral("пароль"), "пароль"},
        {"private use refused", QStringLiteral("a\uE000"), nullptr},
        {"non-character refused", QStringLiteral("a\uFFFF"), nullptr},
    };
    for (const Row& r : rows) {
        QByteArray prepared;
        QString error;
        // The output is UTF-8, so mapped spaces, removed characters and NFKC forms are compared as
        // bytes.
        const bool ok = SaslPrep(r.input, &prepared, &error);
        if (!r.prepared) {
            EXPECT_FALSE(ok) << r.name;
            EXPECT_TRUE(error.startsWith("SASLprep: ")) << r.name;
            continue;
        }
        ASSERT_TRUE(ok) << r.name << " " << error.toStdString();
        EXPECT_EQ(prepared, QByteArray(r.prepared)) << r.name;
    }
}
