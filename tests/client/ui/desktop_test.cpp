// The real Vela_Client on a virtual X desktop with a tray host, signed in to the development data
// service and driven by real input (xdotool): the banner after start, the main window from the
// banner, its pages and dialogs, hiding, a refused second copy, and the exit from the tray menu.
// Screenshots of every step go to <build>/screenshots/desktop/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "DesktopFixture.h"
#include "DesktopPackage.h"
#include "DesktopSteps.h"

namespace vela::ui::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class DesktopTest : public DesktopFixture {
protected:
    DesktopTest() : DesktopFixture("ui_desktop", "desktop") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartDesktop());
        if (IsSkipped()) return;
        fs::create_directories(scratch.path() / "service");
        ASSERT_TRUE(service.Start(scratch.path() / "service"))
            << "the development data service did not start";
        PreinstallDataPackage(data);
        WriteSignInSettings(data, service.Port(), service.CAFile().string(), "ivanov", "ivanov-2026", true,
                            std::getenv("VELA_CLIENT"));
    }

    std::unique_ptr<XProgram> StartClient(const std::string& tag) {
        return std::make_unique<XProgram>(std::getenv("VELA_CLIENT"), env, scratch.path() / (tag + ".log"));
    }
    std::string Output(const std::string& tag) const { return ReadAll(scratch.path() / (tag + ".log")); }
    bool SignedIn() const { return service.CountLines({"login=ivanov"}) > 0; }
};

// Offsets of controls inside their windows, as the forms lay them out.
const Spot kBannerFreeHeader{250, 22};  // background between the logo and the header buttons
const Spot kMainClose{758, 38};         // btnClose, top right
const Spot kMainSettings{66, 610};      // btnSettings, footer left
const Spot kMainAbout{183, 610};        // btnAbout, beside it
// The navigation buttons under the pages.
const std::pair<Spot, const char*> kNavigation[] = {
    {{262, 566}, "main-services"}, {{421, 566}, "main-news"}, {{637, 566}, "main-statistics"}};

