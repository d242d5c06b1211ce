// The service's I/O-free parts: HTTP request parsing and limits, a connection's request pipeline,
// comma text, versions, fixture placeholders, file names, password hashes and download bodies.
#include "client/store/orm_Values.h"
#include "tools/devservice/HttpMessage.h"
#include "tools/devservice/HttpPipeline.h"
#include "tools/devservice/PasswordHash.h"
#include "tools/devservice/ServiceRoutes.h"
#include "tools/devservice/ServiceText.h"

#include <gtest/gtest.h>

using namespace vela::devservice;

namespace {

// One parse expectation, with the name fed to SCOPED_TRACE so that a failure reports which input
// broke.
struct ParseCase {
    const char* name;
    QByteArray input;
    HttpParseState state;
    int status;  // for Malformed
};

}  // namespace

// Limits are judged on what the header declares, not on bytes received. "body-over-limit" declares
// 11 bytes against a maximum of 10 and gets 413 before any body arrives. "header-over-limit" gets
// 431 once its 300-byte line passes 256 bytes, even though the header never ended.
TEST(DevServiceHttp, RequestsAreCompleteIncompleteOrRejected) {
    HttpLimits limits;
    // Kept small so a single 300-byte header line is enough to exceed it.
    limits.maxHeaderBytes = 256;
    // A Content-Length of 11 is exactly one over this limit.
    limits.maxBodyBytes = 10;
    const ParseCase cases[] = {
        {"post-with-body", "POST /soap/IORMExchange HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
         HttpParseState::Complete, 0},
        {"get-no-body", "GET /updateveladata_5 HTTP/1.1\r\nHost: x\r\n\r\n", HttpParseState::Complete, 0},
        {"body-not-yet-there", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", HttpParseState::Incomplete,
         0},
        {"header-not-ended", "POST / HTTP/1.1\r\nContent-Le", HttpParseState::Incomplete, 0},
        {"body-over-limit", "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", HttpParseState::Malformed, 413},
        {"header-over-limit", "GET / HTTP/1.1\r\nX: " + QByteArray(300, 'a'), HttpParseState::Malformed, 431},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HttpParseState::Malformed, 501},
        {"negative-length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HttpParseState::Malformed, 400},
        {"two-lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         HttpParseState::Malformed, 400},
        {"huge-length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
         HttpParseState::Malformed, 400},
        {"no-version", "GET /\r\n\r\n", HttpParseState::Malformed, 400},
        {"relative-target", "GET x HTTP/1.1\r\n\r\n", HttpParseState::Malformed, 400},
        {"header-without-colon", "GET / HTTP/1.1\r\nbroken\r\n\r\n", HttpParseState::Malformed, 400},
        {"http2-preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", HttpParseState::Malformed, 400},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpParseResult r = ParseHttpRequest(c.input, limits);
        EXPECT_EQ(r.state, c.state);
        // The expected status is compared only for rejected input; Complete and Incomplete cases
        // carry 0, which is never checked.
        if (c.state == HttpParseState::Malformed) {
            EXPECT_EQ(r.errorStatus, c.status);
        }
    }
}

// The header lookup ignores case, since "soapaction" finds "SOAPAction". path() drops the "?wsdl"
// query from the target.
TEST(DevServiceHttp, CompleteRequestGivesItsPartsAndLength) {
    const QByteArray wire =
        "POST /soap/IORMExchange?wsdl HTTP/1.1\r\nSOAPAction: \"urn:x#y\"\r\nContent-Length: 4\r\n\r\n"
        "bodyEXTRA";
    const HttpParseResult r = ParseHttpRequest(wire, {});
    ASSERT_EQ(r.state, HttpParseState::Complete);
    EXPECT_EQ(r.request.method, "POST");
    EXPECT_EQ(r.request.path(), "/soap/IORMExchange");
    EXPECT_EQ(r.request.header("soapaction"), "\"urn:x#y\"");
    EXPECT_EQ(r.request.body, "body");
    // The 5 trailing bytes "EXTRA" belong to whatever follows on the connection. consumed
    // therefore stops where this request's 4-byte body ends.
    EXPECT_EQ(r.consumed, wire.size() - 5);
}

// Every strict prefix, including the empty one, must stay Incomplete and never become Malformed.
// Otherwise a valid request arriving in pieces would be rejected halfway.
TEST(DevServiceHttp, EveryPrefixOfAValidRequestIsIncomplete) {
    const QByteArray wire = "POST /soap/IORMExchange HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
    for (qsizetype n = 0; n < wire.size(); ++n)
        EXPECT_EQ(ParseHttpRequest(wire.left(n), {}).state, HttpParseState::Incomplete) << n;
}

// expectsContinue becomes true only when the blank line ends the header. The request is still
// Incomplete then, waiting for its 3-byte body.
TEST(DevServiceHttp, ExpectContinueIsSeenOnceTheHeaderIsComplete) {
    const QByteArray head =
        "POST /soap/IORMExchange HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n";
    EXPECT_FALSE(ParseHttpRequest(head, {}).expectsContinue);  // the header is not over yet
    const HttpParseResult waiting = ParseHttpRequest(head + "\r\n", {});
    EXPECT_EQ(waiting.state, HttpParseState::Incomplete);
    EXPECT_TRUE(waiting.expectsContinue);
    EXPECT_EQ(ParseHttpRequest(head + "\r\nabc", {}).state, HttpParseState::Complete);
}

// Without a second argument, the serialized reply asks to close the connection. Content-Length is
// taken from the body, so "<x/>" gives 4.
TEST(DevServiceHttp, ResponseCarriesLengthAndClosesTheConnection) {
    HttpResponse response;
    response.status = 413;
    response.body = "<x/>";
    const QByteArray wire = SerializeHttpResponse(response);
    EXPECT_TRUE(wire.startsWith("HTTP/1.1 413 Payload Too Large\r\n"));
    EXPECT_TRUE(wire.contains("\r\nContent-Length: 4\r\n"));
    EXPECT_TRUE(wire.contains("\r\nConnection: close\r\n"));
    EXPECT_TRUE(wire.endsWith("\r\n\r\n<x/>"));
}

// HTTP/1.1 stays open by default and HTTP/1.0 closes by default. Connection tokens are matched in
// any case inside a comma list, and a close token wins over keep-alive. Only the Connection header
// is read, so "X-Note: close" changes nothing.
TEST(DevServiceHttp, ConnectionStaysOpenAsTheClientsVersionAndHeaderSay) {
    const struct {
        const char* name;
        QByteArray head;
        bool keepAlive;
    } cases[] = {
        {"http11-default", "GET / HTTP/1.1\r\n", true},
        {"http11-close", "GET / HTTP/1.1\r\nConnection: close\r\n", false},
        {"http11-close-any-case-in-list", "GET / HTTP/1.1\r\nConnection: Upgrade, CLOSE\r\n", false},
        {"http10-default", "GET / HTTP/1.0\r\n", false},
        {"http10-keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n", true},
        {"close-wins-over-keep-alive", "GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n",
         false},
        {"other-header-mentions-close", "GET / HTTP/1.1\r\nX-Note: close\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Appending the blank line ends each header, so every case parses Complete.
        const HttpParseResult r = ParseHttpRequest(c.head + "\r\n", {});
        ASSERT_EQ(r.state, HttpParseState::Complete);
        EXPECT_EQ(WantsKeepAlive(r.request), c.keepAlive);
    }
    // Passing true yields a keep-alive reply with no "close" anywhere in it.
    const QByteArray kept = SerializeHttpResponse(HttpResponse{}, true);
    EXPECT_TRUE(kept.contains("\r\nConnection: keep-alive\r\n"));
    EXPECT_FALSE(kept.contains("close"));
}

namespace {

// One connection's replies, each as "<status> <echoed target> <what follows>".
QStringList PipelineReplies(const std::vector<QByteArray>& reads) {
    // Echoing the target shows which request each reply answers.
    const auto echo = [](const HttpRequest& request) {
        HttpResponse response;
        response.body = request.target;
        return response;
    };
    // Rejections answer with body "-", so they cannot be mistaken for an echoed target.
    const auto refuse = [](int status, const QByteArray&) {
        HttpResponse response;
        response.status = status;
        response.body = "-";
        return response;
    };
    HttpLimits limits;
    // Lets the 11-byte body of "body-over-limit-drains" be refused.
    limits.maxBodyBytes = 10;
    HttpPipeline pipeline(
        echo, refuse, [](const QString&) {}, limits);
    QStringList replies;
    for (const QByteArray& read : reads) {
        for (const HttpPipeline::Reply& reply : pipeline.Feed(read)) {
            // "HTTP/1.1 " is 9 bytes long, so the status code sits at bytes 9 to 11. For example,
            // "HTTP/1.1 200 OK" gives "200".
            const QByteArray status = reply.bytes.mid(9, 3);
            // An interim 100 reply has an empty body, which is why it appears as "100  open" with
            // two spaces.
            const QByteArray body = reply.bytes.mid(reply.bytes.indexOf("\r\n\r\n") + 4);
            const char* after = reply.after == HttpPipeline::After::KeepOpen ? "open"
                                : reply.after == HttpPipeline::After::Close  ? "close"
                                                                             : "drain";
            replies << QString::fromLatin1(status + ' ' + body + ' ' + after);
        }
    }
    return replies;
}

}  // namespace

// Each wire is fed three ways: whole, split at every cut into two reads, and one byte per read.
// All three must give identical replies. "malformed-drains" never answers /c after its 400. In
// "incomplete-waits", /b gets nothing because its header never ends.
TEST(DevServiceHttp, PipelinedRequestsAreAnsweredInOrderHoweverTheBytesArrive) {
    const struct {
        const char* name;
        QByteArray wire;
        QStringList replies;
    } cases[] = {
        {"three-in-one",
         "GET /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 2\r\n\r\nxyGET /c HTTP/1.1\r\n\r\n",
         {"200 /a open", "200 /b open", "200 /c open"}},
        {"close-ends-it",
         "GET /a HTTP/1.1\r\nConnection: close\r\n\r\nGET /b HTTP/1.1\r\n\r\n",
         {"200 /a close"}},
        {"http10-closes", "GET /a HTTP/1.0\r\n\r\nGET /b HTTP/1.1\r\n\r\n", {"200 /a close"}},
        {"malformed-drains",
         "GET /a HTTP/1.1\r\n\r\nBROKEN\r\n\r\nGET /c HTTP/1.1\r\n\r\n",
         {"200 /a open", "400 - drain"}},
        {"body-over-limit-drains",
         "POST /a HTTP/1.1\r\nContent-Length: 11\r\n\r\n0123456789X",
         {"413 - drain"}},
        {"incomplete-waits", "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n", {"200 /a open"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PipelineReplies({c.wire}), c.replies);
        // ASSERT stops at the first failing cut and reports it, instead of repeating the failure
        // for every later cut.
        for (qsizetype cut = 1; cut < c.wire.size(); ++cut)
            ASSERT_EQ(PipelineReplies({c.wire.left(cut), c.wire.mid(cut)}), c.replies) << cut;
        std::vector<QByteArray> bytes;
        // Each element is a one-byte QByteArray holding a single byte of the wire.
        for (const char b : c.wire)
            bytes.emplace_back(1, b);
        EXPECT_EQ(PipelineReplies(bytes), c.replies);
    }
}

// The first head, fed whole, gets one 100 reply; the reads "a" and "b" add no reply. Then "c"
// completes the body "abc", giving 200, and the second head in the same read gets its own 100.
// Finally "xyz" completes the second request. A request gets one 100, not one per read.
TEST(DevServiceHttp, ContinueIsSentOncePerRequestThatAsksForIt) {
    const QByteArray head = "POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
    EXPECT_EQ(PipelineReplies({head, "a", "b", "c" + head, "xyz"}),
              (QStringList{"100  open", "200 /a open", "100  open", "200 /a open"}));
}

// Doubled quotes inside a quoted item become one quote, and empty items between or after commas
// are kept. Blank input gives no items. Unquoted items are trimmed, but text after a closing quote
// is kept, so "\"a b\" " gives "a b ".
TEST(DevServiceText, CommaTextSplitsQuotedItems) {
    const struct {
        QString input;
        QStringList items;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"C0000000-0000-4000-8000-000000000001,7", {"C0000000-0000-4000-8000-000000000001", "7"}},
        {"\"my file.txt\",120,op", {"my file.txt", "120", "op"}},
        {"\"a,b\",\"say \"\"hi\"\"\"", {"a,b", "say \"hi\""}},
        {"x,,y", {"x", "", "y"}},
        {"x,", {"x", ""}},
        {"   ", {}},
        {" 17 , \"a b\" ,x ", {"17", "a b ", "x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommaText(c.input), c.items) << c.input.toStdString();
}

TEST(DevServiceText, VersionsCompareByNumericParts) {
    EXPECT_LT(CompareVersions("1.2.9.0", "1.2.10"), 0);
    EXPECT_EQ(CompareVersions("2.0", "2.0.0.0"), 0);
    EXPECT_GT(CompareVersions("3", "2.99.99"), 0);
    EXPECT_LT(CompareVersions("", "1.0"), 0);  // a client without a version is the oldest
}

// Known names are replaced and unknown ones stay as written. NOW with an offset in days or hours
// is taken from the given time, not the clock. The 29-character result reads back through
// ORMStrToDateTime to exactly one day earlier, and +2h reads back as 7200 seconds later.
TEST(DevServiceText, PlaceholdersExpandToValuesAndRelativeDates) {
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
    const QHash<QString, QString> values{{"CHAT_HOST", "chat.local"}};
    EXPECT_EQ(ExpandPlaceholders("${CHAT_HOST}:5222 ${UNKNOWN}", values, now), "chat.local:5222 ${UNKNOWN}");
    const QString date = ExpandPlaceholders("${NOW-1d}", values, now);
    EXPECT_EQ(date.size(), 29);
    EXPECT_EQ(vela::store::ORMStrToDateTime(date), now.addDays(-1));
    EXPECT_EQ(vela::store::ORMStrToDateTime(ExpandPlaceholders("${NOW+2h}", values, now)), now.addSecs(7200));
}

// Only the part after the last "\" or "/" survives. Spaces become "_", ";" and "$" are dropped,
// and Cyrillic letters are kept. A name made only of dots ends up empty.
TEST(DevServiceText, FileNamesLoseFoldersAndUnsafeCharacters) {
    EXPECT_EQ(SafeFileName("C:\\Users\\me\\отчёт 1.txt"), "отчёт_1.txt");
    EXPECT_EQ(SafeFileName("../../etc/passwd"), "passwd");
    EXPECT_EQ(SafeFileName("..."), "");
    EXPECT_EQ(SafeFileName("a;rm -rf$.sh"), "arm_-rf.sh");
}

// The hash is built with 1000 iterations, and the stored text never contains the password. Each
// bad stored form must fail rather than match: empty, the plain password, altered pbkdf2-sha256
// strings, or another scheme.
TEST(DevServicePasswords, HashesVerifyOnlyTheirPassword) {
    const QString stored = HashPassword("пароль-1", 1000);
    EXPECT_TRUE(IsPasswordHash(stored));
    EXPECT_FALSE(stored.contains("пароль"));
    EXPECT_TRUE(VerifyPassword("пароль-1", stored));
    EXPECT_FALSE(VerifyPassword("пароль-2", stored));
    EXPECT_FALSE(VerifyPassword("", stored));
    EXPECT_NE(HashPassword("пароль-1", 1000), stored);  // a fresh salt each time
    for (const QString& bad : {QString(), QString("пароль-1"), QString("pbkdf2-sha256$0$AA==$AA=="),
                               QString("pbkdf2-sha256$1000$!!$AA=="), QString("md5$1$a$b")}) {
        EXPECT_FALSE(VerifyPassword("пароль-1", bad)) << bad.toStdString();
    }
}

// The length is prefixed as 4 little-endian bytes. For 0x0102 (258) bytes the prefix is 02 01 00
// 00 and the total is 262; an empty body gives four zero bytes.
TEST(DevServiceDownloads, BodiesStartWithTheLittleEndianLength) {
    EXPECT_EQ(LengthPrefixed({}), QByteArray(4, '\0'));
    const QByteArray body = LengthPrefixed(QByteArray(0x0102, 'z'));
    ASSERT_EQ(body.size(), 0x0102 + 4);
    EXPECT_EQ(body.left(4), QByteArray::fromHex("02010000"));
}

// The User-Agent is a percent-encoded bracketed list ("%5B" is "[", "%2C" is ",", "%20" is a
// space). The author and file name are read from it only when cmd is file. A plain agent string,
// or another cmd, returns false.
TEST(DevServiceDownloads, ChatFileRequestIsReadFromTheUserAgent) {
    QString author, file;
    EXPECT_TRUE(
        ParseFileRequest("%5Bcmd%3Dfile%2Cauthorid%3DB0000000-0000-4000-8000-000000000001%2C"
                         "%22filename%3Da%20b.txt%22%5D",
                         author, file));
    EXPECT_EQ(author, "B0000000-0000-4000-8000-000000000001");
    EXPECT_EQ(file, "a b.txt");
    EXPECT_FALSE(ParseFileRequest("curl/8.0", author, file));
    EXPECT_FALSE(ParseFileRequest("[cmd=ping,authorid=x,filename=y]", author, file));
}

// A password verified once for a user is remembered, but a wrong password still fails afterwards.
// Once the stored hash changes, the old password fails and the new one is derived again.
TEST(DevServicePasswords, RememberedPasswordsStillRejectOthersAndChangedHashes) {
    VerifiedPasswords verified;
    const QString stored = HashPassword("верный", 1000);
    EXPECT_FALSE(verified.Verify("u1", "неверный", stored));
    EXPECT_TRUE(verified.Verify("u1", "верный", stored));
    EXPECT_TRUE(verified.Verify("u1", "верный", stored));  // from memory
    EXPECT_FALSE(
        verified.Verify("u1", "неверный", stored));  // a remembered login does not open other passwords
    const QString changed = HashPassword("новый", 1000);
    EXPECT_FALSE(verified.Verify("u1", "верный", changed));  // the stored form changed: derived again
    EXPECT_TRUE(verified.Verify("u1", "новый", changed));
}
