// Local folders, the shared-folder grant and the start-up link as an XDG autostart entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <filesystem>
#include <fstream>

#include "common/AutoRunLink.h"
#include "common/LocalFolders.h"
#include "common/SystemInfo.h"
#include "support/PeerProcess.h"

namespace {

// Converts a filesystem path to a QString through its narrow native string, so expected values
// compare directly with the QString results of the library calls.
QString Str(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

// Uses lstat, so a symlink reports its own mode and not its target's. The mask 07777 keeps the
// permission bits plus the setuid, setgid and sticky bits. A failed lstat returns 0, which fails
// any mode expectation instead of crashing.
mode_t ModeOf(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(Folders, LocalAppDataFolderFollowsXdgDataHome) {
    // Every path in the test is built under scratch.path(), so nothing reaches the real user's
    // data folder.
    vela::test::ScratchDir scratch("folders");
    ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
    // The expected value ends with a slash, and asking for the folder must also create it, as the
    // next check requires.
    EXPECT_EQ(vela::GetLocalAppDataFolder(), Str(scratch.path() / "data") + QLatin1Char('/'));
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "data"));
}

// Private folders: every part made on the way is 0700, and one left open is closed.
TEST(Folders, PrivateFoldersAreMadeForTheOwnerAloneAndOpenOnesAreClosed) {
    vela::test::ScratchDir scratch("private");
    // With a umask of 022 a plain mkdir would give 0755. Getting 0700 therefore shows the library
    // sets the mode itself rather than relying on the umask. The old umask is restored at the end.
    const mode_t umask = ::umask(022);
    const auto fresh = scratch.path() / "a" / "b" / "Files";
    EXPECT_TRUE(vela::EnsurePrivateFolder(Str(fresh)));
    // Each folder made on the way must be 0700, not only the leaf "Files".
    for (const auto& part : {scratch.path() / "a", scratch.path() / "a" / "b", fresh})
        EXPECT_EQ(ModeOf(part), 0700u) << part;

    // before is the mode set with chmod, made is the expected return of MakePrivateFolder, and
    // after is the expected mode afterwards.
    struct Row {
        const char* what;
        mode_t before;
        bool made;
        mode_t after;
    };
    // Any group or other bits are removed: for example 0755, 0750 and 0777 all become 0700. A mode
    // already narrower than 0700, such as 0500, is left as it is and still counts as success.
    const Row rows[] = {
        {"open to all", 0755, true, 0700},     {"open to the group", 0750, true, 0700},
        {"writable by all", 0777, true, 0700}, {"already private", 0700, true, 0700},
        {"narrower still", 0500, true, 0500},
    };
    for (const Row& row : rows) {
        const auto folder = scratch.path() / row.what;
        std::filesystem::create_directory(folder);
        ::chmod(folder.c_str(), row.before);
        EXPECT_EQ(vela::MakePrivateFolder(Str(folder)), row.made) << row.what;
        EXPECT_EQ(ModeOf(folder), row.after) << row.what;
    }
    // A regular file is refused and its 0644 mode is left untouched.
    const auto file = scratch.path() / "a file";
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0644);
    EXPECT_FALSE(vela::MakePrivateFolder(Str(file)));
    EXPECT_EQ(ModeOf(file), 0644u);
    ::umask(umask);
}

TEST(Folders, SharedFolderIsCreatedStickyAndRefusedWhenItIsNotARealFolder) {
    vela::test::ScratchDir scratch("shared");
    const auto fresh = scratch.path() / "a" / "shared";
    EXPECT_TRUE(vela::EnsureSharedFolder(Str(fresh)));
    // 01777 is the sticky bit plus read, write and search for everyone.
    EXPECT_EQ(ModeOf(fresh), 01777u);

    // A symlink to a valid shared folder is still refused, so the check does not follow links.
    const auto link = scratch.path() / "link";
    std::filesystem::create_symlink(fresh, link);
    EXPECT_FALSE(vela::EnsureSharedFolder(Str(link)));

    const auto file = scratch.path() / "file";
    std::ofstream(file) << "x";
    EXPECT_FALSE(vela::EnsureSharedFolder(Str(file)));

    ::setenv("VELA_MACHINE_DIR", link.c_str(), 1);
    // MachineDataFolder returns an empty string when VELA_MACHINE_DIR names the link. For the real
    // folder it returns the path with a trailing slash.
    EXPECT_EQ(vela::MachineDataFolder(), QString());
    ::setenv("VELA_MACHINE_DIR", fresh.c_str(), 1);
    EXPECT_EQ(vela::MachineDataFolder(), Str(fresh) + QLatin1Char('/'));
}

