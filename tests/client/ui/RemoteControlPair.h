// What tests of a remote-control session between two real clients share: a customer and a consultant,
// each in the real Vela_Client on a virtual X desktop of their own, against the whole local service
// (scripts/services), driven by real input (xdotool). The steps: both sign in and open the calls page,
// the consultant takes the customer's chat message into service and assigns himself with a chat
// command, the customer starts remote access and confirms the code dialog, the consultant types the
// code and the viewer shows the customer's screen; then the end on both sides. A test may start a
// side's client its own way (StartClient). Screenshots of both desktops at every step go to
// <build>/screenshots/<folder>/<case>/.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "DesktopPackage.h"
#include "DesktopSteps.h"
#include "client/remote/VirtualScreen.h"
#include "support/LocalServices.h"
#include "support/PeerProcess.h"
#include "support/XDesktop.h"

namespace vela::ui::test {

using vela::test::XDesktop;
using vela::test::XWindow;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kRemoteTitle = "Удаленный доступ";
const auto kWait = kDesktopWait;
const char kIvanovId[] = "C0000000-0000-4000-8000-000000000001";
const char kPetrovaId[] = "B0000000-0000-4000-8000-000000000001";

// Offsets of controls inside their windows, as the forms lay them out.
const Spot kChatLamp{765, 610};             // Panel_ChatStatus in the footer
const Spot kChatInput{330, 480};            // MemoSend
const Spot kCustomerRemote{552, 160};       // btnRemote1 on the customer's calls page
const Spot kConsultantSecondRow{355, 352};  // the second message of the consultant's list
const Spot kMenuFirstItem{100, 11};         // the first item of a context menu, from where it opened
const Spot kDialogCodeLeft{30, 158}, kDialogCodeRight{330, 158};  // across the code's label
const Spot kDialogInput{180, 176};                                // edCode
const Spot kDialogConfirm{93, 206};                               // btnConfirm
const Spot kDialogCancel{267, 206};                               // btnCancel
// Where the customer's main window shows the remote-access line (lbRemoteCode): left, middle, size.
struct Strip {
    int x, y, w, h;
};
const Strip kRemoteLine{145, 165, 280, 12};
// Where the rows of the chat keep their buttons ("Получить", "Открыть"), right of the texts: left, top,
// size.
const Strip kChatRows{680, 290, 60, 140};

// The customer's screen behind the windows: four quadrants (red, green / blue, white); points of each
// that no window of the client covers once the main window is open.
struct Probe {
    int x, y;
    unsigned long colour;
};
const Probe kPattern[] = {
    {100, 200, 0xff0000}, {1180, 200, 0x00ff00}, {100, 600, 0x0000ff}, {1180, 450, 0xffffff}};

inline bool Greenish(unsigned long p) {
    return Channel(p, 8) > 120 && Channel(p, 8) > Channel(p, 16) + 40;
}
inline bool Orange(unsigned long p) {
    return Channel(p, 16) > 200 && Channel(p, 8) > 90 && Channel(p, 8) < 190 && Channel(p, 0) < 100;
}
// Text of the window's captions (dark grey-blue) against its light background.
inline bool Ink(unsigned long p) {
    return Channel(p, 16) < 140 && Channel(p, 8) < 150 && Channel(p, 0) < 170;
}
inline bool Red(unsigned long p) {
    return Channel(p, 16) > 180 && Channel(p, 8) < 110 && Channel(p, 0) < 110;
}

// One side: its desktop, an Xlib connection to it, its folders and its client process.
struct Side {
    std::string name;
    XDesktop desk;
    vela::test::VirtualScreen x;
    fs::path home;
    std::map<std::string, std::string> env;
    std::unique_ptr<vela::test::PeerProcess> client;
    XWindow main;

    unsigned long ScreenPixel(int px, int py) { return x.Pixel(DefaultRootWindow(x.X()), px, py); }
    unsigned long MainPixel(Spot s) { return ScreenPixel(main.x + s.x, main.y + s.y); }
    // Whether a pixel around the spot (a lamp, a button with its text) has that colour.
    bool Around(Spot s, bool (*colour)(unsigned long), int reach = 6) {
        for (int dy = -reach; dy <= reach; dy += 3)
            for (int dx = -reach; dx <= reach; dx += 3)
                if (colour(MainPixel({s.x + dx, s.y + dy}))) return true;
        return false;
    }
    void ClickMain(Spot s) { desk.Click(main.x + s.x, main.y + s.y); }
    // Types into the focused widget; slowly, as text outside the keyboard map is typed through a
    // remapped key that the program must read before the next one.
    void Type(const std::string& text) { desk.Xdo({"type", "--delay", "90", text}); }
};

class RemoteControlPair : public ::testing::Test {
protected:
    explicit RemoteControlPair(std::string shotsFolder = "remotecontrol")
        : shotsFolder_(std::move(shotsFolder)) {}

