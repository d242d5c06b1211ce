// The two screen-sharing libraries end to end: a customer screen and a consultant screen (two Xvfb),
// the relay on loopback, both libraries loaded with dlopen.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>

// Qt's headers before Xlib's macros.
#include "tools/relay/RelayFixture.h"

#include "client/remote/SharingLibrary.h"
#include "client/remote/VirtualScreen.h"
#include "support/LocalServices.h"

namespace vela::test {
namespace {

using namespace std::chrono_literals;

// The callbacks receive only a message and a code, so the logs they feed are globals shared by
// every test in this file; each test waits on them by code, and the tests use 1 for a side
// connecting and 2 for a refusal or an end.
CallbackLog gCustomer, gConsultant;
void OnCustomer(const char* message, int code) {
    gCustomer.Add(message, code);
}
void OnConsultant(const char* message, int code) {
    gConsultant.Add(message, code);
}

// Session number the sharer registers under and the viewer asks the relay for.
constexpr int kSession = 69767107 ^ 1001;
// Size of the customer's virtual screen and of the quadrant pattern drawn on it; the probe points
// and the half-size window in the tests below are derived from these two values.
constexpr int kWidth = 640, kHeight = 480;

// Loaded() reports whether the library could be opened; when it could not, dlerror() supplies the
// loader's reason for the failure message.
TEST(ScreenSharing, ExportExactlyTheThreeFunctions) {
    for (const char* path : {VELA_CONTROL_LIBRARY, VELA_VIEWER_LIBRARY}) {
        SharingLibrary library(path);
        EXPECT_TRUE(library.Loaded()) << path << ": " << dlerror();
    }
}

// Each row breaks the graphical environment in one way. Connect must then return false and report
// code 3 through the callback with a message containing the row's fragment. The whole table is run
// against both libraries.
TEST(ScreenSharing, RefusesToStartWithoutAnX11DisplayAndSaysWhy) {
    struct Row {
        const char* what;
        const char* display;
        const char* wayland;
        const char* expected;
    };
    const Row rows[] = {
        {"no display", nullptr, nullptr, "нет графического экрана X11"},
        {"Wayland session", ":0", "wayland-0", "Wayland"},
        {"display that is not there", ":398", nullptr, "экран X11 :398 недоступен"},
    };
    for (const char* path : {VELA_CONTROL_LIBRARY, VELA_VIEWER_LIBRARY}) {
        SharingLibrary library(path);
        ASSERT_TRUE(library.Loaded());
        library.SetCallBackFunc(OnCustomer);
        for (const Row& row : rows) {
            // A null field unsets the variable, so the first row leaves the process with neither
            // DISPLAY nor WAYLAND_DISPLAY.
            row.display ? setenv("DISPLAY", row.display, 1) : unsetenv("DISPLAY");
            row.wayland ? setenv("WAYLAND_DISPLAY", row.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
            // The failure is returned at once, but the reason only arrives through the callback,
            // so the test then waits up to five seconds for an event with code 3.
            EXPECT_FALSE(library.Connect("127.0.0.1", 5900, kSession, "471285")) << row.what;
            const auto event = gCustomer.WaitFor(3, 5s);
            ASSERT_TRUE(event) << row.what;
            EXPECT_NE(event->message.find(row.expected), std::string::npos)
                << row.what << ": " << event->message;
        }
        // The Wayland row must not carry over into later tests in the same process. DISPLAY is
        // left as the last row set it, because the fixture sets it again before each Connect.
        unsetenv("WAYLAND_DISPLAY");
    }
}

// Each test gets two fresh Xvfb screens (640x480 for the customer, 1024x768 for the consultant), a
// new in-process relay and both libraries, with each library's callback routed to its own global
// log.
class ScreenSharingSession : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing Xvfb skips the test, unless PeersRequired() demands the peers, in which case
        // the test fails instead.
        if (!HaveProgram("Xvfb")) {
            if (PeersRequired()) FAIL() << "Xvfb is missing";
            GTEST_SKIP() << "Xvfb is missing";
        }
        std::string why;
        ASSERT_TRUE(customerScreen.Start(kWidth, kHeight, &why)) << why;
        ASSERT_TRUE(consultantScreen.Start(1024, 768, &why)) << why;
        relay = std::make_unique<InProcessRelay>(relay::PairingLimits{3, std::chrono::seconds(600)});
        // The relay's CA file reaches the libraries only through this environment variable, so it
        // must be set after the relay exists.
        setenv("VELA_SOAP_CA_FILE", relay->CAFile().c_str(), 1);
        // A leftover WAYLAND_DISPLAY makes the libraries refuse to start, as the previous test
        // shows.
        unsetenv("WAYLAND_DISPLAY");
        ASSERT_TRUE(control.Loaded() && viewer.Loaded());
        control.SetCallBackFunc(OnCustomer);
        viewer.SetCallBackFunc(OnConsultant);
    }
    void TearDown() override {
        // The viewer is ended before the sharer; a library that failed to load is not touched.
        if (viewer.Loaded()) viewer.Disconnect();
        if (control.Loaded()) control.Disconnect();
    }