TEST(AutoRunLink, ExecValueIsQuotedAndEscapedAsTheDesktopFormatWants) {
    struct Case {
        const char* target;
        const char* args;
        const char* exec;
    };
    // A plain path is left unquoted. A space forces double quotes. Inside quotes, $ and " get a
    // backslash, and then every backslash is doubled again. One backslash in the target therefore
    // becomes four, and $x becomes two backslashes then $x. A % is doubled even without quotes.
    const Case cases[] = {
        {"/opt/vela/Vela_Client", "/AutoRun", "/opt/vela/Vela_Client /AutoRun"},
        {"/home/u/My Apps/Vela_Client", "/AutoRun", "\"/home/u/My Apps/Vela_Client\" /AutoRun"},
        {"/opt/$x/a\"b", "", "\"/opt/\\\\$x/a\\\\\"b\""},
        {"/opt/100%/Vela_Client", "/AutoRun", "/opt/100%%/Vela_Client /AutoRun"},
        {"/opt/back\\slash", "", "\"/opt/back\\\\\\\\slash\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            vela::DesktopExecValue(QString::fromUtf8(c.target), QString::fromUtf8(c.args)).toStdString(),
            c.exec)
            << c.target;
}

TEST(AutoRunLink, CheckAutoRunWritesTheAutostartEntryAndRemovesIt) {
    // XDG_CONFIG_HOME decides where the autostart entry goes: the autostart folder under it, with
    // a fixed file name.
    vela::test::ScratchDir scratch("autorun");
    ::setenv("XDG_CONFIG_HOME", (scratch.path() / "config").c_str(), 1);
    const auto link = scratch.path() / "config" / "autostart" / "Link for Vela_Client.desktop";
    EXPECT_EQ(vela::AutoRunLinkFile(), Str(link));

    vela::CheckAutoRun(true);
    QFile f(Str(link));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Empty parts are skipped, so blank lines cannot shift positions. The group header must be the
    // first line; the other keys may come in any order.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString exe = vela::ExecutablePath();
    EXPECT_EQ(lines.value(0), QStringLiteral("[Desktop Entry]"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Type=Application")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Comment=Link for Vela_Client")));
    EXPECT_TRUE(
        lines.contains(QStringLiteral("Exec=") + vela::DesktopExecValue(exe, QStringLiteral("/AutoRun"))));
    // The working directory written is the folder that holds the running executable.
    EXPECT_TRUE(lines.contains(QStringLiteral("Path=") + QFileInfo(exe).absolutePath()));

    vela::CheckAutoRun(true);  // every start writes it again
    EXPECT_TRUE(std::filesystem::exists(link));
    vela::CheckAutoRun(false);
    EXPECT_FALSE(std::filesystem::exists(link));
}

// The installer writes the link before the client has ever saved its settings: the first start must
// keep it (and take it as the user's choice), and only an explicit "off" removes it.
TEST(AutoRunLink, ALinkInPlaceAtStartIsKeptAndBecomesTheChoice) {
    vela::test::ScratchDir scratch("autorun-start");
    ::setenv("XDG_CONFIG_HOME", (scratch.path() / "config").c_str(), 1);
    const auto link = std::filesystem::path(vela::AutoRunLinkFile().toStdString());
    // A link written for an older install path stands in place before the first start, as an
    // installer would leave it.
    ASSERT_TRUE(vela::CreateLink(QStringLiteral("/opt/old/Vela_Client"), Str(link),
                                 QStringLiteral("Link for Vela_Client"), QStringLiteral("/AutoRun")));

    // RenewAutoRun reads the existing link as the user's choice and sets it to true. It also
    // rewrites the entry so Exec names the running executable rather than the old path.
    bool choice = false;  // a settings file without AutoRun
    vela::RenewAutoRun(choice);
    EXPECT_TRUE(choice);
    QFile f(Str(link));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        QString::fromUtf8(f.readAll()).contains(vela::DesktopExecValue(vela::ExecutablePath(), "/AutoRun")))
        << "renewed for the running program";

    // After an explicit off the link is gone. A later start with choice false keeps it absent, and
    // one with choice true writes it again.
    vela::CheckAutoRun(false);  // the user turns it off in the settings dialog
    choice = false;
    vela::RenewAutoRun(choice);
    EXPECT_FALSE(choice);
    EXPECT_FALSE(std::filesystem::exists(link)) << "and the next start leaves it off";
    choice = true;
    vela::RenewAutoRun(choice);
    EXPECT_TRUE(std::filesystem::exists(link));
}

TEST(AutoRunLink, ATargetThatCannotBeExpressedIsRefused) {
    vela::test::ScratchDir scratch("badlink");
    const QString link = Str(scratch.path() / "x.desktop");
    // A newline in the target would add a line of its own to the entry. CreateLink returns false
    // and leaves no file behind.
    EXPECT_FALSE(vela::CreateLink(QStringLiteral("/opt/a\nExec=evil"), link, QStringLiteral("d"), QString()));
    EXPECT_FALSE(std::filesystem::exists(link.toStdString()));
}

}  // namespace
