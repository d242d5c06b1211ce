// The chat object's log: settings line with the password masked, and the received/sent packet lines.
#include "ChatTestSupport.h"
#include "client/chat/JabberObject.h"
#include "client/chat/JabberPackets.h"
#include "common/BaseLog.h"
#include "support/PeerProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vela::chat;

// Every home, config, data, runtime, state, cache, log and machine directory variable points into
// the scratch directory, so whatever the log writes lands somewhere the test can read back in
// full.
TEST(ChatLog, WritesSettingsAndPacketsButNeverThePassword) {
    vela::test::ScratchDir scratch("chat-log");
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME",
                            "XDG_CACHE_HOME", "VELA_LOG_DIR", "VELA_MACHINE_DIR"}) {
        const auto dir = scratch.path() / var;
        std::filesystem::create_directories(dir);
        ::setenv(var, dir.c_str(), 1);
    }
    vela::chat::test::EnsureApp();
    // The application must exist before StartLog, and the chat object lives in an inner scope so
    // it is destroyed before StopLog ends the log.
    vela::StartLog();
    {
        TJabberObject chat;
        chat.PersonalJabberSettings.JIDNode = "alice";
        chat.PersonalJabberSettings.JIDDomain = "localhost";
        chat.PersonalJabberSettings.JIDPassword = "s3cret-Pass";
        // ReadValues turns the personal settings into the values the settings line prints, with
        // the password shown only as asterisks.
        chat.ReadValues();
        chat.JStatus = tjsConnecting;
        // The header is 22 bytes, the size the received-packet line at the end expects.
        chat.ProcessReceived("<stream:stream id='1'>");
        // Eleven bytes, matching the sent-packet line expected below.
        chat.SendStr("<presence/>");
        chat.SendData(" \t ");  // keep-alives are not logged
        // A PLAIN sign-in (only ever inside TLS) carries the password, merely Base64-coded.
        chat.SendStr(
            Packet_Auth("PLAIN", QString::fromLatin1(QByteArray("\0alice\0s3cret-Pass", 18).toBase64())));
        // What a chat peer sends in bulk costs the log a bounded amount per packet, its size said in full.
        for (int i = 0; i < 40; ++i)
            chat.ProcessReceived("<message><body>" + QByteArray(100 * 1024, 'z') + "</body></message>");
    }
    vela::StopLog();

    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    EXPECT_NE(all.find("Settings: Host=; Port=5222; JIDNode=alice; JIDDomain=localhost; JIDResource=Тестовый "
                       "пользователь; JIDPassword=********"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("Принят пакет: размер: 22 байт(а)"), std::string::npos);
    EXPECT_NE(all.find("Отправлен пакет: размер: 11 байт(а)"), std::string::npos);
    // The keep-alive is 3 bytes, so no line with that size may appear.
    EXPECT_EQ(all.find("размер: 3 байт(а)"), std::string::npos);
    EXPECT_EQ(all.find("s3cret-Pass"), std::string::npos);
    // The Base64 form of the PLAIN payload counts as the password too and must be masked like the
    // plain text.
    EXPECT_EQ(all.find(QByteArray("\0alice\0s3cret-Pass", 18).toBase64().toStdString()), std::string::npos);
    EXPECT_NE(all.find("mechanism='PLAIN'>********</auth>"), std::string::npos) << all;
    // Each message is 100 × 1024 = 102400 body bytes plus 15 for the opening tags and 17 for the
    // closing ones, giving 102432.
    EXPECT_NE(all.find("Принят пакет: размер: 102432 байт(а)"), std::string::npos);
    // Forty packets of about 100 KiB each must fit in 40 × 8 × 1024 = 327680 bytes, so each packet
    // is logged with under 8 KiB on average.
    EXPECT_LT(all.size(), 40u * 8 * 1024) << "4 MB of messages";
}
