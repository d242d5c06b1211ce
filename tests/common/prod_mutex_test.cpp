// Product mutexes: presence within and across processes and local users, joining, refusal,
// crashed holders, and what stands for the names.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "common/LocalFolders.h"
#include "common/ProdMutex.h"
#include "other_user.h"
#include "support/PeerProcess.h"
#include "support/PrivateFolders.h"

namespace {

const QString kSession = QString::fromLatin1(vela::kClientSessionMutex);
const QString kGlobal = QString::fromLatin1(vela::kClientGlobalMutex);

// Puts the named environment variables back as they were.
class EnvKept {
public:
    explicit EnvKept(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~EnvKept() {
        for (const auto& [name, value] : kept_)
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> kept_;
};

class ProdMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        vela::test::UsePrivateRuntime(scratch_.path());
        helper_ = std::getenv("VELA_COMMON_HELPER");
        ASSERT_NE(helper_, nullptr);
    }
    void TearDown() override { vela::DestroyAllProductMutex(); }

    // Starts a helper that takes (or joins) the name and waits until it holds it.
    void StartHolder(vela::test::PeerProcess& p, const char* mode, const QString& name) {
        StartHolder(p, {helper_, mode, name.toStdString()});
    }
    void StartHolder(vela::test::PeerProcess& p, const std::vector<std::string>& argv) {
        const auto out = scratch_.path() / ("holder-" + std::to_string(++holders_) + ".txt");
        ASSERT_TRUE(p.start(argv, out));
        for (int i = 0; i < 3000 && p.running() && Output(out).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(Output(out), "held\n") << "the holder could not take the name";
        ASSERT_TRUE(p.running());
    }
    // Runs a helper to its end and returns what it printed.
    std::string Run(const std::vector<std::string>& argv) {
        const auto out = scratch_.path() / ("run-" + std::to_string(++holders_) + ".txt");
        vela::test::PeerProcess p;
        if (!p.start(argv, out)) return "not started";
        for (int i = 0; i < 6000 && p.running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Output(out);
    }
    static std::string Output(const std::filesystem::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static void Kill(vela::test::PeerProcess& p) {
        ::kill(p.pid(), SIGKILL);
        p.stop();
    }

    vela::test::ScratchDir scratch_{"prodmutex"};
    const char* helper_ = nullptr;
    int holders_ = 0;
};

TEST_F(ProdMutexTest, WithinOneProcess) {
    for (const QString& name : {kSession, kGlobal}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(vela::CheckProductMutex(name));
        EXPECT_TRUE(vela::CreateProductMutex(name, true));
        EXPECT_TRUE(vela::CheckProductMutex(name));         // held by this process counts too
        EXPECT_TRUE(vela::CreateProductMutex(name, true));  // already in the list: success
        EXPECT_TRUE(vela::OpenProductMutex(name));
    }
    EXPECT_EQ(vela::HeldProductMutexes(), QStringList({kSession, kGlobal}));
    vela::DestroyAllProductMutex();
    EXPECT_TRUE(vela::HeldProductMutexes().isEmpty());
    EXPECT_FALSE(vela::CheckProductMutex(kSession));
    EXPECT_FALSE(vela::CheckProductMutex(kGlobal));
}

TEST_F(ProdMutexTest, SessionNamesAreLockFilesAndMachineWideNamesAreAbstractSockets) {
    EXPECT_EQ(
        vela::ProductMutexFile(kSession).toStdString(),
        (scratch_.path() / "run" / "KoBrevik" / "{81FBDEC4-BDB8-48A2-9BB2-5B5FE348AF62}.lock").string());
    EXPECT_EQ(vela::ProductMutexToken(kSession), QByteArray());
    EXPECT_EQ(vela::ProductMutexFile(kGlobal), QString());
    const QByteArray token = vela::ProductMutexToken(kGlobal);
    EXPECT_TRUE(token.startsWith("KoBrevik.ProductMutex.")) << token.toStdString();
    EXPECT_TRUE(token.endsWith("/{34CCBEB9-BCCC-42F4-8570-01DA2308AD91}")) << token.toStdString();
    {
        const QByteArray machine = qgetenv("VELA_MACHINE_DIR");
        ::setenv("VELA_MACHINE_DIR", (scratch_.path() / "other").c_str(), 1);
        EXPECT_NE(vela::ProductMutexToken(kGlobal), token);
        ::unsetenv("VELA_MACHINE_DIR");
        EXPECT_EQ(vela::ProductMutexToken(kGlobal),
                  "KoBrevik.ProductMutex/{34CCBEB9-BCCC-42F4-8570-01DA2308AD91}");
        ::setenv("VELA_MACHINE_DIR", machine.constData(), 1);
    }
    ASSERT_TRUE(vela::OpenProductMutex(kGlobal));
    std::ifstream table("/proc/net/unix");
    const std::string all((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find(" @" + token.toStdString() + "/" + std::to_string(::getpid()) + "\n"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "machine"));  // no folder is involved
}

TEST_F(ProdMutexTest, AnotherProcessHoldingTheNameMakesItPresentAndRefusesCreation) {
    for (const QString& name : {kSession, kGlobal}) {
        SCOPED_TRACE(name.toStdString());
        vela::test::PeerProcess holder;
        StartHolder(holder, "hold", name);
        EXPECT_TRUE(vela::CheckProductMutex(name));
        EXPECT_FALSE(vela::CreateProductMutex(name, true));
        EXPECT_TRUE(vela::HeldProductMutexes().isEmpty());
        // Joining works while the other holds it, and keeps the name present after the other ends.
        EXPECT_TRUE(vela::OpenProductMutex(name));
        Kill(holder);
        EXPECT_TRUE(vela::CheckProductMutex(name));
        EXPECT_EQ(Run({helper_, "hold", name.toStdString()}), "failed\n")
            << "a second creator must be refused while the name is joined";
        vela::DestroyAllProductMutex();
        EXPECT_FALSE(vela::CheckProductMutex(name));
    }
}

// The machine-wide name works for every local user, whoever started first, and each of them (and
// the installer) sees the others' holds.
TEST_F(ProdMutexTest, EveryLocalUserCanHoldTheMachineWideNameAndEveryUserSeesIt) {
    if (const std::string why = vela::test::OtherUserUnavailable(); !why.empty()) GTEST_SKIP() << why;
    // A machine without the machine-wide folder yet: the first user to start would create it.
    const auto shared = scratch_.path() / "shared";
    std::filesystem::create_directories(shared);
    std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    ::setenv("VELA_MACHINE_DIR", (shared / "DuZezirevuz").c_str(), 1);
    const uid_t first = vela::test::UnusedUid();
    const uid_t second = vela::test::UnusedUid(first + 1);
    const auto firstHome = scratch_.path() / "first";
    const auto secondHome = scratch_.path() / "second";
    vela::test::GiveHome(firstHome, first);
    vela::test::GiveHome(secondHome, second);
    const std::string global = kGlobal.toStdString();

    vela::test::PeerProcess a, b;
    StartHolder(a, vela::test::AsUser(first, firstHome, {helper_, "open", global}));
    StartHolder(b, vela::test::AsUser(second, secondHome, {helper_, "open", global}));
    EXPECT_TRUE(vela::CheckProductMutex(kGlobal));  // the installer's view
    Kill(a);
    EXPECT_TRUE(vela::CheckProductMutex(kGlobal));
    EXPECT_EQ(Run(vela::test::AsUser(first, firstHome, {helper_, "check", global})), "present\n");
    Kill(b);
    EXPECT_FALSE(vela::CheckProductMutex(kGlobal));
    EXPECT_EQ(Run(vela::test::AsUser(first, firstHome, {helper_, "check", global})), "absent\n");
}

TEST_F(ProdMutexTest, AKilledHolderDoesNotBlockTheNextStart) {
    for (const QString& name : {kSession, kGlobal}) {
        SCOPED_TRACE(name.toStdString());
        vela::test::PeerProcess holder;
        StartHolder(holder, "hold", name);
        EXPECT_TRUE(vela::CheckProductMutex(name));
        Kill(holder);
        EXPECT_FALSE(vela::CheckProductMutex(name));
        EXPECT_TRUE(vela::CreateProductMutex(name, true));
    }
}

TEST_F(ProdMutexTest, ANameThatCannotBeOpenedCountsAsPresent) {
    // A symlink planted where the lock file belongs is never followed: the name cannot be opened.
    const QString file = vela::ProductMutexFile(kSession);
    std::filesystem::create_symlink(scratch_.path() / "elsewhere", file.toStdString());
    EXPECT_TRUE(vela::CheckProductMutex(kSession));
    EXPECT_FALSE(vela::CreateProductMutex(kSession, true));
    EXPECT_FALSE(vela::OpenProductMutex(kSession));
    EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "elsewhere"));
}

// Without XDG_RUNTIME_DIR the session names live under the user's own home: folders another local
// user planted in the shared temporary folder, where programs used to fall back to, change nothing.
TEST_F(ProdMutexTest, WithoutARuntimeFolderTheNamesLiveUnderTheHomeWhateverOthersPlantInTmp) {
    if (const std::string why = vela::test::OtherUserUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const uid_t stranger = vela::test::UnusedUid();
    const auto tmp = scratch_.path() / "tmp";
    std::filesystem::create_directories(tmp);
    std::filesystem::permissions(tmp, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const std::string me = std::to_string(::geteuid());
    const char* user = ::getpwuid(::geteuid()) ? ::getpwuid(::geteuid())->pw_name : "root";
    for (const std::string& planted : {"vela-runtime-" + me, std::string("runtime-") + user}) {
        std::filesystem::create_directories(tmp / planted);
        std::filesystem::permissions(tmp / planted, std::filesystem::perms::all);
        ASSERT_EQ(::chown((tmp / planted).c_str(), stranger, stranger), 0);
    }
    const auto home = scratch_.path() / "home";
    std::filesystem::create_directories(home);
    const EnvKept keep({"TMPDIR", "HOME"});
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");

    const QString folder = vela::UserRuntimeFolder();
    ASSERT_TRUE(folder.startsWith(QString::fromStdString((home / ".cache/KoBrevik/runtime-").string())))
        << folder.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(folder.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(vela::ProductMutexFile(kSession).startsWith(folder));
    EXPECT_TRUE(vela::CreateProductMutex(kSession, true));
    EXPECT_EQ(Run({helper_, "check", kSession.toStdString()}), "present\n");  // a second copy is refused

    // Nothing in the chain below the home may be a link, nor the runtime folder somebody else's.
    vela::DestroyAllProductMutex();
    const std::string real = folder.chopped(1).toStdString();
    std::filesystem::rename(real, scratch_.path() / "moved");
    std::filesystem::create_symlink(scratch_.path() / "moved", real);
    EXPECT_EQ(vela::UserRuntimeFolder(), QString());
    EXPECT_FALSE(vela::CreateProductMutex(kSession, true));
    std::filesystem::remove(real);
    ::setenv("XDG_RUNTIME_DIR", (tmp / ("vela-runtime-" + me)).c_str(), 1);
    EXPECT_EQ(vela::UserRuntimeFolder(), folder);  // a runtime folder of another user is passed over
}

}  // namespace
