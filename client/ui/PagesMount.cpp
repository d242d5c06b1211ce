// The pages inside the main window.
#include "client/ui/PagesMount.h"

#include <QAction>
#include <QLayout>

#include "client/core/ClientPort.h"
#include "client/ui/ChatFrame.h"
#include "client/ui/FramePage.h"
#include "client/ui/InfoFrames.h"
#include "client/ui/MainWindow.h"
#include "ui_TfmMainVela_Client.h"

namespace vela::ui {

namespace {

// Adds the page below the shell page's caption, taking the free space.
void Place(TFrame_Page* shell, int index, QWidget* page) {
    // A shell page without a host widget or layout is left alone, and the page stays parentless.
    QWidget* host = shell->widget(index);
    if (host == nullptr || host->layout() == nullptr) return;
    host->layout()->addWidget(page);
    // Stretch 1 lets the page take the space left under the caption when the host uses a box
    // layout.
    if (auto* box = qobject_cast<QBoxLayout*>(host->layout())) box->setStretchFactor(page, 1);
}

}  // namespace

TPagesMount::TPagesMount(TfmMainVela_Client* window, core::TPagesPort* port)
    : QObject(window), FWindow(window), FPort(port) {
    // The chat is created without a parent and gets one only when Place adds it to a layout. The
    // destructor relies on this.
    FChat = new TFrame_Jabber(port);
    FChat->BindActions(window->Action("acLogin2"), window->Action("acRegistration2"));

    // The operator's menu on the message list acts on the selected message's author.
    window->SelectedMessageAuthor = [this] { return FChat->SelectedMessageAuthor(); };
    window->ReloadChat = [this] { FChat->ViewMessages(); };

    // Without a client at construction, no controller signal reaches the chat, and FollowSession
    // does nothing.
    if (core::TClientPort* client = window->Client()) {
        connect(
            client, &core::TClientPort::OnJabberMsgPrepared, this,
            [this, window](bool in, int type, const QString& jid, const QString& fio, const QString& id,
                           const QString& text) {
                window->Guarded([&] { FChat->AddMsgToForm(in, type, jid, QDateTime(), text, id, fio, jid); });
            });
        connect(client, &core::TClientPort::OnJabberMsgWaiting, this,
                [this, window](quint64 id) { window->Guarded([&] { FChat->MarkLastSentWaiting(id); }); });
        connect(client, &core::TClientPort::OnJabberMsgDelivered, this,
                [this, window](quint64 id) { window->Guarded([&] { FChat->MarkDelivered(id); }); });
        connect(client, &core::TClientPort::OnJabberMsgNotDelivered, this,
                [this, window](quint64 id) { window->Guarded([&] { FChat->MarkNotDelivered(id); }); });
        // A sign-in marks the news for reloading once they exist and rebuilds the operator's data
        // from the window's menu. Before mounting, it also opens the chat.
        connect(client, &core::TClientPort::OnAuthorizationReady, this, [this, window] {
            if (FNews != nullptr) FNews->NeedUpdate();
            FChat->PrepareOperatorData(window->OperatorMenu());
            FollowSession();
        });
        connect(client, &core::TClientPort::OnUpdateStatus, this, [this] {
            if (FServices != nullptr) FServices->UpdateStatus();
            FollowSession();
        });
    }
    // Created at or after the sign-in: the operator's menu is known already.
    FChat->PrepareOperatorData(window->OperatorMenu());
    // A window that already has controls gets every page now. Otherwise the chat alone follows the
    // session until MountPages runs.
    if (window->HasControls()) {
        MountPages();
    } else {
        FollowSession();
    }
}

// Once Place has added the chat to a layout, it belongs to that host widget and is deleted with
// it. The QPointer reads null if something has already deleted it.
TPagesMount::~TPagesMount() {
    if (FChat && FChat->parent() == nullptr) delete FChat.data();  // never got its page
}

TFrame_Jabber* TPagesMount::Chat() const {
    return FChat;
}

// There is one mount per window, as the window's direct child. A second call returns that mount
// and ignores `port`.
TPagesMount* TPagesMount::For(TfmMainVela_Client* window, core::TPagesPort* port) {
    auto* mount = window->findChild<TPagesMount*>(QString(), Qt::FindDirectChildrenOnly);
    return mount != nullptr ? mount : new TPagesMount(window, port);
}

// Example: a status update while the chat is already open sets the history page again but skips
// ViewMessages, so live messages received meanwhile stay.
void TPagesMount::OpenChat(bool open) {
    const bool wasOpen = FChat->Page() == JabberHistory;
    FChat->SetPage(open ? JabberHistory : JabberDenied);
    // Opened anew it shows the history; open already, it keeps what came live meanwhile.
    if (open && !wasOpen) FChat->ViewMessages();
}

// After mounting, the Jabber shell's currentChanged drives OpenChat instead, so this returns once
// FNews exists.
void TPagesMount::FollowSession() {
    if (FNews != nullptr || FWindow->Client() == nullptr) return;  // the chat's page leads it
    FWindow->Guarded([this] { OpenChat(FWindow->Client()->State().UserAuthorized); });
}

// FNews doubles as the mounted flag, so a second call returns at once.
void TPagesMount::MountPages() {
    if (FNews != nullptr) return;
    TfmMainVela_Client* window = FWindow;
    auto& f = *window->Form();
    FNews = new TFrame_News(FPort);
    FServices = new TFrame_Services(FPort);
    FStatistics = new TFrame_Statistics(FPort);
    Place(f.Frame_Jabber1, fpHistory, FChat);  // the window shows the chat as its history page
    Place(f.Frame_News1, fpList, FNews);
    Place(f.Frame_Services1, fpList, FServices);
    Place(f.Frame_Statistics1, fpList, FStatistics);
    QAction* login = window->Action("acLogin2");
    QAction* registration = window->Action("acRegistration2");
    for (TInfoFrame* frame : std::initializer_list<TInfoFrame*>{FNews, FServices, FStatistics})
        frame->BindActions(login, registration);

    core::TClientPort* client = window->Client();
    // The lambdas keep the client pointer read at mounting and check it for null on each call.
    FServices->CallActive = [client] { return client && client->State().CallState != core::kCallStateIdle; };
    FServices->CallsAvailable = [client] { return client && client->State().CallsAvailable; };
    FServices->MakeCall = [client] {
        if (client) client->CallMakeOnSipCommonSale();
    };
    FServices->DropCall = [client] {
        if (client) client->ITiva_DropCall();
    };
    FServices->UpdateStatus();

    // The shells show their list page while somebody is signed in: the pages follow.
    auto follow = [window](TFrame_Page* shell, std::function<void(bool)> show) {
        // A page shows as open only when both the new index and the shell's Page() differ from
        // fpDenied. The connection lives as long as the shell.
        connect(shell, &QStackedWidget::currentChanged, shell, [window, shell, show](int index) {
            window->Guarded([&] { show(index != fpDenied && shell->Page() != fpDenied); });
        });
    };
    follow(f.Frame_Jabber1, [this](bool open) { OpenChat(open); });
    follow(f.Frame_News1, [this](bool open) { FNews->SetPage(open ? infoList : infoDenied); });
    follow(f.Frame_Services1, [this](bool open) { FServices->SetPage(open ? infoList : infoDenied); });
    follow(f.Frame_Statistics1, [this](bool open) { FStatistics->SetPage(open ? infoList : infoDenied); });
}

}  // namespace vela::ui
