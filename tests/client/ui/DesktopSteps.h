// What the tests of the real Vela_Client on a virtual X desktop share besides their fixture: waiting for
// an event, the main windows' titles and sizes, the spots of the controls every test presses, and the
// channels of a pixel read from the screen.
#pragma once

#include <QSettings>
#include <QString>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/XDesktop.h"

namespace vela::ui::test {

// Generous: other builds share the machine.
inline constexpr std::chrono::seconds kDesktopWait{90};

// The banner and the main window carry the program's title.
inline const std::string kMainTitle = "Ко-Бревик: Вела";
inline constexpr int kBannerWidth = 430, kBannerHeight = 280;
inline constexpr int kMainWidth = 790, kMainHeight = 640;

// Offsets of controls inside their windows, as the forms lay them out.
struct Spot {
    int x, y;
};
inline constexpr Spot kBannerOpenMain{371, 26};  // the banner's button that opens the main window
inline constexpr Spot kPageCalls{112, 415};      // ButtonCallsPage on the common page
inline constexpr Spot kScreenshot{549, 488};     // "Снимок экрана" under the chat's input
inline constexpr Spot kPreviewSend{601, 614};    // "Отправить" of the screenshot preview
inline const std::string kPreviewTitle = "Предварительный просмотр снимка экрана";

// A file's whole content; empty when it cannot be read.
// Through the stream buffer in blocks: the client's executable is over 100 MB, and a character at a
// time through the sanitizers takes a minute, long enough to look like a window that does not answer;
// files of /proc report no size, so the size is not asked for.
inline std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Polls until done holds; false when the timeout passed first.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kDesktopWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// One 8-bit channel of a 0xRRGGBB pixel: shift 16 red, 8 green, 0 blue.
inline unsigned Channel(unsigned long pixel, int shift) {
    return static_cast<unsigned>((pixel >> shift) & 0xff);
}

// The client's settings under its data home: the service at localhost:port, trusted through caFile,
// the user's login and password, whether he is signed in at start, and the program's own path.
inline void WriteSignInSettings(const std::filesystem::path& dataHome, int port, const std::string& caFile,
                                const std::string& login, const std::string& password, bool autoLogin,
                                const std::string& program) {
    QSettings ini(QString::fromStdString((dataHome / "KoBrevik/Vela/Vela_Client.ini").string()),
                  QSettings::IniFormat);
    ini.setValue("ConnectSettings/Server", "localhost");
    ini.setValue("ConnectSettings/TestPort", port);
    ini.setValue("ConnectSettings/Login", QString::fromStdString(login));
    ini.setValue("ConnectSettings/Password", QString::fromStdString(password));
    ini.setValue("ConnectSettings/AutoLogin", autoLogin ? 1 : 0);
    ini.setValue("ConnectSettings/CAFile", QString::fromStdString(caFile));
    ini.setValue("Application/FileName", QString::fromStdString(program));
}

// Banner → main window → the calls and chat page, with the mouse. The main window; none when a window
// did not come (why says which).
inline std::optional<vela::test::XWindow> OpenCallsPage(vela::test::XDesktop& desk, std::string* why) {
    const auto banner = desk.WaitForWindow(kMainTitle, kBannerWidth, kBannerHeight, kDesktopWait);
    if (!banner) {
        *why = "no banner";
        return std::nullopt;
    }
    desk.Click(banner->x + kBannerOpenMain.x, banner->y + kBannerOpenMain.y);
    const auto main = desk.WaitForWindow(kMainTitle, kMainWidth, kMainHeight, kDesktopWait);
    if (!main) {
        *why = "no main window";
        return std::nullopt;
    }
    desk.Click(main->x + kPageCalls.x, main->y + kPageCalls.y);
    return main;
}

// Right-clicks the tray icon and waits for its pop-up menu: an untitled window of the client's class
// with room for its two items, unlike the tray icon's own small window and the banner.
inline std::optional<vela::test::XWindow> OpenTrayMenu(const vela::test::XDesktop& desk) {
    const auto [trayX, trayY] = desk.TrayIconCentre();
    desk.Click(trayX, trayY, 3);
    std::optional<vela::test::XWindow> menu;
    WaitUntil([&] {
        for (const vela::test::XWindow& w : desk.WindowsOfClass("Vela_Client"))
            if (w.height >= 40 && w.height < 200 && w.width >= 60 && w.width < 400) menu = w;
        return menu.has_value();
    });
    return menu;
}

}  // namespace vela::ui::test
