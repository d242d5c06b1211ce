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
    consultant.desk.Click(target.x, target.y);
    const auto press = customer.x.WaitForPress(pattern, kWait);
    ASSERT_TRUE(press) << "the click did not reach the customer's screen";
    EXPECT_EQ(*press, std::make_pair(target.x, target.y));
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

}  // namespace
}  // namespace vela::ui::test
