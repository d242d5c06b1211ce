// A customer's first hour with the real Vela_Client on a virtual X desktop against the development
// data service, every control pressed with the mouse (xdotool): signing in again after a refused
// password and after signing out, asking the chat history by period, and a screenshot of the screen
// taken on a compositing desktop. Screenshots of every step go to <build>/screenshots/day/<case>/.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "DesktopFixture.h"
#include "DesktopPackage.h"
#include "DesktopSteps.h"
#include "client/remote/VirtualScreen.h"

namespace vela::ui::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kAuthTitle = "Авторизация";
const int kAuthHeight = 278;

// Offsets of controls inside their windows, as the forms lay them out.
const Spot kMainSignOut{666, 38};  // Label3_UnAuth ("Выйти") in the header
const Spot kMainSignIn{512, 37};   // btnAuth ("Вход") in the header
const Spot kSignInEdge{470, 28};   // inside btnAuth, left of its caption: orange while it is shown
// The sign-in dialog's controls span its width: their middle, and the height they stand at.
const int kAuthPasswordY = 103;   // Edit_Password
const int kAuthSignInY = 163;     // Button_Login ("Войти")
const Spot kYesterday{212, 271};  // "Вчера" over the chat's history
// The error box's only button, from its bottom-right corner.
const Spot kBoxButtonFromCorner{50, 25};

class DayDesktop : public DesktopFixture {
protected:
    DayDesktop()
        : DesktopFixture(
              "ui_day",
              "day/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartDesktop());
        if (IsSkipped()) return;
        fs::create_directories(scratch.path() / "service");
        ASSERT_TRUE(service.Start(scratch.path() / "service"))
            << "the development data service did not start";
        PreinstallDataPackage(data);
    }

    void WriteSettings(const char* password, bool autoLogin) {
        WriteSignInSettings(data, service.Port(), service.CAFile().string(), "ivanov", password, autoLogin,
                            std::getenv("VELA_CLIENT"));
    }
    void StartClient() {
        client = std::make_unique<XProgram>(std::getenv("VELA_CLIENT"), env, scratch.path() / "client.log");
    }
    std::string Output() const { return ReadAll(scratch.path() / "client.log") + "\n" + ClientLog(); }
    // Sign-ins of ivanov that went through: the service handed out his data.
    int SignIns() const { return service.CountLines({"login=ivanov", "vela_getuserdata", "code=0"}); }

    void Click(const XWindow& w, Spot s) { desktop.Click(w.x + s.x, w.y + s.y); }
    void Type(const std::string& text) { desktop.Xdo({"type", "--delay", "60", text}); }
    // The sign-in dialog once it is up (the tallest window of its title: the error box is smaller).
    XWindow AuthDialog() {
        std::optional<XWindow> dialog;
        WaitUntil([&] {
            for (const XWindow& w : desktop.Windows(kAuthTitle))
                if (w.height == kAuthHeight) dialog = w;
            return dialog.has_value();
        });
        if (!dialog) ADD_FAILURE() << "no sign-in dialog\n" << Output();
        return dialog.value_or(XWindow{});
    }
    // Clicks into the password field, empties it and types the password.
    void EnterPassword(const XWindow& dialog, const std::string& password) {
        Click(dialog, {dialog.width / 2, kAuthPasswordY});
        desktop.Key("ctrl+a");
        desktop.Key("BackSpace");
        Type(password);
    }
    // Banner → main window → calls and chat page.
    XWindow OpenCallsPage() {
        std::string why;
        const auto main = test::OpenCallsPage(desktop, &why);
        if (!main) ADD_FAILURE() << why << "\n" << Output();
        return main.value_or(XWindow{});
    }

    // Whether the header offers "Вход": its orange button stands where a signed-in user's name is.
    bool SignInOffered(vela::test::VirtualScreen& screen, const XWindow& main) {
        if (!screen.X() && !screen.Attach(desktop.Display())) return false;
        const unsigned long p =
            screen.Pixel(DefaultRootWindow(screen.X()), main.x + kSignInEdge.x, main.y + kSignInEdge.y);
        const unsigned r = Channel(p, 16), g = Channel(p, 8), b = Channel(p, 0);
        return r > 200 && g > 100 && g < 190 && b < 100;
    }

