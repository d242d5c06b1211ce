// The installer's steps without a window, in a scratch home: what an installation writes (files, menu,
// desktop and start-up entries, uninstall and version records), that removal leaves the home exactly
// as it was, that a symlink in the way is never followed, the option files, and the failure texts.
#include "common/SystemInfo.h"
#include "setup/SetupEngine.h"
#include "setup/SetupOptions.h"
#include "setup_test_support.h"

#include <QDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

using namespace vela::setup;
using namespace vela::setup::test;

namespace {

// Converts a path to the QString form the setup API takes, through the path's native narrow
// string.
QString Q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// Returns the permission bits, including setuid, setgid and sticky, of the path itself: lstat
// reports a symlink's own mode, not its target's.
int Mode(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return int(st.st_mode & 07777);
}

// A pid that names no process any more.
qint64 EndedPid() {
    // The child exits at once and waitpid reaps it, so the returned pid names no living process
    // unless the system hands it out again.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Each test gets a fresh scratch home and a distribution folder holding an executable client
// script, the installer's bytes and two files under Lib.
class SetupEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = MakeHome(scratch_.path());
        dist_ = scratch_.path() / "dist";
        WriteText(dist_ / "Vela_Client", "#!/bin/sh\necho client\n");
        // The installed client is later expected with mode 0755, the same as this source copy.
        fs::permissions(dist_ / "Vela_Client", fs::perms(0755));
        WriteText(dist_ / "Vela_Setup", "installer bytes");
        WriteText(dist_ / "Lib/cef/libcef.so", "library");
        WriteText(dist_ / "Lib/readme.txt", "support libraries");
    }
    // Hands the scratch home's data, config, desktop and home folders to TSetupPaths::Under, so
    // the engine's targets all lie inside the scratch tree.
    TSetupPaths Paths() const {
        return TSetupPaths::Under(Q(dist_), Q(home_ / ".local/share"), Q(home_ / ".config"),
                                  Q(home_ / "Desktop"), Q(home_));
    }
    TSetupEngine Engine() const {
        // The progress callback ignores its argument. The installer file given here is the one the
        // first test expects to find installed as __uninstall.
        TSetupEngine engine(Paths(), Q(dist_ / "Vela_Setup"), [](int) {});
        // A fixed date makes the uninstall record predictable: 13 December 2026 is expected as
        // InstallDate=20261213.
        engine.SetToday(QDate(2026, 12, 13));
        return engine;
    }
    // Runs the removal script to its end, as the uninstaller's exit would let it.
    void RunSelfRemoval(const TSetupEngine& engine) {
        const fs::path script = scratch_.path() / "remove.sh";
        // The pid handed to the script is already gone, so the script acts as if the uninstaller
        // had already exited.
        WriteText(script, engine.SelfRemovalScript(EndedPid()).toStdString());
        // The script path is put in single quotes for the shell.
        const std::string command = "/bin/sh '" + script.string() + "'";
        // Any non-zero exit status from sh fails the calling test at this point.
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    vela::test::ScratchDir scratch_{"setup-engine"};
    fs::path home_, dist_;
};

TEST_F(SetupEngineTest, InstallWritesEveryPieceAndRemovalLeavesTheHomeAsItWas) {
    // This snapshot is taken before anything is installed, and the final Difference against it
    // must be empty.
    const auto before = Snapshot(home_);
    TSetupEngine engine = Engine();
    ASSERT_NO_THROW(engine.Setup());

    const fs::path target = home_ / ".local/share/KoBrevik/Vela";
    // Each row gives a file that must exist as a regular file, a piece of text it must contain,
    // and its permission bits. A mode of -1 means the mode is not checked.
    const struct {
        fs::path file;
        std::string contains;
        int mode;
    } expected[] = {
        {target / "Vela_Client", "echo client", 0755},
        {target / "__uninstall", "installer bytes", 0755},
        {target / "vela.svg", "<svg", 0644},
        {home_ / ".local/share/applications/kobrevik-vela.desktop",
         "Name=Ко-Бревик Вела\nComment=Ко-Бревик Вела\nExec=" + (target / "Vela_Client").string() +
             " Ко-Бревик Вела\n",
         0644},
        {home_ / "Desktop/Ко-Бревик Вела.desktop", "Icon=" + (target / "vela.svg").string(), 0755},
        {home_ / ".config/autostart/Link for Vela_Client.desktop",
         (target / "Vela_Client").string() + " /AutoRun", -1},
        {home_ / ".config/KoBrevik/Uninstall/Ko-Brevik Vela.ini",
         "[Ko-Brevik Vela]\nDisplayName=Ко-Бревик: Вела\nDisplayIcon=" + (target / "__uninstall").string() +
             "\nInstallDate=20261213\nPublisher=Ко-Бревик\nDisplayVersion=" +
             vela::ProgramFileVersion().toStdString() +
             "\nUnInstallString=" + (target / "__uninstall").string() + " -uninstall\n",
         0644},
        {home_ / ".config/KoBrevik/Ko-Brevik/Vela/Versions.ini",
         "Vela_Client=" + vela::ProgramFileVersion().toStdString() + "\n", 0644},
        {home_ / ".local/share/KoBrevik/Lib/cef/libcef.so", "library", -1},
        {home_ / ".local/share/KoBrevik/Lib/readme.txt", "support libraries", -1},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file.string());
        // symlink_status is used so that a symlink pointing to a regular file still fails this
        // check.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(e.file)));
        // On a mismatch the whole file text is printed.
        EXPECT_NE(ReadText(e.file).find(e.contains), std::string::npos) << ReadText(e.file);
        if (e.mode >= 0) {
            EXPECT_EQ(Mode(e.file), e.mode);
        }
    }