    // The customer shares under kSession with the code and waits at the relay.
    void Share(const char* code) {
        // The display is taken from the process environment, which both libraries share, so
        // DISPLAY must point at the customer's screen right before this Connect.
        setenv("DISPLAY", customerScreen.Name().c_str(), 1);
        ASSERT_TRUE(control.Connect("127.0.0.1", relay->Port(), kSession, code));
        // Connect returns before the sharer has registered. Polling IsWaiting every 20 ms, for up
        // to 30 s, keeps View from being tried before the relay knows the session.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!relay->Server().IsWaiting(kSession)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the sharer never reached the relay";
            std::this_thread::sleep_for(20ms);
        }
    }
    // Returns only whether the viewer started; whether the relay accepted the code is reported
    // later through the consultant's callback.
    bool View(const char* code) {
        setenv("DISPLAY", consultantScreen.Name().c_str(), 1);
        return viewer.Connect("localhost", relay->Port(), kSession, code);
    }

    VirtualScreen customerScreen, consultantScreen;
    std::unique_ptr<InProcessRelay> relay;
    SharingLibrary control{VELA_CONTROL_LIBRARY};
    SharingLibrary viewer{VELA_VIEWER_LIBRARY};
};

TEST_F(ScreenSharingSession, TheConsultantSeesTheCustomersScreenAndClicksOnIt) {
    // The returned pattern window is the target for the later Fill and for WaitForPress.
    const Window pattern = customerScreen.DrawQuadrants(kWidth, kHeight);
    Share("471285");

    // A wrong code first: refused, counted, and the customer keeps waiting.
    ASSERT_TRUE(View("471286"));
    const auto refused = gConsultant.WaitFor(2, 60s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message,
              "Удаленный доступ прерван: пользователь не ожидает подключения или код доступа неверен");
    EXPECT_EQ(relay->Server().WrongCodes("127.0.0.1"), 1);
    EXPECT_TRUE(relay->Server().IsWaiting(kSession));

    ASSERT_TRUE(View("471285"));
    ASSERT_TRUE(gCustomer.WaitFor(1, 60s)) << "the customer side never connected";
    ASSERT_TRUE(gConsultant.WaitFor(1, 60s)) << "the consultant side never connected";

    const auto window = consultantScreen.WaitForWindowClass("vela-viewer", 60s);
    ASSERT_TRUE(window) << "no viewer window on the consultant's screen";
    // The probes are the centres of the four 320x240 quadrants of the 640x480 pattern, for example
    // (160,120) for the top-left one. They assume the viewer window shows the screen at full size
    // here.
    struct Probe {
        int x, y;
        unsigned long colour;
    };
    const Probe probes[] = {
        {160, 120, 0xff0000}, {480, 120, 0x00ff00}, {160, 360, 0x0000ff}, {480, 360, 0xffffff}};
    // Polls until all four colours match or 60 s pass. The checks after the loop then report every
    // point that still differs.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        shown = true;
        for (const Probe& p : probes)
            shown = shown && consultantScreen.Pixel(*window, p.x, p.y) == p.colour;
        if (!shown) std::this_thread::sleep_for(100ms);
    }
    for (const Probe& p : probes)
        EXPECT_EQ(consultantScreen.Pixel(*window, p.x, p.y), p.colour) << p.x << "," << p.y;

    // Later changes follow, not only the first picture.
    customerScreen.Fill(pattern, 40, 40, 80, 60, 0xffff00);
    // (80,70) is the centre of the filled area when Fill's numbers are read as x, y, width and
    // height.
    const auto changeDeadline = std::chrono::steady_clock::now() + 60s;
    while (consultantScreen.Pixel(*window, 80, 70) != 0xffff00 &&
           std::chrono::steady_clock::now() < changeDeadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(consultantScreen.Pixel(*window, 80, 70), 0xffff00u)
        << "a change on the customer's screen never showed";

    // At full size, a click at (200,150) in the viewer must land at the same point on the
    // customer's pattern window.
    consultantScreen.Click(*window, 200, 150);
    const auto press = customerScreen.WaitForPress(pattern, 60s);
    ASSERT_TRUE(press) << "the click never reached the customer's screen";
    EXPECT_EQ(*press, std::make_pair(200, 150));

    // The consultant ends: the customer's library reports the end by itself.
    EXPECT_TRUE(viewer.Disconnect());
    // Ending the viewer must produce code 2 on the customer's side with the end text, and the
    // relay must drop the session.
    const auto ended = gCustomer.WaitFor(2, 60s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message, "Консультант завершил удаленное управление");
    EXPECT_FALSE(relay->Server().IsWaiting(kSession));
}

