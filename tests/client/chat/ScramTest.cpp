// SCRAM client against the published exchanges of RFC 5802 (SHA-1) and RFC 7677 (SHA-256), the checks
// on what a server may send, and the choice of mechanism.
#include "client/chat/Scram.h"

#include <gtest/gtest.h>

using namespace vela::chat;

TEST(Scram, ReproducesThePublishedExchanges) {
    struct Row {
        const char* name;
        TScramHash hash;
        QByteArray cnonce, clientFirst, serverFirst, clientFinal, serverFinal;
    };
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
    };
    for (const Row& r : rows) {
        TScramClient scram(r.hash, "user", "pencil", r.cnonce);
        EXPECT_EQ(scram.ClientFirst(), r.clientFirst) << r.name;
        QByteArray clientFinal;
        QString error;
        ASSERT_TRUE(scram.OnServerFirst(r.serverFirst, &clientFinal, &error))
            << r.name << error.toStdString();
        EXPECT_EQ(clientFinal, r.clientFinal) << r.name;
        EXPECT_TRUE(scram.VerifyServerFinal(r.serverFinal, &error)) << r.name << error.toStdString();

        // A server that does not know the password cannot produce the signature.
        QByteArray forged = r.serverFinal;
        forged[4] = forged[4] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(scram.VerifyServerFinal(forged, &error)) << r.name;
        EXPECT_FALSE(scram.VerifyServerFinal("v=", &error)) << r.name;
        EXPECT_FALSE(scram.VerifyServerFinal("", &error)) << r.name;
        EXPECT_FALSE(scram.VerifyServerFinal("e=invalid-proof", &error)) << r.name;
        EXPECT_EQ(error, QStringLiteral("SCRAM: invalid-proof")) << r.name;
    }
}

TEST(Scram, RefusesServerMessagesThatCannotBeTrusted) {
    struct Row {
        const char* name;
        QByteArray serverFirst;
    };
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
        QString chosen;
    };
    const Row rows[] = {
        {{"PLAIN", "SCRAM-SHA-1", "SCRAM-SHA-256", "DIGEST-MD5"}, false, "SCRAM-SHA-256"},
        {{"SCRAM-SHA-256-PLUS", "SCRAM-SHA-1", "X-OAUTH2"}, false, "SCRAM-SHA-1"},
        {{"PLAIN", "DIGEST-MD5"}, false, "DIGEST-MD5"},
        {{"PLAIN", "DIGEST-MD5"}, true, "DIGEST-MD5"},
        {{"PLAIN", "X-OAUTH2"}, false, ""},
        {{"PLAIN", "X-OAUTH2"}, true, "PLAIN"},
        {{"scram-sha-1"}, false, ""},  // mechanism names are upper case
        {{}, true, ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ChooseSaslMechanism(r.offered, r.tls), r.chosen) << r.offered.join(",").toStdString();

    int calls = 0;
    const QByteArray nonce = NewScramNonce([&calls] { return static_cast<quint32>(calls++ * 7); });
    EXPECT_EQ(nonce.size(), 24);
    EXPECT_FALSE(nonce.contains(','));
}