    // The client ran meanwhile and made its settings file; a second installation over the first
    // changes nothing for the removal.
    WriteText(target / "Vela_Client.ini", "[ConnectSettings]\nLogin=ivanov\n");
    // The test wrote Vela_Client.ini, yet the final difference must still be empty, so removal
    // after this second installation has to delete that file too.
    ASSERT_NO_THROW(Engine().Setup());

    TSetupEngine remover = Engine();  // a new process: it knows the installation from its manifest
    ASSERT_NO_THROW(remover.UnSetup());
    EXPECT_TRUE(fs::exists(target / "__uninstall")) << "the running uninstaller goes last, by the script";
    // Only after the script has run must the home match the first snapshot.
    RunSelfRemoval(remover);
    EXPECT_EQ(Difference(before, Snapshot(home_)), "");
}

// Removal must keep files the user put inside installed folders, and the folders leading to them.
TEST_F(SetupEngineTest, RemovalKeepsWhatTheUserAddedAndTheFoldersHoldingIt) {
    const auto before = Snapshot(home_);
    ASSERT_NO_THROW(Engine().Setup());
    const fs::path mine = home_ / ".local/share/applications/mine.desktop";
    const fs::path files = home_ / ".local/share/KoBrevik/Vela/Files/report.txt";
    WriteText(mine, "the user's own entry");
    WriteText(files, "received from the consultant");
    TSetupEngine remover = Engine();
    ASSERT_NO_THROW(remover.UnSetup());
    RunSelfRemoval(remover);
    EXPECT_EQ(ReadText(mine), "the user's own entry");
    EXPECT_EQ(ReadText(files), "received from the consultant");
    // The sizes 28 and 20 are the byte lengths of the two texts written above. KoBrevik and
    // applications are listed because the fresh home had neither.
    EXPECT_EQ(Difference(before, Snapshot(home_)),
              "+ .local/share/KoBrevik (d)\n"
              "+ .local/share/KoBrevik/Vela (d)\n"
              "+ .local/share/KoBrevik/Vela/Files (d)\n"
              "+ .local/share/KoBrevik/Vela/Files/report.txt (f 28)\n"
              "+ .local/share/applications (d)\n"
              "+ .local/share/applications/mine.desktop (f 20)\n");
}