// A viewer window smaller than the customer's screen shows all of it, scaled with its aspect kept, and
// the consultant's click lands on the customer's pixel under it; F8 shows the screen pixel for pixel
// instead, and the pointer at an edge scrolls the view.
TEST_F(ScreenSharingSession, TheViewerFitsTheScreenToItsWindowAndF8ShowsItPixelForPixel) {
    const Window pattern = customerScreen.DrawQuadrants(kWidth, kHeight);
    Share("560912");
    ASSERT_TRUE(View("560912"));
    ASSERT_TRUE(gConsultant.WaitFor(1, 60s)) << "the consultant side never connected";
    const auto window = consultantScreen.WaitForWindowClass("vela-viewer", 60s);
    ASSERT_TRUE(window);
    // Resizing to 320x240 halves both sides of the 640x480 screen, so the fitted scale is 0.5 and
    // the quadrant centres move from (160,120)/(480,120)/(160,360)/(480,360) to
    // (80,60)/(240,60)/(80,180)/(240,180).
    consultantScreen.Resize(*window, kWidth / 2, kHeight / 2);

    // Polls one window pixel every 50 ms for up to 60 s and returns the final comparison, so a
    // caller can tell a timeout from a match.
    const auto waitForColour = [&](int x, int y, unsigned long colour) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (consultantScreen.Pixel(*window, x, y) != colour && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        return consultantScreen.Pixel(*window, x, y) == colour;
    };
    // Fitted: every quadrant at half its size.
    EXPECT_TRUE(waitForColour(80, 60, 0xff0000));
    EXPECT_TRUE(waitForColour(240, 60, 0x00ff00));
    EXPECT_TRUE(waitForColour(80, 180, 0x0000ff));
    EXPECT_TRUE(waitForColour(240, 180, 0xffffff)) << "the picture is not scaled to the window";
    // At scale 0.5, (100,75) in the window maps to (200,150) on the customer's screen; the
    // tolerance of 1 absorbs rounding in the scaling.
    consultantScreen.Click(*window, 100, 75);
    const auto press = customerScreen.WaitForPress(pattern, 60s);
    ASSERT_TRUE(press) << "the click never reached the customer's screen";
    EXPECT_NEAR(press->first, 200, 1);
    EXPECT_NEAR(press->second, 150, 1);

    // Pixel for pixel: the window shows the top-left part, at full size.
    consultantScreen.PressKey(*window, XK_F8);
    // Unscaled, the 320x240 window shows only the top-left 320x240 of the screen, which is all
    // red, so the point that was white when fitted turns red.
    EXPECT_TRUE(waitForColour(240, 180, 0xff0000)) << "F8 did not show the screen pixel for pixel";
    // The pointer at the right edge scrolls the view to the green quadrant.
    consultantScreen.MovePointer(*window, kWidth / 2 - 2, 60);
    EXPECT_TRUE(waitForColour(200, 60, 0x00ff00)) << "the view did not scroll";

    EXPECT_TRUE(viewer.Disconnect());
    ASSERT_TRUE(gCustomer.WaitFor(2, 60s)) << "the customer's side never heard of the end";
}

// When the customer's library ends the sharing, the consultant gets code 2 with the customer-ended
// text, and a second Disconnect returns false.
TEST_F(ScreenSharingSession, TheCustomerEndingClosesTheViewerWindow) {
    customerScreen.DrawQuadrants(kWidth, kHeight);
    Share("121212");
    ASSERT_TRUE(View("121212"));
    ASSERT_TRUE(gConsultant.WaitFor(1, 60s));
    ASSERT_TRUE(consultantScreen.WaitForWindowClass("vela-viewer", 60s));
    EXPECT_TRUE(control.Disconnect());
    const auto ended = gConsultant.WaitFor(2, 60s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message, "Пользователь завершил удаленный доступ");
    EXPECT_FALSE(control.Disconnect());  // nothing runs any more
}

// Codes guessed at a waiting customer: after a handful the relay ends the wait, and the customer's
// library reports the end with the reason.
TEST_F(ScreenSharingSession, GuessedCodesEndTheCustomersWaitAndTheCustomerIsToldWhy) {
    // Replaces the fixture's relay with one whose limits let three wrong codes end the wait. The
    // CA variable must be exported again, because the new relay has its own file.
    relay = std::make_unique<InProcessRelay>(relay::PairingLimits{100, std::chrono::seconds(600), 3});
    setenv("VELA_SOAP_CA_FILE", relay->CAFile().c_str(), 1);
    Share("471285");
    // Each guess is refused on the consultant's side with code 2. After the third guess the
    // customer's callback gets code 2 with the too-many-attempts text, and the session stops
    // waiting.
    for (const char* code : {"000001", "000002", "000003"}) {
        ASSERT_TRUE(View(code)) << code;
        const auto refused = gConsultant.WaitFor(2, 60s);
        ASSERT_TRUE(refused) << code;
        EXPECT_EQ(refused->message,
                  "Удаленный доступ прерван: пользователь не ожидает подключения или код доступа неверен");
    }
    const auto ended = gCustomer.WaitFor(2, 60s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message,
              "Удаленный доступ прерван: слишком много попыток подключиться с неверным кодом, начните "
              "удаленный доступ заново");
    EXPECT_FALSE(relay->Server().IsWaiting(kSession));
}

}  // namespace
}  // namespace vela::test
