// TPagesMount: puts the chat, news, services and statistics pages into the main window's page
// area and keeps them in step with it — a page shows its content when the window shows its list,
// the chat receives every message the controller prepares, the news reload after a sign-in.
// The chat comes first: a sign-in needs it while the window may stay hidden (received messages are
// shown only live), so it is created and fed before the window has controls, and goes into its page
// with the others once the window builds them.
#pragma once

#include <QObject>
#include <QPointer>

namespace vela::core {
class TPagesPort;
}

namespace vela::ui {

class TfmMainVela_Client;
class TFrame_Jabber;
class TFrame_News;
class TFrame_Services;
class TFrame_Statistics;

class TPagesMount : public QObject {
    Q_OBJECT
public:
    // Creates the chat and feeds it; the other pages wait for MountPages. The port must outlive the
    // window.
    TPagesMount(TfmMainVela_Client* window, core::TPagesPort* port);
    ~TPagesMount() override;

    // The window's mount, created on first use.
    static TPagesMount* For(TfmMainVela_Client* window, core::TPagesPort* port);

    // Puts the chat and the other pages into the window's controls (building them if need be); once.
    void MountPages();

    TFrame_Jabber* Chat() const;
    TFrame_News* News() const { return FNews; }
    TFrame_Services* Services() const { return FServices; }
    TFrame_Statistics* Statistics() const { return FStatistics; }

private:
    // Opens the chat for a signed-in user and closes it otherwise; the history is loaded on opening.
    void OpenChat(bool open);
    // Until the chat has its page in the window, it follows the session by itself.
    void FollowSession();

    TfmMainVela_Client* FWindow;
    core::TPagesPort* FPort;
    QPointer<TFrame_Jabber> FChat;  // parentless until mounted, then the window's
    TFrame_News* FNews = nullptr;
    TFrame_Services* FServices = nullptr;
    TFrame_Statistics* FStatistics = nullptr;
};

}  // namespace vela::ui