// A user's installation keeps its folders to the user, also the ones an earlier installation left
// open; one for every user of the machine leaves them open to all.
TEST_F(SetupEngineTest, AUserInstallationKeepsItsFoldersToTheUser) {
    // With umask 022 a plain create would give 0755, so a 0700 result can only come from the
    // engine. The old umask is put back after both rows.
    const mode_t umask = ::umask(022);
    const struct {
        const char* what;
        bool machineWide;
        int mode;
    } rows[] = {{"the user's own", false, 0700}, {"for every user", true, 0755}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a fresh home whose program folders already exist at 0755. The user
        // row therefore shows the engine narrowing folders that already exist.
        fs::remove_all(home_);
        MakeHome(scratch_.path());
        fs::create_directories(home_ / ".local/share/KoBrevik/Vela");  // an earlier installation's
        fs::permissions(home_ / ".local/share/KoBrevik", fs::perms(0755));
        fs::permissions(home_ / ".local/share/KoBrevik/Vela", fs::perms(0755));
        TSetupPaths paths = Paths();
        // Only MachineWide differs between the rows; every path stays in the scratch home.
        paths.MachineWide = row.machineWide;
        TSetupEngine engine(paths, Q(dist_ / "Vela_Setup"), [](int) {});
        ASSERT_NO_THROW(engine.Setup());
        // The list mixes folders that existed before Setup with folders that Setup creates.
        for (const char* folder :
             {".local/share/KoBrevik", ".local/share/KoBrevik/Vela", ".local/share/KoBrevik/Lib",
              ".local/share/KoBrevik/Lib/cef", ".config/KoBrevik", ".config/autostart"})
            EXPECT_EQ(Mode(home_ / folder), row.mode) << folder;
    }
    ::umask(umask);
}

TEST_F(SetupEngineTest, ASymlinkWhereTheInstallerWritesIsNeverFollowed) {
    const fs::path outside = scratch_.path() / "outside";
    WriteText(outside / "precious.txt", "keep me");
    const struct {
        const char* name;
        fs::path link;
        fs::path pointsTo;
    } cases[] = {
        {"desktop entry", home_ / "Desktop/Ко-Бревик Вела.desktop", outside / "precious.txt"},
        {"menu entry", home_ / ".local/share/applications/kobrevik-vela.desktop", outside / "precious.txt"},
        {"program folder", home_ / ".local/share/KoBrevik/Vela", outside},
        {"parent folder", home_ / ".local/share/KoBrevik", outside},
        {"uninstall record", home_ / ".config/KoBrevik/Uninstall/Ko-Brevik Vela.ini",
         outside / "precious.txt"},
    };
    // For each case a fresh home gets a symlink at one place the installer writes. Setup must
    // throw ESetupError, the outside tree must be unchanged byte for byte, and the link must still
    // be in place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_);
        MakeHome(scratch_.path());
        // For the parent folder case this is .local/share, which MakeHome already made.
        fs::create_directories(c.link.parent_path());
        fs::create_symlink(c.pointsTo, c.link);
        // Snapshot does not follow links, so the comparison sees only the real outside files.
        const auto outsideBefore = Snapshot(outside);
        EXPECT_THROW(Engine().Setup(), ESetupError);
        EXPECT_EQ(Difference(outsideBefore, Snapshot(outside)), "");
        EXPECT_EQ(ReadText(outside / "precious.txt"), "keep me");
        EXPECT_TRUE(fs::is_symlink(c.link));
    }

    // Replaced by a symlink after installing, an installed file is not followed on removal either.
    fs::remove_all(home_);
    MakeHome(scratch_.path());
    ASSERT_NO_THROW(Engine().Setup());
    const fs::path program = home_ / ".local/share/KoBrevik/Vela/Vela_Client";
    fs::remove(program);
    // The installed client is swapped for a link to the outside file before UnSetup runs.
    fs::create_symlink(outside / "precious.txt", program);
    // UnSetup must still succeed, and the outside file must keep its text.
    ASSERT_NO_THROW(Engine().UnSetup());
    EXPECT_EQ(ReadText(outside / "precious.txt"), "keep me");
}

