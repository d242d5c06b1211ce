// A customer and a consultant, each in the real Vela_Client on a virtual X desktop of their own, against
// the whole local service (scripts/services), driven by real input (xdotool): the consultant takes the
// customer's chat message into service and assigns himself with a chat command, the customer starts
// remote access from the main window and confirms the code dialog, the consultant types the code, the
// viewer shows the customer's screen and the customer's window says who watches. Then the session ends
// from either side: from the customer's main window (a click in the viewer has landed on his screen
// first), or by the consultant closing the viewer window; either way it ends on both sides and the
// service holds the rows of the connection and of its end, each authored by the one who did it.
// Screenshots of both desktops at every step go to <build>/screenshots/remotecontrol/<case>/.
#include "RemoteControlPair.h"

namespace vela::ui::test {
namespace {

class RemoteControlDesktop : public RemoteControlPair {};

TEST_F(RemoteControlDesktop, CustomerSharesTheScreenWithTheConsultantAndEndsIt) {
    ASSERT_NO_FATAL_FAILURE(StartSession());

    // A click in the viewer lands on the customer's screen, where the consultant clicked.
    const Probe& target = kPattern[3];
    XEvent stale;
    while (XCheckWindowEvent(customer.x.X(), pattern, ButtonPressMask, &stale)) {
    }
    // The viewer stands at the screen's origin and fits the customer's screen to its window.
    const auto [inViewerX, inViewerY] = InViewer(target.x, target.y);
    consultant.desk.Click(inViewerX, inViewerY);
    const auto press = customer.x.WaitForPress(pattern, kWait);
    ASSERT_TRUE(press) << "the click did not reach the customer's screen";
    EXPECT_NEAR(press->first, target.x, 2);
    EXPECT_NEAR(press->second, target.y, 2);
    Shot("click-landed");

    // Ending from the customer's main window stops the sharing at once.
    customer.ClickMain(kCustomerRemote);
    ExpectEndedOnBothSides();

    // Both sides' rows: the connection authored by the consultant, the end by the customer.
    const auto ended = EndRow(kIvanovId, kPetrovaId, "Завершено удаленное управление");
    EXPECT_TRUE(WaitForRow(ended)) << "no end row on the service";
    EXPECT_EQ(CountRows(ConnectedRow), 1);
    EXPECT_EQ(CountRows(ended), 1);
}

TEST_F(RemoteControlDesktop, ConsultantClosesTheViewerAndTheSessionEndsOnBothSides) {
    ASSERT_NO_FATAL_FAILURE(StartSession());

    // The consultant closes the viewer window (as its close button in the title bar does).
    consultant.x.AskToClose(*viewer);
    ExpectEndedOnBothSides();

    // The customer's client writes the end, authored by the consultant who ended it, with the time
    // connected; nothing says the customer ended it.
    const auto ended = EndRow(kPetrovaId, kIvanovId, "Консультант завершил удаленное управление");
    EXPECT_TRUE(WaitForRow(ended)) << "no end row on the service";
    EXPECT_EQ(CountRows(ConnectedRow), 1);
    EXPECT_EQ(CountRows(ended), 1);
    EXPECT_EQ(CountRows(EndRow(kIvanovId, kPetrovaId, "Завершено удаленное управление")), 0);
}

// A code the consultant mistypes: the relay refuses it, his client says so and asks again, and the
// right code then connects.
TEST_F(RemoteControlDesktop, AWrongCodeIsSaidAndTheConsultantTypesItAgain) {
    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_NO_FATAL_FAILURE(ServeAndAssign());
    ASSERT_NO_FATAL_FAILURE(StartSharing("11 11 11"));
    customer.ClickMain(kCustomerRemote);
    ExpectEndedOnBothSides();
}

// The consultant cancels the code dialog: the customer's wait ends with it, his window offers remote
// access again and his sharer leaves the relay.
TEST_F(RemoteControlDesktop, TheConsultantsCancelEndsTheCustomersWait) {
    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_NO_FATAL_FAILURE(ServeAndAssign());
    std::string code;
    ASSERT_NO_FATAL_FAILURE(CustomerStartsSharing(code));
    const auto dialog = consultant.desk.WaitForWindow(kRemoteTitle, 360, 229, kWait);
    ASSERT_TRUE(dialog);
    consultant.desk.Click(dialog->x + kDialogCancel.x, dialog->y + kDialogCancel.y);
    EXPECT_TRUE(consultant.desk.WaitForNoWindow(kRemoteTitle, 360, 229, kWait));
    EXPECT_TRUE(WaitUntil([&] { return customer.Around(kCustomerRemote, Orange); }))
        << "the customer still waits: " << std::hex << customer.MainPixel(kCustomerRemote);
    EXPECT_TRUE(WaitUntil([&] { return !RemoteLineShown(); }));
    EXPECT_TRUE(WaitUntil([&] {
        return RelayLog().find("sharer left before a viewer came") != std::string::npos;
    })) << RelayLog();
    Shot("cancelled");
    EXPECT_TRUE(ClientRunning(consultant)) << ReadAll(consultant.home / "client.log");
    EXPECT_TRUE(ClientRunning(customer)) << ReadAll(customer.home / "client.log");
}

// While the consultant serves the customer, a screenshot the customer sends reaches the consultant's
// window: its row is drawn in his chat, and its "Получить" brings the very picture into his files.
TEST_F(RemoteControlDesktop, TheCustomersScreenshotReachesTheConsultantsWindow) {
    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_NO_FATAL_FAILURE(ServeAndAssign());

    customer.ClickMain(kScreenshot);
    const auto preview = customer.desk.WaitForWindow(kPreviewTitle, kMainWidth, kMainHeight, kWait);
    ASSERT_TRUE(preview) << ClientLogs(customer);
    Shot("customer-preview");
    customer.desk.Click(preview->x + kPreviewSend.x, preview->y + kPreviewSend.y);

    // The picture is on the FTP server, in the customer's folder of his account's home.
    const fs::path uploads =
        fs::path(services.Get("VELA_FTP_ROOT")) / services.AccountOf("ivanov").ftpUser / kIvanovId;
    fs::path uploaded;
    ASSERT_TRUE(WaitUntil([&] {
        if (fs::is_directory(uploads))
            for (const auto& entry : fs::directory_iterator(uploads))
                if (entry.path().extension() == ".jpg") uploaded = entry.path();
        return !uploaded.empty() && fs::file_size(uploaded) > 0;
    })) << ClientLogs(customer);
    EXPECT_TRUE(WaitUntil([&] { return ServiceLines("vela_savefilesendinfo") > 0; }));

    // The consultant's chat draws the file's row; its button fetches the file.
    std::optional<Spot> button;
    EXPECT_TRUE(WaitUntil([&] { return (button = FileButton(consultant)).has_value(); }))
        << "no file row in the consultant's chat\n"
        << ClientLogs(consultant);
    Shot("consultant-sees-file");
    ASSERT_TRUE(button);
    consultant.ClickMain(*button);
    const fs::path received = consultant.home / ".local/share/KoBrevik/Vela/Files" / uploaded.filename();
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(received) && ReadAll(received) == ReadAll(uploaded); }))
        << ClientLogs(consultant);
    Shot("consultant-received-file");
}

}  // namespace
}  // namespace vela::ui::test