    void SetUp() override {
        std::string why;
        if (!XDesktop::HaveTools(&why)) {
            if (vela::test::PeersRequired()) FAIL() << "missing " << why;
            GTEST_SKIP() << "missing " << why;
        }
        if (!services.Start(&why)) {
            if (services.PeersMissing() && !vela::test::PeersRequired()) GTEST_SKIP() << why;
            FAIL() << why;
        }
        ASSERT_NE(services.Port("RELAY"), 0) << "the launcher started no relay:\n"
                                             << services.LauncherOutput();
        const fs::path program = std::getenv("VELA_CLIENT");
        for (const char* library : {"libvela_control.so", "libvela_viewer.so"})
            ASSERT_TRUE(fs::exists(program.parent_path() / library))
                << "not built beside the client: " << library;

        shots = vela::test::BinaryDir() / "screenshots" / shotsFolder_ /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(shots);
        fs::create_directories(shots);
        Prepare(customer, "customer", "ivanov", "ivanov-2026");
        Prepare(consultant, "consultant", "petrova", "petrova-2026");
    }

    void Prepare(Side& side, const std::string& name, const std::string& login, const std::string& password) {
        side.name = name;
        std::string why;
        ASSERT_TRUE(side.desk.Start(&why)) << why;
        ASSERT_TRUE(side.x.Attach(side.desk.Display())) << side.desk.Display();
        side.home = scratch.path() / name;
        const fs::path data = side.home / ".local/share";
        const fs::path runtime = side.home / "runtime";
        fs::create_directories(data / "KoBrevik/Vela");
        // Installed with its data package, so the sharing library is the package's copy.
        PreinstallDataPackage(data);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        WriteSignInSettings(data, services.Port("SOAP"), services.Get("VELA_SOAP_CA_FILE"), login, password,
                            true, std::getenv("VELA_CLIENT"));
        side.env = {{"DISPLAY", side.desk.Display()},
                    {"HOME", side.home.string()},
                    {"XDG_DATA_HOME", data.string()},
                    {"XDG_CONFIG_HOME", (side.home / ".config").string()},
                    {"XDG_CACHE_HOME", (side.home / ".cache").string()},
                    {"XDG_RUNTIME_DIR", runtime.string()},
                    {"QT_QPA_PLATFORM", "xcb"},
                    {"VELA_LOG_DIR", (side.home / "logs").string()},
                    {"VELA_MACHINE_DIR", (side.home / "machine").string()},
                    {"VELA_SIP_LOCAL_PORT", std::to_string(vela::test::FreeUdpPort())}};
    }