TEST_F(SetupEngineTest, AFailedStepKeepsWhatWasDoneAndTheRemovalStillFindsIt) {
    // Removing the client from the distribution makes Setup fail partway through.
    fs::remove(dist_ / "Vela_Client");
    const auto before = Snapshot(home_);
    TSetupEngine engine = Engine();
    try {
        engine.Setup();
        FAIL() << "the missing program was not reported";
    } catch (const ESetupError& e) {
        // The error text is the message, a CRLF, then the missing path. The box text puts one more
        // line with CRLF in front of it.
        EXPECT_EQ(e.Text, "Файл не существует.\r\n" + Q(dist_ / "Vela_Client"));
        EXPECT_EQ(TSetupEngine::InstallErrorBoxText(e.Text),
                  "Во время установки произошла ошибка. Установка не завершена.\r\nФайл не существует.\r\n" +
                      Q(dist_ / "Vela_Client"));
        // The first 27 characters are the 25-letter heading "Ошибка во время установки" followed
        // by \r\n. The rest of the status text is not compared.
        EXPECT_EQ(TSetupEngine::InstallErrorStatusText(e.Text).left(27), "Ошибка во время установки\r\n");
    }
    // The program folder made before the failure is expected to stay, so removal has something to
    // find.
    EXPECT_TRUE(fs::is_directory(home_ / ".local/share/KoBrevik/Vela"));
    TSetupEngine remover = Engine();
    ASSERT_NO_THROW(remover.UnSetup());
    RunSelfRemoval(remover);
    // Removal by a fresh engine must still return the home to its first snapshot.
    EXPECT_EQ(Difference(before, Snapshot(home_)), "");
}

// Each case writes its option files to a fresh folder, then compares five fields of
// ReadSetupOptions.
TEST(SetupOptions, FilesAreReadInTheirOrderAndNamesFilledIn) {
    const struct {
        const char* name;
        std::map<std::string, std::string> files;
        int hideMode, twoSteps;
        const char *product, *productR, *runFile;
    } cases[] = {
        {"no files: defaults", {}, 0, 0, "Ко-Бревик: Вела", "Ко-Бревик: Вела", ""},
        {"ProductNameR missing: the name twice",
         {{"SetupSettings.ini", "[SetupOptions]\nProductName=Вела Плюс\n"}},
         0,
         0,
         "Вела Плюс",
         "Вела Плюс",
         ""},
        {"the first IncludedSetup file by name, then SetupSettings.ini over it",
         {{"IncludedSetupB.ini", "[SetupOptions]\nHideMode=7\n"},
          {"IncludedSetupA.ini", "[SetupOptions]\nHideMode=1\nOnlyTwoStepsInstaller=1\nProductNameR=Велы\n"},
          {"SetupSettings.ini",
           "[SetupOptions]\nOnlyTwoStepsInstaller=0\n[RunAfterInstall]\nFileName=Vela_Client\n"}},
         1,
         0,
         "Ко-Бревик: Вела",
         "Велы",
         "Vela_Client"},
        {"only the first existing of the three settings files",
         {{"SetupClientSettings.ini", "[SetupOptions]\nHideMode=2\n"},
          {"SetupBrevikWizardSettings.ini", "[SetupOptions]\nHideMode=3\nProductName=Другое\n"}},
         2,
         0,
         "Ко-Бревик: Вела",
         "Ко-Бревик: Вела",
         ""},
        {"an unreadable number keeps the earlier value",
         {{"IncludedSetup.ini", "[SetupOptions]\nHideMode=1\n"},
          {"SetupSettings.ini", "[SetupOptions]\nHideMode=x\n"}},
         1,
         0,
         "Ко-Бревик: Вела",
         "Ко-Бревик: Вела",
         ""},
    };
    // In case three, IncludedSetupA sorts before B, so HideMode comes out 1, not 7.
    // SetupSettings.ini then sets OnlyTwoStepsInstaller back to 0, while ProductNameR=Велы
    // survives because nothing overrides it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the files of one case out of the next.
        vela::test::ScratchDir dir("setup-options");
        for (const auto& [name, text] : c.files)
            WriteText(dir.path() / name, text);
        const TSetupOptions o = ReadSetupOptions(Q(dir.path()));
        EXPECT_EQ(o.HideMode, c.hideMode);
        EXPECT_EQ(o.OnlyTwoStepsInstaller, c.twoSteps);
        EXPECT_EQ(o.ProdName, QString::fromUtf8(c.product));
        EXPECT_EQ(o.ProdNameR, QString::fromUtf8(c.productR));
        EXPECT_EQ(o.RunFileName, QString::fromUtf8(c.runFile));
    }
}

