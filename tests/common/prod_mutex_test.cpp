// Product mutexes: presence within and across processes, joining, refusal, crashed holders,
// and the files that stand for the names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <filesystem>
#include <thread>

#include "common/ProdMutex.h"
#include "support/PeerProcess.h"

namespace {

const QString kSession = QString::fromLatin1(vela::kClientSessionMutex);
const QString kGlobal = QString::fromLatin1(vela::kClientGlobalMutex);

class ProdMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto run = scratch_.path() / "run";
        std::filesystem::create_directories(run);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        ::setenv("VELA_MACHINE_DIR", (scratch_.path() / "machine").c_str(), 1);
        helper_ = std::getenv("VELA_COMMON_HELPER");
        ASSERT_NE(helper_, nullptr);
    }
    void TearDown() override { vela::DestroyAllProductMutex(); }

    // Starts a helper that takes (or joins) the name and waits until it holds it.
    void StartHolder(vela::test::PeerProcess& p, const char* mode, const QString& name) {
        const auto out = scratch_.path() / ("holder-" + std::to_string(++holders_) + ".txt");
        ASSERT_TRUE(p.start({helper_, mode, name.toStdString()}, out));
        for (int i = 0; i < 500; ++i) {
            if (std::filesystem::exists(out) && std::filesystem::file_size(out) > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(p.running()) << "the holder could not take " << name.toStdString();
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

TEST_F(ProdMutexTest, NamesLiveInTheSessionOrTheMachineFolder) {
    EXPECT_EQ(
        vela::ProductMutexFile(kSession).toStdString(),
        (scratch_.path() / "run" / "KoBrevik" / "{81FBDEC4-BDB8-48A2-9BB2-5B5FE348AF62}.lock").string());
    EXPECT_EQ(
        vela::ProductMutexFile(kGlobal).toStdString(),
        (scratch_.path() / "machine" / "Locks" / "{34CCBEB9-BCCC-42F4-8570-01DA2308AD91}.lock").string());
    ASSERT_TRUE(vela::OpenProductMutex(kGlobal));
    struct stat st {};
    ASSERT_EQ(::stat((scratch_.path() / "machine" / "Locks").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
}

TEST_F(ProdMutexTest, AnotherProcessHoldingTheNameMakesItPresentAndRefusesCreation) {
    vela::test::PeerProcess holder;
    StartHolder(holder, "hold", kSession);
    EXPECT_TRUE(vela::CheckProductMutex(kSession));
    EXPECT_FALSE(vela::CreateProductMutex(kSession, true));
    EXPECT_TRUE(vela::HeldProductMutexes().isEmpty());
    // Joining works while the other holds it, and keeps the name present after the other ends.
    EXPECT_TRUE(vela::OpenProductMutex(kSession));
    Kill(holder);
    vela::test::PeerProcess second;
    const auto out = scratch_.path() / "second.txt";
    ASSERT_TRUE(second.start({helper_, "hold", kSession.toStdString()}, out));
    for (int i = 0; i < 500 && second.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(second.running()) << "a second creator must be refused while the name is joined";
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
    const QString file = vela::ProductMutexFile(kGlobal);
    std::filesystem::create_symlink(scratch_.path() / "elsewhere", file.toStdString());
    EXPECT_TRUE(vela::CheckProductMutex(kGlobal));
    EXPECT_FALSE(vela::CreateProductMutex(kGlobal, true));
    EXPECT_FALSE(vela::OpenProductMutex(kGlobal));
    EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "elsewhere"));
}

}  // namespace
