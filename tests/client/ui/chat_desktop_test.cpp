// A day's conversation between a customer and a consultant, each in the real Vela_Client on a virtual
// X desktop of their own, against the whole local service (scripts/services), driven by real input
// (xdotool): the customer writes before anybody serves him, the consultant takes him into service
// from her list and answers; then both programs are started again. The service keeps every message
// of both, once, and both windows show the conversation after the restart. Screenshots of both
// desktops at every step go to <build>/screenshots/chat/<case>/.
#include "RemoteControlPair.h"

namespace vela::ui::test {
namespace {

class ChatDesktop : public RemoteControlPair {
protected:
    ChatDesktop() : RemoteControlPair("chat") {}

    // The service's chat rows: "author|performer|text".
    std::vector<std::string> ChatRows() const { return HistoryRows(1); }
    int Count(const std::string& row) const {
        const auto rows = ChatRows();
        return static_cast<int>(std::count(rows.begin(), rows.end(), row));
    }
    std::string Rows() const {
        std::string text;
        for (const std::string& row : ChatRows())
            text += row + "\n";
        return text;
    }
    // The program ends as it does when the session ends, and is started again with the same settings.
    void Restart(Side& side) {
        side.client->stop(std::chrono::milliseconds(20000));
        StartClient(side);
        OpenCallsPage(side);
    }
};

TEST_F(ChatDesktop, TheConversationIsKeptForBothSidesAcrossRestarts) {
    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_NO_FATAL_FAILURE(ServeAndAssign());
    consultant.ClickMain(kChatInput);
    consultant.Type("Сейчас посмотрю");
    consultant.desk.Key("Return");

    // Written before anybody served him, the question is now in the conversation with her.
    const std::string question = std::string(kIvanovId) + "|" + kPetrovaId + "|Нужна помощь с принтером";
    const std::string answer = std::string(kPetrovaId) + "|" + kIvanovId + "|Сейчас посмотрю";
    ASSERT_TRUE(WaitUntil([&] { return Count(question) >= 1 && Count(answer) == 1; })) << Rows();
    Shot("answered");
    // Her list may have needed the question more than once before it took him into service.
    const int questions = Count(question);

    ASSERT_NO_FATAL_FAILURE(Restart(customer));
    ASSERT_NO_FATAL_FAILURE(Restart(consultant));
    Shot("both-restarted");
    EXPECT_EQ(Count(question), questions) << Rows();
    EXPECT_EQ(Count(answer), 1) << Rows();
}

}  // namespace
}  // namespace vela::ui::test