// %product% takes the first name and %productR% the second. The expected text shows that
// kDefaultPage1Title uses %productR%.
TEST(SetupOptions, ProductNamesReplaceTheirPlaceholders) {
    EXPECT_EQ(CaptionText("%product%", "Вела", "Велы"), "Вела");
    EXPECT_EQ(ControlText(kDefaultPage1Title, "Вела", "Велы"),
              "Вас приветствует мастер установки «Велы». Для продолжения установки нажмите кнопку «Далее».");
    EXPECT_EQ(ControlText("Запустить %productR% (%product%)", "Вела", "Велы"), "Запустить Велы (Вела)");
    EXPECT_EQ(CaptionText("%productR%/%product%", "Вела", "Велы"), "Велы/Вела");
}

// Removal is asked for by a program named __uninstall in either letter case, or by a second
// argument -uninstall or /UnInstall in either case. A bare word, a double dash, or a name with an
// extra suffix does not ask for it.
TEST(SetupMode, UninstallByNameOrSwitch) {
    const struct {
        QStringList arguments;
        bool uninstall;
    } cases[] = {
        {{"/opt/KoBrevik/Vela/__uninstall"}, true},
        {{"/x/__UNINSTALL"}, true},
        {{"/x/Vela_Setup", "-uninstall"}, true},
        {{"/x/Vela_Setup", "/UnInstall"}, true},
        {{"/x/Vela_Setup"}, false},
        {{"/x/Vela_Setup", "uninstall"}, false},
        {{"/x/Vela_Setup", "--uninstall"}, false},
        {{"/x/__uninstall.old"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UninstallRequested(c.arguments), c.uninstall) << c.arguments.join(' ').toStdString();
}

TEST(SetupPaths, AUserInstallStaysInTheHomeAndASystemOneGoesUnderOpt) {
    vela::test::ScratchDir scratch("setup-paths");
    const std::string home = (scratch.path() / "h").string();
    const struct {
        const char* scope;
        std::string target, menu, uninstall, safeBase;
    } cases[] = {
        {"user", home + "/.local/share/KoBrevik/Vela/",
         home + "/.local/share/applications/kobrevik-vela.desktop",
         home + "/.config/KoBrevik/Uninstall/Ko-Brevik Vela.ini", home + "/"},
        {"system", "/opt/KoBrevik/Vela/", "/usr/local/share/applications/kobrevik-vela.desktop",
         "/etc/opt/KoBrevik/Uninstall/Ko-Brevik Vela.ini", "/"},
    };
    // HOME is saved and restored at the end. The XDG variables are unset so that the user paths
    // come from HOME alone.
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope);
        ::setenv("VELA_SETUP_SCOPE", c.scope, 1);
        // VELA_SETUP_SCOPE, set just above, chooses between the user layout and the system layout.
        const TSetupPaths p = TSetupPaths::ForCurrentUser("/media/dist");
        // A trailing slash is added to the source folder.
        EXPECT_EQ(p.Source.toStdString(), "/media/dist/");
        EXPECT_EQ(p.Target.toStdString(), c.target);
        EXPECT_EQ(p.MenuEntry.toStdString(), c.menu);
        EXPECT_EQ(p.UninstallEntry.toStdString(), c.uninstall);
        // SafeBase is the home for a user installation and the filesystem root for a system one.
        EXPECT_EQ(p.SafeBase.toStdString(), c.safeBase);
        // The installing user's own pieces stay in the home either way.
        EXPECT_EQ(p.UserMenuEntry.toStdString(), home + "/.local/share/applications/kobrevik-vela.desktop");
        EXPECT_EQ(p.AutoRunLink.toStdString(), home + "/.config/autostart/Link for Vela_Client.desktop");
        EXPECT_EQ(p.SettingsFile.toStdString(), home + "/.local/share/KoBrevik/Vela/Vela_Client.ini");
    }
    ::unsetenv("VELA_SETUP_SCOPE");
    ::setenv("HOME", oldHome.c_str(), 1);
}

}  // namespace
