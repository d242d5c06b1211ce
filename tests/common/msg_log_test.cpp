// Message logs: handles, the header entries, the line format, logging switched off, and the size
// cap that sets the full file aside once.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <filesystem>

#include "common/MsgLog.h"
#include "common/SystemInfo.h"
#include "support/PeerProcess.h"

namespace {

using namespace vela;

QStringList Lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("<missing>")};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
    lines.removeLast();
    return lines;
}

// The tag and text fields of each line, after checking the time field's form.
QStringList Entries(const QStringList& lines) {
    const QRegularExpression stamp(
        QStringLiteral("^\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\t"));
    QStringList out;
    for (const QString& l : lines) {
        EXPECT_TRUE(stamp.match(l).hasMatch()) << l.toStdString();
        out << l.mid(24);
    }
    return out;
}

class MsgLogTest : public ::testing::Test {
protected:
    QString Path(const char* name) { return QString::fromStdString((scratch_.path() / name).string()); }
    vela::test::ScratchDir scratch_{"msglog"};
};

TEST_F(MsgLogTest, OpeningWritesTheHeaderEntriesAndHandlesCountUp) {
    const QString path = Path("SIP.log");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old content\r\n");
    old.close();

    const std::uint16_t h = InitMsgLog(path, true, 20);
    EXPECT_GT(h, 0);
    WriteMsgLog(h, QByteArray("SEND"), QByteArray("REGISTER sip:vela SIP/2.0\r\nVia: SIP/2.0/UDP"));
    const QStringList lines = Lines(path);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(
        Entries(lines.mid(0, 4)),
        QStringList({QStringLiteral("LOG\tFileName=") + vela::ExecutablePath(),
                     QStringLiteral("LOG\tVersion=") + vela::ProgramFileVersion(),
                     QStringLiteral("LOG\tЛог запущен"), QStringLiteral("SEND\tREGISTER sip:vela SIP/2.0")}));
    EXPECT_EQ(lines[4], QStringLiteral("Via: SIP/2.0/UDP"));  // the text's own line break is kept
    const std::uint16_t next = InitMsgLog(Path("other.log"), true, 0);
    EXPECT_EQ(next, h + 1);
}

TEST_F(MsgLogTest, ALogSwitchedOffGetsAnEmptyFileAndNoEntries) {
    const QString path = Path("off.log");
    const std::uint16_t h = InitMsgLog(path, false, 0);
    EXPECT_GT(h, 0);
    EXPECT_FALSE(LogEnabled(h));
    WriteMsgLog(h, QStringLiteral("SEND"), QStringLiteral("x"));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(QFile(path).size(), 0);
}

TEST_F(MsgLogTest, UnknownHandlesAndMissingFilesAreIgnored) {
    WriteMsgLog(0, QStringLiteral("X"), QStringLiteral("y"));
    WriteMsgLog(65535, QStringLiteral("X"), QStringLiteral("y"));
    EXPECT_FALSE(LogEnabled(0));
    ClearIOLog(60000);
    const std::uint16_t h = InitMsgLog(Path("nodir/sub/x.log"), true, 0);  // folder missing
    EXPECT_TRUE(LogEnabled(h));
    WriteMsgLog(h, QStringLiteral("X"), QStringLiteral("y"));  // swallowed
    EXPECT_FALSE(QFile::exists(Path("nodir/sub/x.log")));
}

TEST_F(MsgLogTest, PassingTheCapSetsTheFileAsideAndStartsAfresh) {
    EXPECT_EQ(MsgLogTmpName(QStringLiteral("/a/SIP.log")), QStringLiteral("/a/SIP_tmp.log"));
    EXPECT_EQ(MsgLogTmpName(QStringLiteral("/a/b.c.txt")), QStringLiteral("/a/b.c_tmp.txt"));
    EXPECT_EQ(MsgLogTmpName(QStringLiteral("/a/plain")), QStringLiteral("/a/plain_tmp"));

    const QString path = Path("SIP.log");
    const std::uint16_t h = InitMsgLog(path, true, 1);
    const QByteArray chunk(64 * 1024, 'x');
    int written = 0;
    while (QFile(path).size() < 1048576) {
        WriteMsgLog(h, QByteArray("BULK"), chunk);
        ++written;
    }
    EXPECT_FALSE(QFile::exists(Path("SIP_tmp.log")));  // at the cap, not yet set aside
    const qint64 full = QFile(path).size();
    WriteMsgLog(h, QByteArray("NEXT"), QByteArray("first after the cap"));
    EXPECT_EQ(QFile(Path("SIP_tmp.log")).size(), full);
    const QStringList fresh = Entries(Lines(path));
    ASSERT_EQ(fresh.size(), 3);
    EXPECT_TRUE(fresh[0].startsWith(QStringLiteral("LOG\tFileName=")));
    EXPECT_TRUE(fresh[1].startsWith(QStringLiteral("LOG\tVersion=")));
    EXPECT_EQ(fresh[2], QStringLiteral("NEXT\tfirst after the cap"));
    EXPECT_GT(written, 10);
}

}  // namespace