    // What the client printed and its own log files, for failures.
    static std::string ClientLogs(const Side& side) {
        std::string text = ReadAll(side.home / "client.log");
        if (fs::is_directory(side.home / "logs"))
            for (const auto& entry : fs::recursive_directory_iterator(side.home / "logs"))
                if (entry.is_regular_file())
                    text += "\n--- " + entry.path().filename().string() + "\n" + ReadAll(entry.path());
        return text;
    }
    // The build's client with the side's environment; a test may start it otherwise (an installed copy).
    virtual void StartClient(Side& side) {
        std::vector<std::string> argv{"env"};
        for (const auto& [key, value] : side.env)
            argv.push_back(key + "=" + value);
        argv.push_back(std::getenv("VELA_CLIENT"));
        side.client = std::make_unique<vela::test::PeerProcess>();
        ASSERT_TRUE(side.client->start(argv, side.home / "client.log")) << side.name;
    }
    // Whether the side's client still runs (a test that did not start it itself looks for it otherwise).
    virtual bool ClientRunning(Side& side) { return side.client && side.client->running(); }
    // Banner → main window → calls page; then waits for the chat lamp to turn green.
    void OpenCallsPage(Side& side) {
        std::string why;
        const auto main = test::OpenCallsPage(side.desk, &why);
        if (!main) Shot("no-main-window");
        ASSERT_TRUE(main) << side.name << ": " << why << "\n" << ClientLogs(side);
        side.main = *main;
        const bool chat = WaitUntil([&] { return side.Around(kChatLamp, Greenish); });
        if (!chat) Shot("no-chat");
        EXPECT_TRUE(chat) << side.name << ": the chat did not connect\n" << ClientLogs(side);
    }
    void Shot(const std::string& step) {
        std::this_thread::sleep_for(400ms);  // let the windows finish drawing
        const std::string prefix = std::to_string(++shotNumber) + "-" + step + "-";
        for (Side* side : {&customer, &consultant})
            EXPECT_TRUE(side->desk.Screenshot(shots / (prefix + side->name + ".png"))) << step;
    }
    int ServiceLines(const std::string& text) const {
        const std::string log = ReadAll(services.Folder() / "logs" / "devservice.log");
        int count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }
    std::string RelayLog() const { return ReadAll(services.Folder() / "logs" / "relay.log"); }
    // History rows of the service of one message type, oldest first: "author|performer|text".
    std::vector<std::string> HistoryRows(int messageType) const {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        const fs::path file = services.Folder() / "devservice" / "devservice.s3db";
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db,
                                   "select AuthorID, PerformerID, Text from History where MessageType = ? "
                                   "order by Date",
                                   -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_bind_int(statement, 1, messageType) == SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    std::string row;
                    for (int c = 0; c < 3; ++c) {
                        const auto* text = sqlite3_column_text(statement, c);
                        row += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
                    }
                    rows.push_back(row);
                }
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return rows;
    }
    // The remote-control rows.
    std::vector<std::string> RemoteHistory() const { return HistoryRows(2); }

    // History rows of the connection (authored by the consultant) and of an end, by its author and text.
    static bool ConnectedRow(const std::string& row) {
        return row ==
               std::string(kPetrovaId) + "|" + kIvanovId + "|Консультант подключился к Вашему компьютеру";
    }
    static std::function<bool(const std::string&)> EndRow(const std::string& author, const std::string& other,
                                                          const std::string& text) {
        return [=](const std::string& row) {
            return row.rfind(author + "|" + other + "|" + text + " (время соединения 00:", 0) == 0;
        };
    }
    bool WaitForRow(const std::function<bool(const std::string&)>& wanted) const {
        return WaitUntil([&] {
            const auto rows = RemoteHistory();
            return std::any_of(rows.begin(), rows.end(), wanted);
        });
    }
    int CountRows(const std::function<bool(const std::string&)>& wanted) const {
        const auto rows = RemoteHistory();
        return static_cast<int>(std::count_if(rows.begin(), rows.end(), wanted));
    }
    // Whether the customer's main window shows the remote-access line (the code, or who watches).
    bool RemoteLineShown() {
        for (int dy = -kRemoteLine.h / 2; dy <= kRemoteLine.h / 2; ++dy)
            for (int dx = 0; dx < kRemoteLine.w; dx += 2)
                if (Ink(customer.MainPixel({kRemoteLine.x + dx, kRemoteLine.y + dy}))) return true;
        return false;
    }

    // The button of the lowest file row in the chat of the side's main window: the lowest caption
    // ink where the rows keep their buttons, right of every row's text.
    static std::optional<Spot> FileButton(Side& side) {
        for (int y = kChatRows.y + kChatRows.h; y >= kChatRows.y; y -= 2)
            for (int x = kChatRows.x; x < kChatRows.x + kChatRows.w; x += 2)
                if (Ink(side.MainPixel({x, y}))) return Spot{kChatRows.x + kChatRows.w / 2, y};
        return std::nullopt;
    }

    // Both clients signed in on their calls pages, the pattern behind the customer's windows.
    void SignIn() {
        pattern = customer.x.DrawQuadrants(1280, 800);
        StartClient(customer);
        StartClient(consultant);
        OpenCallsPage(customer);
        OpenCallsPage(consultant);
        ASSERT_FALSE(HasFatalFailure());
        Shot("signed-in");
    }

