// The real Vela_Client on a virtual X desktop with no data package installed, against the development
// data service that serves the package the build made: the package download window is the first thing
// shown; "Обновить" downloads, verifies and installs the package (both sharing libraries, version.txt,
// the renderer's folder); a package whose signature does not verify is refused with nothing written and
// a message to the user; the close button ends the program, also while a download hangs. Screenshots go to
// <build>/screenshots/package/.
#include <gtest/gtest.h>
#include <signal.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DesktopFixture.h"
#include "DesktopSteps.h"

namespace vela::ui::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kTitle = "Обновление";
const std::string kFailureTitle = "Пакет не установлен";
const int kWidth = 332, kHeight = 240;

std::string Trimmed(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

// Every file under a folder, relative to it, in order.
std::vector<std::string> FilesUnder(const fs::path& folder) {
    std::vector<std::string> files;
    if (fs::exists(folder))
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

// The fixture's home starts without a data package: the client has to be offered one.
class PackageDesktop : public DesktopFixture {
protected:
    PackageDesktop() : DesktopFixture("package_desktop", "package") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartDesktop());
        if (IsSkipped()) return;
        const char* built = std::getenv("VELA_DATA_PACKAGE");
        ASSERT_NE(built, nullptr) << "VELA_DATA_PACKAGE names the package the build made";
        zip = built;
        ASSERT_TRUE(fs::is_regular_file(zip)) << zip;
        fs::create_directories(scratch.path() / "service");
        ASSERT_TRUE(service.Start(scratch.path() / "service",
                                  {"--package-file", zip.string(), "--package-version", "3"}))
            << service.Log();
        const fs::path serviceData = scratch.path() / "service" / "service";
        updateKey = Trimmed(ReadAll(serviceData / "update-signing.pub"));
        packageKey = Trimmed(ReadAll(serviceData / "package-signing.pub"));
        package = data / "KoBrevik/Lib";
        ASSERT_FALSE(fs::exists(package)) << "the client must start without a data package";
    }
    void TearDown() override { service.Stop(); }

    // The client signs in anonymously and trusts the service's two keys unless told otherwise (the
    // download as served is checked with the update key, the package itself with the package key).
    std::unique_ptr<XProgram> Start(const std::string& packageKeyHex, const std::string& downloadKey) {
        std::ofstream ini(data / "KoBrevik/Vela/Vela_Client.ini", std::ios::trunc);
        ini << "[ConnectSettings]\nServer=localhost\nTestPort=" << service.Port()
            << "\nCAFile=" << service.CAFile().string() << "\nUpdateKey=" << downloadKey << "\n";
        ini.close();
        auto withKey = env;
        withKey["VELA_PACKAGE_PUBLIC_KEY"] = packageKeyHex;
        return std::make_unique<XProgram>(std::getenv("VELA_CLIENT"), withKey, scratch.path() / "client.log");
    }
    // Waits for the package window, takes its picture and presses "Обновить".
    bool AcceptOffer(const std::string& shot) {
        const auto window = desktop.WaitForWindow(kTitle, kWidth, kHeight, kDesktopWait);
        if (!window) return false;
        win = *window;
        Shot(shot + "-offered", win.id);
        desktop.Click(win.x + kWidth / 2, win.y + kHeight - 27);  // btnOK, bottom centre
        return true;
    }

    fs::path zip, package;
    std::string updateKey, packageKey;
    XWindow win;
};

TEST_F(PackageDesktop, TheOfferedPackageIsDownloadedVerifiedAndInstalled) {
    ASSERT_TRUE(FilesUnder(package).empty());
    auto client = Start(packageKey, updateKey);
    ASSERT_TRUE(AcceptOffer("install")) << "no package window\n" << ReadAll(scratch.path() / "client.log");
    ASSERT_TRUE(WaitUntil([&] { return ClientLog().find("installed version=3") != std::string::npos; }))
        << ClientLog().substr(0, 6000);
    EXPECT_TRUE(desktop.WaitForNoWindow(kTitle, kWidth, kHeight, kDesktopWait));
    Shot("install-done");
    EXPECT_TRUE(client->Running());

    EXPECT_EQ(FilesUnder(package),
              (std::vector<std::string>{"Chromium_Lib/README.txt", "VNC/libvela_control.so",
                                        "VNC/libvela_viewer.so", "version.txt"}));
    EXPECT_EQ(ReadAll(package / "version.txt"), "3\n");
    EXPECT_EQ(ReadAll(package / "VNC/libvela_control.so"), ReadAll(std::getenv("VELA_CONTROL_LIBRARY")));
    EXPECT_EQ(ReadAll(package / "VNC/libvela_viewer.so"), ReadAll(std::getenv("VELA_VIEWER_LIBRARY")));
    EXPECT_EQ(ReadAll(package / "VNC/libvela_control.so").substr(0, 4),
              "\x7f"
              "ELF");
    // Nothing of the unpacking is left beside the folder.
    for (const auto& entry : fs::directory_iterator(data / "KoBrevik"))
        EXPECT_TRUE(entry.path().filename() == "Lib" || entry.path().filename() == "Vela") << entry.path();
    EXPECT_EQ(service.CountLines({"GET package"}), 1) << service.Log();

    // The next start finds the package in place and offers nothing.
    ::kill(client->pid(), SIGTERM);
    ASSERT_TRUE(client->Wait(kDesktopWait).has_value());
    auto again = Start(packageKey, updateKey);
    ASSERT_TRUE(WaitUntil([&] {
        const std::string log = ClientLog();
        return log.find("installed version=3") != log.rfind("installed version=3");
    })) << "the second start did not check the package";
    EXPECT_TRUE(desktop.Windows(kTitle).empty());
    EXPECT_EQ(service.CountLines({"GET package"}), 1);
}

