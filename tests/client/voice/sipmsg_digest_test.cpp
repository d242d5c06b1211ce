// MD5, the digest response of RFC 2617 and the identifier generators.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "client/voice/SipDigest.h"
#include "client/voice/SipIds.h"

using namespace vela::voice;

namespace {

TEST(SipDigest, Md5VectorsOfRfc1321AreLowerCaseHex) {
    struct TCase {
        std::string Input, Digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(md(c.Input), c.Digest) << c.Input;
    // Single-byte text is hashed as its bytes, NUL and high bytes included.
    EXPECT_EQ(md(std::string("\0\xff", 2)), MD5DigestToStr(MD5String(std::string("\0\xff", 2))));
    EXPECT_NE(md(std::string("\0\xff", 2)), md("\xff"));
}

TEST(SipDigest, Rfc2617WorkedExample) {
    // RFC 2617 section 3.5: Mufasa, "Circle Of Life", GET /dir/index.html, qop auth.
    EXPECT_EQ(AutResponseForUri("GET", "/dir/index.html", "Mufasa", "testrealm@host.com", "Circle Of Life",
                                "auth", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", ""),
              "6629fae49393a05397450978507c4ef1");
}

TEST(SipDigest, ResponseByQop) {
    struct TCase {
        const char* Name;
        std::string Method, User, Server, Qop, Body, Expected;
    } cases[] = {
        // md(HA1:nonce:HA2) without qop; the uri is sip:{Server} without a user.
        {"no-qop-register", "REGISTER", "", "pbx.example", "", "", "08a148d70cde41393de47ae3d82bad83"},
        // auth-int hashes the body into HA2; nc, cnonce and qop stand between nonce and HA2.
        {"auth-int-over-body", "INVITE", "2002", "pbx.example", "auth-int",
         "v=0\r\no=- 1 0 IN IP4 192.0.2.1\r\n", "9d3c67fdb0a3be87b08f7d2741c37811"},
        {"auth-int-empty-body", "INVITE", "2002", "pbx.example", "auth-int", "",
         "26e072b0b49337ba34de97432376d353"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(AutResponse(c.Method, c.User, c.Server, "1001", "pbx", "secret", c.Qop, "n0nce", "c0ffee",
                              c.Body),
                  c.Expected)
            << c.Name;
}

TEST(SipDigest, AutResponseIsTheUriFormOverSipUri) {
    EXPECT_EQ(AutResponse("INVITE", "2002", "pbx.example", "u", "r", "p", "auth", "n", "c", ""),
              AutResponseForUri("INVITE", "sip:2002@pbx.example", "u", "r", "p", "auth", "n", "c", ""));
    EXPECT_EQ(AutResponse("REGISTER", "", "pbx.example", "u", "r", "p", "", "n", "c", ""),
              AutResponseForUri("REGISTER", "sip:pbx.example", "u", "r", "p", "", "n", "c", ""));
    // With qop auth the body does not count.
    EXPECT_EQ(AutResponse("INVITE", "2002", "pbx.example", "u", "r", "p", "auth", "n", "c", "body"),
              AutResponse("INVITE", "2002", "pbx.example", "u", "r", "p", "auth", "n", "c", ""));
}

bool IsUpperHex(const std::string& s) {
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'F')) return false;
    return true;
}

TEST(SipIds, Shapes) {
    ReseedSipIdsRandomly();
    for (int i = 0; i < 200; ++i) {
        const std::string guid = NewStrGuid();
        ASSERT_EQ(guid.size(), 32u);
        EXPECT_TRUE(IsUpperHex(guid)) << guid;
        const std::string branch = GenerateBranch();
        ASSERT_EQ(branch.size(), 17u);
        EXPECT_EQ(branch.substr(0, 7), "z9hG4bK");
        EXPECT_TRUE(IsUpperHex(branch.substr(7))) << branch;
        const std::string tag = GenerateTag();
        ASSERT_EQ(tag.size(), 9u);
        EXPECT_TRUE(IsUpperHex(tag)) << tag;
        EXPECT_EQ(GenerateCallID().size(), 32u);
        const std::string cnonce = GenerateCNonce();
        ASSERT_EQ(cnonce.size(), 32u);
        EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(SipIds, SeedPinsTheSequenceAndIdsDiffer) {
    SeedSipIds(7);
    const std::string a1 = NewStrGuid(), b1 = GenerateBranch(), t1 = GenerateTag(), c1 = GenerateCNonce();
    SeedSipIds(7);
    EXPECT_EQ(NewStrGuid(), a1);
    EXPECT_EQ(GenerateBranch(), b1);
    EXPECT_EQ(GenerateTag(), t1);
    EXPECT_EQ(GenerateCNonce(), c1);
    SeedSipIds(8);
    EXPECT_NE(NewStrGuid(), a1);
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i)
        seen.insert(NewStrGuid());
    EXPECT_EQ(seen.size(), 1000u);
    ReseedSipIdsRandomly();
}

}  // namespace
