// The real Vela_Client, copied into a folder of its own, on a virtual X desktop against the
// development data service that demands a newer client: the update window appears instead of the
// main window; "Обновить" with a signed newer build replaces the copy and starts the new build;
// a build signed with another key or cut short leaves the copy as it was, says why, and the close
// button ends the program. Screenshots go to <build>/screenshots/update/.
#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "DesktopFixture.h"
#include "DesktopSteps.h"

namespace vela::ui::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kTitle = "Обновление";
const int kWidth = 332, kHeight = 240;

class UpdateDesktop : public DesktopFixture {
protected:
    UpdateDesktop() : DesktopFixture("update_desktop", "update") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartDesktop());
        if (IsSkipped()) return;
        app = scratch.path() / "Программы" / "Vela";
        fs::create_directories(app);
        exe = app / "Vela_Client";
        fs::copy_file(std::getenv("VELA_CLIENT"), exe);
        original = ReadAll(exe);
        mark = scratch.path() / "new-build-started";
        newBuild = scratch.path() / "new-build";
        std::ofstream(newBuild) << "#!/bin/sh\n# the newer build\npwd > '" << mark.string() << "'\n";
    }
    void TearDown() override { service.Stop(); }

    // The service demands a version above ours and serves the newer build; the client trusts the
    // service's signing key unless another is given.
    void Serve(const std::vector<std::string>& extra, const std::string& key = {}) {
        std::vector<std::string> args{"--min-version",   "99.0.0.0",         "--update-file",
                                      newBuild.string(), "--update-version", "99.1.0"};
        args.insert(args.end(), extra.begin(), extra.end());
        fs::create_directories(scratch.path() / "service");
        ASSERT_TRUE(service.Start(scratch.path() / "service", args)) << service.Log();
        std::string serviceKey = ReadAll(scratch.path() / "service" / "service" / "update-signing.pub");
        serviceKey.erase(std::remove(serviceKey.begin(), serviceKey.end(), '\n'), serviceKey.end());
        // Written as a person writes it: the client reads values exactly as they stand (a key in
        // Base64 ends in "=", which QSettings would quote).
        fs::create_directories(data / "KoBrevik/Vela");
        std::ofstream ini(data / "KoBrevik/Vela/Vela_Client.ini", std::ios::trunc);
        ini << "[ConnectSettings]\nServer=localhost\nTestPort=" << service.Port()
            << "\nLogin=ivanov\nPassword=ivanov-2026\nAutoLogin=1\nCAFile=" << service.CAFile().string()
            << "\nUpdateKey=" << (key.empty() ? serviceKey : key)
            << "\n\n[Application]\nFileName=" << exe.string() << "\n";
    }

    std::unique_ptr<XProgram> Start() {
        return std::make_unique<XProgram>(exe.string(), env, scratch.path() / "client.log");
    }
    // Runs the client to its update window and presses "Обновить".
    std::unique_ptr<XProgram> RunToUpdate(const std::string& shot) {
        auto client = Start();
        const auto window = desktop.WaitForWindow(kTitle, kWidth, kHeight, kDesktopWait);
        EXPECT_TRUE(window) << "no update window";
        if (!window) return client;
        win = *window;
        // What is offered is asked before the download: the picture shows it.
        WaitUntil([&] { return ClientLog().find("offered known=true") != std::string::npos; });
        EXPECT_NE(
            ClientLog().find("offered known=true size=" + std::to_string(Announced()) + " version=99.1.0"),
            std::string::npos)
            << ClientLog().substr(0, 4000);
        Shot(shot + "-offered", win.id);
        desktop.Click(win.x + kWidth / 2, win.y + kHeight - 27);  // btnOK, bottom centre
        return client;
    }

    // The size the service announces: the newer build, and what it claims beyond it.
    std::uintmax_t Announced() const { return fs::file_size(newBuild) + shortBy; }

    void ExpectRefused(const std::string& shot, const std::string& reason) {
        auto client = RunToUpdate(shot);
        EXPECT_TRUE(WaitUntil([&] {
            return ClientLog().find("not installed: " + reason) != std::string::npos;
        })) << ClientLog().substr(0, 4000);
        // The failure message with the manual-download link, closed by its header's close button.
        std::optional<XWindow> message;
        WaitUntil([&] {
            const auto found = desktop.Windows("Не удалось выполнить обновление");
            if (!found.empty()) message = found.front();
            return message.has_value();
        });
        ASSERT_TRUE(message) << "no failure message";
        Shot(shot + "-message", message->id);
        desktop.Click(message->x + message->width - 26, message->y + 30);
        EXPECT_TRUE(desktop.WaitForNoWindow("Не удалось выполнить обновление", message->width,
                                            message->height, kDesktopWait));
        Shot(shot + "-refused", win.id);
        EXPECT_TRUE(client->Running()) << "the old client must stay";
        EXPECT_EQ(ReadAll(exe), original);
        EXPECT_FALSE(fs::exists(mark));
        desktop.Click(win.x + kWidth - 19, win.y + 20);  // btnClose ends the program
        EXPECT_TRUE(client->Wait(kDesktopWait).has_value()) << "the close button did not end the program";
        // The click itself signs out and ends the event loop, in that order.
        const std::string log = ClientLog();
        const auto closed = log.find("closed by the user");
        const auto exit = log.find("} Exit", closed == std::string::npos ? 0 : closed);
        const auto ended = log.find("Event loop ended", exit == std::string::npos ? 0 : exit);
        EXPECT_TRUE(closed != std::string::npos && exit != std::string::npos && ended != std::string::npos)
            << log.substr(0, 4000);
        EXPECT_EQ(ReadAll(exe), original);
    }

    fs::path app, exe, mark, newBuild;
    std::uintmax_t shortBy = 0;
    std::string original;
    XWindow win;
};

TEST_F(UpdateDesktop, SignedNewerBuildReplacesTheClientAndStarts) {
    Serve({});
    auto client = RunToUpdate("signed");
    EXPECT_TRUE(client->Wait(kDesktopWait).has_value()) << "the client did not exit for the replacement";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(mark); })) << "the new build was not started\n"
                                                             << ClientLog().substr(0, 4000);
    EXPECT_EQ(ReadAll(mark), app.string() + "\n");
    EXPECT_EQ(ReadAll(exe), ReadAll(newBuild));
    EXPECT_FALSE(fs::exists(data / "KoBrevik/Vela/Vela_Client.update"));
}

TEST_F(UpdateDesktop, BuildSignedWithAnotherKeyIsRefused) {
    Serve({}, "UTGe1RIvp3cXxGaMveKLxfOmpHw414gVqi68rI9s1K0=");
    ExpectRefused("bad-signature", "Подпись обновления не прошла проверку.");
}

TEST_F(UpdateDesktop, BuildCutShortIsRefused) {
    shortBy = 100;
    Serve({"--update-short-by", "100"});
    ExpectRefused("truncated", "Загрузка прервана: получено");
}

}  // namespace
}  // namespace vela::ui::test