TEST_F(DesktopTest, BannerMainWindowDialogsSecondCopyAndExitFromTheTray) {
    auto client = StartClient("client");

    // Start: the banner, and no main window once the deferred start has run.
    const auto banner = desktop.WaitForWindow(kMainTitle, 430, 280, kDesktopWait);
    ASSERT_TRUE(banner) << Output("client");
    EXPECT_TRUE(desktop.WaitForNoWindow(kMainTitle, 790, 640, kDesktopWait));
    EXPECT_EQ(banner->x + banner->width, 1280);
    EXPECT_TRUE(WaitUntil([&] { return SignedIn(); })) << service.Log();
    std::this_thread::sleep_for(1s);
    Shot("banner");

    // Dragged by its background the banner follows the pointer and snaps to the screen's edges:
    // 10 pixels past the left edge ends at 0, past the top ends at 0; 40 pixels in stays there.
    struct Drag {
        int toX, toY;  // where the banner's top-left corner is dragged to
        int endX, endY;
    };
    XWindow at = *banner;
    for (const Drag drag : {Drag{-10, 300, 0, 300}, Drag{40, -30, 40, 0}, Drag{600, 200, 600, 200}}) {
        const int fromX = at.x + kBannerFreeHeader.x, fromY = at.y + kBannerFreeHeader.y;
        desktop.Xdo({"mousemove", "--sync", std::to_string(fromX), std::to_string(fromY)});
        desktop.Xdo({"mousedown", "1"});
        const int toX = drag.toX + kBannerFreeHeader.x, toY = drag.toY + kBannerFreeHeader.y;
        desktop.Xdo(
            {"mousemove", "--sync", std::to_string((fromX + toX) / 2), std::to_string((fromY + toY) / 2)});
        desktop.Xdo({"mousemove", "--sync", std::to_string(toX), std::to_string(toY)});
        desktop.Xdo({"mouseup", "1"});
        const auto moved = desktop.WaitForWindowAt(kMainTitle, 430, 280, drag.endX, drag.endY, kDesktopWait);
        ASSERT_TRUE(moved) << "dragged to " << drag.toX << "," << drag.toY;
        at = *moved;
    }
    Shot("banner-dragged");

    // The banner opens the main window (double click on its background); the banner goes.
    desktop.Click(at.x + kBannerFreeHeader.x, at.y + kBannerFreeHeader.y, 1, 2);
    const auto main = desktop.WaitForWindow(kMainTitle, 790, 640, kDesktopWait);
    ASSERT_TRUE(main);
    EXPECT_TRUE(desktop.WaitForNoWindow(kMainTitle, 430, 280, kDesktopWait));
    Shot("main-common");

    // Settings from the footer, closed with Escape.
    desktop.Click(main->x + kMainSettings.x, main->y + kMainSettings.y);
    const auto settings = desktop.WaitForWindow("Настройки", 462, 335, kDesktopWait);
    EXPECT_TRUE(settings);
    Shot("settings");
    desktop.Key("Escape");
    EXPECT_TRUE(desktop.WaitForNoWindow("Настройки", 462, 335, kDesktopWait));

    // About from the footer; any key closes it.
    desktop.Click(main->x + kMainAbout.x, main->y + kMainAbout.y);
    EXPECT_TRUE(desktop.WaitForWindow("О программе", 500, 375, kDesktopWait));
    Shot("about");
    desktop.Key("space");
    EXPECT_TRUE(desktop.WaitForNoWindow("О программе", 500, 375, kDesktopWait));

    // The pages: calls and chat from the common page, the others from the navigation row.
    desktop.Click(main->x + kPageCalls.x, main->y + kPageCalls.y);
    Shot("main-calls");

    // A screenshot hides the program's windows for the moment; its tray icon stays whole and answers,
    // the one way back to a program whose windows are all hidden.
    desktop.Click(main->x + kScreenshot.x, main->y + kScreenshot.y);
    ASSERT_TRUE(desktop.WaitForWindow(kPreviewTitle, kMainWidth, kMainHeight, kDesktopWait));
    desktop.Key("Escape");
    EXPECT_TRUE(desktop.WaitForNoWindow(kPreviewTitle, kMainWidth, kMainHeight, kDesktopWait));
    const auto afterShot = OpenTrayMenu(desktop);
    ASSERT_TRUE(afterShot) << "the tray icon no longer answers after a screenshot\n" << Output("client");
    Shot("tray-menu-after-screenshot");
    desktop.Key("Escape");
    for (const auto& [spot, name] : kNavigation) {
        desktop.Click(main->x + spot.x, main->y + spot.y);
        Shot(name);
    }

    // The close button hides the window (and the banner); the program and its tray icon stay.
    desktop.Click(main->x + kMainClose.x, main->y + kMainClose.y);
    EXPECT_TRUE(desktop.WaitForNoWindow(kMainTitle, 790, 640, kDesktopWait));
    EXPECT_TRUE(desktop.WaitForNoWindow(kMainTitle, 430, 280, kDesktopWait));
    EXPECT_TRUE(client->Running());

    // With every window hidden, starting the program again brings the running one's main window back,
    // besides the second copy's refusal, which ends with 0 once it is confirmed.
    {
        auto second = StartClient("second");
        std::optional<XWindow> message;
        WaitUntil([&] {
            for (const XWindow& w : desktop.Windows("Vela_Client"))
                message = w;
            return message.has_value();
        });
        ASSERT_TRUE(message) << Output("second");
        Shot("second-copy");
        desktop.Xdo({"windowactivate", "--sync", std::to_string(message->id)});
        desktop.Xdo({"windowfocus", "--sync", std::to_string(message->id)});
        desktop.Key("Return");
        EXPECT_EQ(second->Wait(kDesktopWait), std::optional<int>(0)) << Output("second");
        EXPECT_TRUE(client->Running());
        const auto shown = desktop.WaitForWindow(kMainTitle, 790, 640, kDesktopWait);
        ASSERT_TRUE(shown) << "the running client did not show its window\n" << Output("client");
        Shot("second-copy-shows-the-first");
        desktop.Click(shown->x + kMainClose.x, shown->y + kMainClose.y);
        EXPECT_TRUE(desktop.WaitForNoWindow(kMainTitle, 790, 640, kDesktopWait));
    }

    // The tray menu: "Показать" brings the banner back, "Выход" ends the program. Each item is clicked
    // once the menu stands on the screen (a busy machine may take a while to open it).
    const auto openTrayMenu = [&] { return OpenTrayMenu(desktop); };
    const auto menu = openTrayMenu();
    ASSERT_TRUE(menu) << "the tray menu did not open";
    Shot("tray-menu");
    desktop.Click(menu->x + menu->width / 2, menu->y + menu->height / 4);  // "Показать"
    EXPECT_TRUE(desktop.WaitForWindow(kMainTitle, 430, 280, kDesktopWait));

    const int unloginsBefore = service.CountLines({"login=ivanov", "vela_unlogin"});
    const auto again = openTrayMenu();
    ASSERT_TRUE(again) << "the tray menu did not open again";
    desktop.Click(again->x + again->width / 2, again->y + again->height * 3 / 4);  // "Выход"
    EXPECT_EQ(client->Wait(kDesktopWait), std::optional<int>(0)) << Output("client");
    EXPECT_EQ(service.CountLines({"login=ivanov", "vela_unlogin"}), unloginsBefore + 1) << service.Log();
    EXPECT_TRUE(desktop.WaitForNoWindow(kMainTitle, 430, 280, kDesktopWait));

    // Teardown in its order: the exit path (sign-out inside it), the end of the event loop, then the
    // windows and the controller.
    const std::string log = ClientLog();
    const auto exitBegin = log.find("{ Exit");
    const auto exitEnd = log.find("} Exit");
    const auto loopEnd = log.find("Event loop ended");
    const auto freed = log.find("Windows closed, controller freed");
    ASSERT_NE(exitBegin, std::string::npos) << log;
    EXPECT_LT(exitBegin, exitEnd);
    EXPECT_LT(exitEnd, loopEnd);
    EXPECT_LT(loopEnd, freed);
    EXPECT_EQ(log.find("{ Exit", exitBegin + 1), std::string::npos) << "the exit path ran twice";
}

}  // namespace
}  // namespace vela::ui::test