    // The customer writes to the support desk; the consultant takes him into service from the message
    // list's operator menu (the message written again while it has not shown up there) and assigns
    // himself with a chat command typed in his chat.
    void ServeAndAssign() {
        const auto serviceStarted = [&] {
            return ServiceLines("login=petrova sections=[/vela_beginservice] code=0") > 0;
        };
        const bool serving = WaitUntil([&] {
            customer.ClickMain(kChatInput);
            customer.Type("Нужна помощь с принтером");
            customer.desk.Key("Return");
            return WaitUntil(
                [&] {
                    consultant.ClickMain(kConsultantSecondRow);
                    const int x = consultant.main.x + kConsultantSecondRow.x;
                    const int y = consultant.main.y + kConsultantSecondRow.y;
                    consultant.desk.Click(x, y, 3);
                    std::this_thread::sleep_for(700ms);
                    consultant.desk.Click(x + kMenuFirstItem.x, y + kMenuFirstItem.y);
                    return WaitUntil(serviceStarted, 2s);
                },
                15s);
        });
        if (!serving) Shot("not-served");
        ASSERT_TRUE(serving) << ReadAll(services.Folder() / "logs" / "devservice.log");
        Shot("consultant-serves-customer");

        consultant.ClickMain(kChatInput);
        consultant.Type(
            "[cmd=paramsforcontact,sipoperator=2000,jabberoperator=petrova@localhost,operatorid=" +
            std::string(kPetrovaId) +
            ",operatorname=Петрова Анна Сергеевна,operatorlogin=petrova]Вас обслуживает консультант");
        consultant.desk.Key("Return");
        ASSERT_TRUE(WaitUntil([&] { return customer.Around(kCustomerRemote, Orange); }))
            << "remote access did not become available to the customer: " << std::hex
            << customer.MainPixel(kCustomerRemote);
        Shot("consultant-assigned");
    }

    // Both clients signed in, the customer in service with the consultant, his screen shared.
    void StartSession() {
        ASSERT_NO_FATAL_FAILURE(SignIn());
        ASSERT_NO_FATAL_FAILURE(ServeAndAssign());
        ASSERT_NO_FATAL_FAILURE(StartSharing());
    }

    // The customer starts remote access from the main window; the dialog shows the code, which he
    // selects (as he would to copy it) and reads out; then he confirms. The consultant's client asks
    // for the code; he types what the customer read out (after a wrong code first, when one is given:
    // he is told so and asked again), and the viewer shows the customer's screen. The service gets the
    // connection's row; the customer's window says the screen is shared.
    void StartSharing(const std::string& wrongFirst = {}) {
        std::string code;
        ASSERT_NO_FATAL_FAILURE(CustomerStartsSharing(code));
        auto consultantDialog = consultant.desk.WaitForWindow(kRemoteTitle, 360, 229, kWait);
        ASSERT_TRUE(consultantDialog);
        Shot("consultant-code-dialog");
        if (!wrongFirst.empty()) {
            TypeCode(*consultantDialog, wrongFirst);
            EXPECT_TRUE(WaitUntil([&] { return RelayLog().find("wrong access code") != std::string::npos; }))
                << RelayLog();
            consultantDialog = consultant.desk.WaitForWindow(kRemoteTitle, 360, 229, kWait);
            ASSERT_TRUE(consultantDialog) << "not asked again after a wrong code";
            Shot("consultant-code-again");
        }
        TypeCode(*consultantDialog, code);

        viewer = consultant.x.WaitForWindowClass("vela-viewer", kWait);
        ASSERT_TRUE(viewer) << RelayLog();
        EXPECT_FALSE(consultant.desk.Windows(kRemoteTitle).empty())
            << "the viewer window has no readable title";
        // The viewer fits the customer's screen to its window: each probe where the window shows it.
        for (const Probe& probe : kPattern) {
            const auto [x, y] = InViewer(probe.x, probe.y);
            EXPECT_TRUE(WaitUntil([&] { return consultant.x.Pixel(*viewer, x, y) == probe.colour; }))
                << "at " << probe.x << "," << probe.y << " (" << x << "," << y
                << " in the viewer) the viewer shows " << std::hex << consultant.x.Pixel(*viewer, x, y)
                << " instead of " << probe.colour;
        }
        EXPECT_TRUE(WaitForRow(ConnectedRow)) << "no connection row on the service";
        EXPECT_TRUE(WaitUntil([&] { return RemoteLineShown(); }))
            << "the customer is not told the screen is shared";
        Shot("viewer-shows-customer");
    }