// A package the client cannot verify is refused whole; the user is told and the program runs on.
TEST_F(PackageDesktop, APackageThatDoesNotVerifyIsRefusedAndTheUserTold) {
    const struct {
        const char* shot;
        bool otherPackageKey;  // else the download as served does not verify
        const char* logged;
    } cases[] = {
        {"package-key", true, "not installed: the package's signature does not verify"},
        {"download-key", false, "refused: Подпись пакета не прошла проверку."},
    };
    // A valid Ed25519 public key whose private half signed nothing here.
    const std::string otherHex = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
    const std::string otherBase64 = QByteArray::fromHex(otherHex.c_str()).toBase64().toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        auto client = c.otherPackageKey ? Start(otherHex, updateKey) : Start(packageKey, otherBase64);
        ASSERT_TRUE(AcceptOffer(c.shot));
        EXPECT_TRUE(WaitUntil([&] { return !desktop.Windows(kFailureTitle).empty(); }))
            << "the user was not told\n"
            << ClientLog().substr(0, 6000);
        Shot(std::string(c.shot) + "-refused");
        EXPECT_NE(ClientLog().find(c.logged), std::string::npos) << ClientLog().substr(0, 6000);
        EXPECT_TRUE(FilesUnder(package).empty()) << "something was written";
        for (const auto& entry : fs::directory_iterator(data / "KoBrevik"))
            EXPECT_TRUE(entry.path().filename() == "Lib" || entry.path().filename() == "Vela")
                << entry.path();
        EXPECT_TRUE(client->Running()) << "the program ends only when the user declines";
        ::kill(client->pid(), SIGTERM);
        ASSERT_TRUE(client->Wait(kDesktopWait).has_value());
        fs::remove_all(scratch.path() / "logs");
    }
}

// "Обновить" while the service does not answer (frozen), then the close button: the stalled download
// stops, the program ends and nothing is written.
TEST_F(PackageDesktop, ClosingDuringAStalledDownloadStopsItAndEndsTheProgram) {
    auto client = Start(packageKey, updateKey);
    const auto window = desktop.WaitForWindow(kTitle, kWidth, kHeight, kDesktopWait);
    ASSERT_TRUE(window) << "no package window";
    const pid_t servicePid = service.Pid();
    ASSERT_EQ(::kill(servicePid, SIGSTOP), 0);
    desktop.Click(window->x + kWidth / 2, window->y + kHeight - 27);  // btnOK
    EXPECT_TRUE(WaitUntil([&] { return ClientLog().find("StrUrl=https://") != std::string::npos; }))
        << "the download did not start";
    Shot("stalled-downloading", window->id);
    desktop.Click(window->x + kWidth - 19, window->y + 20);  // btnClose
    const bool ended = client->Wait(kDesktopWait).has_value();
    ::kill(servicePid, SIGCONT);
    EXPECT_TRUE(ended) << "the close button did not end the program during the download";
    EXPECT_TRUE(FilesUnder(package).empty());
    for (const auto& entry : fs::directory_iterator(data / "KoBrevik"))
        EXPECT_TRUE(entry.path().filename() == "Lib" || entry.path().filename() == "Vela") << entry.path();
}

TEST_F(PackageDesktop, ClosingThePackageWindowEndsTheProgram) {
    auto client = Start(packageKey, updateKey);
    const auto window = desktop.WaitForWindow(kTitle, kWidth, kHeight, kDesktopWait);
    ASSERT_TRUE(window) << "no package window";
    desktop.Click(window->x + kWidth - 19, window->y + 20);  // btnClose
    EXPECT_TRUE(client->Wait(kDesktopWait).has_value()) << "the close button did not end the program";
    EXPECT_TRUE(FilesUnder(package).empty());
    EXPECT_EQ(service.CountLines({"GET package"}), 0);
}

}  // namespace
}  // namespace vela::ui::test