    std::unique_ptr<XProgram> client;
};

// A refused password leaves the dialog open with the reason in a box over it; the next attempt signs
// in. After signing out the dialog offers the login again: the password alone signs in.
TEST_F(DayDesktop, SignInAgainAfterARefusalAndAfterSigningOut) {
    WriteSettings("wrong-password", false);
    StartClient();
    XWindow dialog = AuthDialog();
    ASSERT_NE(dialog.id, 0u);
    Shot("1-sign-in");
    Click(dialog, {dialog.width / 2, kAuthSignInY});

    // The box with the reason, over the dialog; closed with its button.
    std::optional<XWindow> box;
    ASSERT_TRUE(WaitUntil([&] {
        for (const XWindow& w : desktop.Windows(kAuthTitle))
            if (w.height != kAuthHeight) box = w;
        return box.has_value();
    })) << Output();
    Shot("2-refused");
    desktop.Click(box->x + box->width - kBoxButtonFromCorner.x,
                  box->y + box->height - kBoxButtonFromCorner.y);
    ASSERT_TRUE(WaitUntil([&] { return desktop.Windows(kAuthTitle).size() == 1; })) << "the box stayed";
    Shot("2b-box-closed");
    ASSERT_TRUE(client->Running()) << Output();
    EXPECT_EQ(SignIns(), 0);

    // The second attempt, with the right password.
    dialog = AuthDialog();
    EnterPassword(dialog, "ivanov-2026");
    Shot("3-second-attempt");
    Click(dialog, {dialog.width / 2, kAuthSignInY});
    EXPECT_TRUE(WaitUntil([&] { return SignIns() == 1; })) << service.Log();
    EXPECT_TRUE(WaitUntil([&] { return desktop.Windows(kAuthTitle).empty(); }));
    ASSERT_TRUE(client->Running()) << Output();

    // Signing out, then in again with the password alone.
    vela::test::VirtualScreen screen;  // reads the header's pixels
    const XWindow main = OpenCallsPage();
    ASSERT_NE(main.id, 0u);
    Shot("4-signed-in");
    const int unlogins = service.CountLines({"login=ivanov", "vela_unlogin"});
    const auto anonymous = [&] { return service.CountLines({"login=99195992C6F627730DFD34B17236779B"}); };
    const int anonymousBefore = anonymous();
    Click(main, kMainSignOut);
    ASSERT_TRUE(WaitUntil([&] {
        return service.CountLines({"login=ivanov", "vela_unlogin"}) > unlogins;
    })) << service.Log();
    ASSERT_TRUE(WaitUntil([&] { return anonymous() > anonymousBefore; })) << service.Log();
    ASSERT_TRUE(WaitUntil([&] { return SignInOffered(screen, main); })) << "the header still names the user";
    Shot("5-signed-out");
    Click(main, kMainSignIn);
    dialog = AuthDialog();
    EnterPassword(dialog, "ivanov-2026");
    Shot("6-login-offered");
    Click(dialog, {dialog.width / 2, kAuthSignInY});
    EXPECT_TRUE(WaitUntil([&] { return SignIns() == 2; })) << service.Log();
    EXPECT_TRUE(WaitUntil([&] {
        return desktop.Windows(kAuthTitle).empty() && !SignInOffered(screen, main);
    })) << "the dialog stayed, or the header did not name the user again";
    EXPECT_TRUE(client->Running()) << Output();
    Shot("7-signed-in-again");
}

// A click on a period asks the service for that period's history.
TEST_F(DayDesktop, HistoryPeriodsAnswerTheMouse) {
    WriteSettings("ivanov-2026", true);
    StartClient();
    const XWindow main = OpenCallsPage();
    ASSERT_NE(main.id, 0u);
    const auto requests = [&] { return service.CountLines({"login=ivanov", "vela_gethistoryondays"}); };
    ASSERT_TRUE(WaitUntil([&] { return requests() > 0; })) << "the chat asked for no history\n"
                                                           << service.Log();
    // The chat loads its history once, at the sign-in: the next request is the click's.
    const int before = requests();
    Shot("1-chat");
    Click(main, kYesterday);
    EXPECT_TRUE(WaitUntil([&] { return requests() > before; })) << service.Log();
    Shot("2-yesterday");
}