    // The customer's half: the action, the code read out of the dialog, the confirmation; his sharer
    // then waits at the relay.
    void CustomerStartsSharing(std::string& code) {
        customer.ClickMain(kCustomerRemote);
        const auto customerDialog = customer.desk.WaitForWindow(kRemoteTitle, 360, 229, kWait);
        ASSERT_TRUE(customerDialog);
        Shot("customer-code-dialog");
        // Qt takes the selection when it has handled the button's release: select again until it has.
        WaitUntil([&] {
            const int y = customerDialog->y + kDialogCodeLeft.y;
            customer.desk.Xdo({"mousemove", "--sync", std::to_string(customerDialog->x + kDialogCodeLeft.x),
                               std::to_string(y)});
            customer.desk.Xdo({"mousedown", "1"});
            customer.desk.Xdo(
                {"mousemove", "--sync", std::to_string(customerDialog->x + 180), std::to_string(y)});
            customer.desk.Xdo({"mousemove", "--sync", std::to_string(customerDialog->x + kDialogCodeRight.x),
                               std::to_string(y)});
            customer.desk.Xdo({"mouseup", "1"});
            std::this_thread::sleep_for(500ms);
            code = customer.x.PrimarySelection(5s);
            return !code.empty();
        });
        ASSERT_TRUE(std::regex_match(code, std::regex("[1-9][0-9] [1-9][0-9] [1-9][0-9]")))
            << "code: " << code;
        customer.desk.Click(customerDialog->x + kDialogConfirm.x, customerDialog->y + kDialogConfirm.y);
        EXPECT_TRUE(customer.desk.WaitForNoWindow(kRemoteTitle, 360, 229, kWait));
        EXPECT_TRUE(WaitUntil([&] { return customer.Around(kCustomerRemote, Red); }))
            << "the action did not become \"Завершить доступ\": " << std::hex
            << customer.MainPixel(kCustomerRemote);
        EXPECT_TRUE(WaitUntil([&] { return RelayLog().find("sharer waits") != std::string::npos; }))
            << RelayLog();
    }

    // The consultant types a code into his dialog and confirms it.
    void TypeCode(const XWindow& dialog, const std::string& code) {
        consultant.desk.Click(dialog.x + kDialogInput.x, dialog.y + kDialogInput.y);
        consultant.Type(code);
        consultant.desk.Click(dialog.x + kDialogConfirm.x, dialog.y + kDialogConfirm.y);
        EXPECT_TRUE(consultant.desk.WaitForNoWindow(kRemoteTitle, 360, 229, kWait));
    }

    // Where the viewer's window shows a point of the customer's screen, fitted with its aspect kept.
    std::pair<int, int> InViewer(int x, int y) {
        XWindowAttributes window{};
        XGetWindowAttributes(consultant.x.X(), *viewer, &window);
        ::Display* screen = customer.x.X();
        const double w = DisplayWidth(screen, DefaultScreen(screen)),
                     h = DisplayHeight(screen, DefaultScreen(screen));
        const double scale = std::min(window.width / w, window.height / h);
        const int left = int((window.width - w * scale) / 2), top = int((window.height - h * scale) / 2);
        return {left + int(x * scale), top + int(y * scale)};
    }

    // The session has ended on both sides: no viewer, the relay session over, the action is
    // "Удаленный доступ" again with no remote-access line, and both clients carry on.
    void ExpectEndedOnBothSides() {
        EXPECT_TRUE(WaitUntil([&] { return !consultant.x.WaitForWindowClass("vela-viewer", 10ms); }))
            << "the viewer window stayed open";
        EXPECT_TRUE(WaitUntil([&] { return RelayLog().find("ended after") != std::string::npos; }))
            << RelayLog();
        EXPECT_TRUE(WaitUntil([&] { return customer.Around(kCustomerRemote, Orange); }));
        EXPECT_TRUE(WaitUntil([&] { return !RemoteLineShown(); }))
            << "the customer's window still says the screen is shared";
        Shot("ended");
        EXPECT_TRUE(ClientRunning(consultant)) << ReadAll(consultant.home / "client.log");
        EXPECT_TRUE(ClientRunning(customer)) << ReadAll(customer.home / "client.log");
    }

    vela::test::ScratchDir scratch{"remotecontrol_desktop"};
    vela::test::LocalServices services;
    Side customer, consultant;
    fs::path shots;
    int shotNumber = 0;
    Window pattern = 0;            // the customer's screen behind the windows
    std::optional<Window> viewer;  // the consultant's viewer window while it is open

private:
    std::string shotsFolder_;
};

}  // namespace vela::ui::test