// The picture shows what lies under the program, none of its windows, and the preview shows all of
// it: on a plain desktop, and on a compositing one (where a hidden window may linger on the screen
// until the compositor has drawn the next frame).
class DayScreenshot : public DayDesktop, public ::testing::WithParamInterface<bool> {};

TEST_P(DayScreenshot, LeavesOurWindowsOutAndThePreviewShowsTheWholeScreen) {
    const bool compositing = GetParam();
    vela::test::PeerProcess compositor;
    if (compositing) {
        if (!vela::test::HaveProgram("xcompmgr")) {
            if (vela::test::PeersRequired()) FAIL() << "missing xcompmgr";
            GTEST_SKIP() << "missing xcompmgr";
        }
        ASSERT_TRUE(compositor.start({"env", "DISPLAY=" + desktop.Display(), "xcompmgr"},
                                     scratch.path() / "xcompmgr.log"));
    }
    vela::test::VirtualScreen x;
    ASSERT_TRUE(x.Attach(desktop.Display()));
    x.DrawQuadrants(1280, 800);  // red, green / blue, white behind the windows
    WriteSettings("ivanov-2026", true);
    StartClient();
    const XWindow main = OpenCallsPage();
    ASSERT_NE(main.id, 0u);
    Shot("1-main");
    Click(main, kScreenshot);
    const auto preview = desktop.WaitForWindow(kPreviewTitle, kMainWidth, kMainHeight, kDesktopWait);
    ASSERT_TRUE(preview) << Output();
    Shot("2-preview");

    // The preview shows each quadrant of the screen.
    const auto quadrant = [](unsigned long p) -> int {
        const unsigned r = Channel(p, 16), g = Channel(p, 8), b = Channel(p, 0);
        if (r > 200 && g < 60 && b < 60) return 0;
        if (g > 200 && r < 60 && b < 60) return 1;
        if (b > 200 && r < 60 && g < 60) return 2;
        if (r > 230 && g > 230 && b > 230) return 3;
        return -1;
    };
    std::set<int> seen;
    for (int gy = 1; gy < 10; ++gy)
        for (int gx = 1; gx < 10; ++gx)
            seen.insert(quadrant(x.Pixel(DefaultRootWindow(x.X()), preview->x + preview->width * gx / 10,
                                         preview->y + (preview->height - 60) * gy / 10)));
    seen.erase(-1);
    EXPECT_EQ(seen.size(), 4u) << "the preview shows only part of the screen";

    // Sent, the picture is kept as a JPEG in the files folder: where the main window stood it shows
    // the red quadrant under it.
    Click(*preview, kPreviewSend);
    const fs::path temp = data / "KoBrevik/Vela/Files/Temp";
    fs::path jpeg;
    ASSERT_TRUE(WaitUntil([&] {
        if (fs::is_directory(temp))
            for (const auto& entry : fs::directory_iterator(temp))
                if (entry.path().extension() == ".jpg") jpeg = entry.path();
        return !jpeg.empty();
    })) << Output();
    QImage shot;
    ASSERT_TRUE(WaitUntil([&] { return shot.load(QString::fromStdString(jpeg.string())); }));
    ASSERT_EQ(shot.size(), QSize(1280, 800));
    int ours = 0;
    for (int dy = 40; dy < 620; dy += 40)
        for (int dx = 40; dx < 780; dx += 40) {
            const int px = main.x + dx, py = main.y + dy;
            if (std::abs(px - 640) < 12 || std::abs(py - 400) < 12) continue;  // the JPEG blurs the seams
            const QColor c = shot.pixelColor(px, py);
            const int expected = (px < 640 ? 0 : 1) + (py < 400 ? 0 : 2);
            if (quadrant(c.rgb() & 0xffffff) != expected) ++ours;
        }
    EXPECT_EQ(ours, 0) << "points of the picture show the program's window, not the screen under it";
    Shot("3-sent");
    if (compositing) compositor.stop();
}

INSTANTIATE_TEST_SUITE_P(Desktops, DayScreenshot, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Compositing" : "Plain");
                         });

}  // namespace
}  // namespace vela::ui::test
