// TFrame_Jabber: the chat page. The conversation as a list of message items (drawn by kind), the
// history by period, quoting and copying, the input (Enter sends, Shift+Enter breaks the line),
// the consultant's view of his customer's messages, fetching files the consultant sent and sending
// files and screenshots to the user's FTP folder. Transfers run on a worker thread, one at a time,
// with progress and a cancel button; everything else runs on the GUI thread.
// The frame is built on its first show or first use: until then (a signed-in client whose window
// stays hidden) it keeps the messages as composed rows, in the order they came, and draws them then.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "client/core/PagesPort.h"
#include "client/ui/ChatInput.h"
#include "client/ui/ChatItem.h"
#include "client/ui/ScreenRegionPicker.h"
#include "client/ui/ScreenShotPreview.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QAction;
class QScreen;

namespace vela::ui {

enum TJabberPage { JabberNone = 0, JabberDenied = 1, JabberHistory = 2 };

class TFrame_Jabber : public QStackedWidget {
    Q_OBJECT
public:
    // The port stays owned by the caller and must outlive the frame.
    explicit TFrame_Jabber(core::TPagesPort* port, QWidget* parent = nullptr);
    ~TFrame_Jabber() override;

    // Builds the pages and draws the rows kept so far; once.
    void EnsureBuilt();
    bool Built() const { return FBuilt; }

    void SetPage(TJabberPage page);
    TJabberPage Page() const { return FPage; }
    // The denied page's links run these actions (bound on the first SetPage).
    void BindActions(QAction* login, QAction* registration);
    void ViewMessages();
    void PrepareOperatorData(QMenu* operatorMenu);
    QString GetSelectedText() const;
    void AddQuote(const QString& text);

    // Adds one message with the time given (now when invalid).
    void AddMsgToForm(bool bIn, int msgType, const QString& fromJid, const QDateTime& time,
                      const QString& text, const QString& fromId, const QString& fromFio,
                      const QString& fallbackJid);
    // The last message of the user shown waits for the chat server (its time says so) until MarkDelivered.
    void MarkLastSentWaiting(quint64 id);
    void MarkDelivered(quint64 id);
    // The chat server bounced the message: its time says "not delivered" until MarkDelivered.
    void MarkNotDelivered(quint64 id);
    void ShowHistoryOnDays(const core::TResponseRows& response);
    void ShowHistory(int days);  // a click on a period label

    void SendMessage();
    void SendFileOnFtp(const QString& path);
    void GetFileFromServer(TListBoxItemCall* item);
    void CancelTransfer();
    void MakeScreenShot();
    // Freezes the screen and lets the user drag the part to send; the preview follows.
    void MakeRegionScreenShot();
    // Saves the shot under the files folder's "Temp" and sends it.
    void SendScreenShot(const QPixmap& shot);

    bool FileProcess() const { return FFileProcess; }
    TListBoxItemCall* CurrentSendItem() const { return CurrentSendItemPtr; }
    TListBoxItemCall* CurrentLoadItem() const { return CurrentLoadItemPtr; }
    // The controls, built on first use.
    QList<TListBoxItemCall*> Items();
    QListWidget* List() { return BuiltMember(&TFrame_Jabber::ListBox_History); }
    TMemoSend* Memo() { return BuiltMember(&TFrame_Jabber::MemoSend); }
    QList<QLabel*> PeriodLabels() { return BuiltMember(&TFrame_Jabber::FPeriodLabels); }
    QPushButton* SendButton() { return BuiltMember(&TFrame_Jabber::FSendButton); }
    QPushButton* FileSendButton() { return BuiltMember(&TFrame_Jabber::FFileButton); }
    QPushButton* ScreenShotButton() { return BuiltMember(&TFrame_Jabber::FShotButton); }
    QPushButton* RegionShotButton() { return BuiltMember(&TFrame_Jabber::FRegionButton); }
    // The open region overlay, or null.
    TScreenRegionPicker* RegionPicker() const { return FPicker; }
    TfmScreenShot* Preview() const { return FPreview; }
    QMenu* ContextMenu() { return BuiltMember(&TFrame_Jabber::FMenu); }

    // How notices reach the user (information or error box); tests capture them.
    std::function<void(bool error, const QString& text)> ShowNotice;
    // Opens a file or folder with the system's application; tests capture it.
    std::function<void(const QString& path)> OpenPath;
    // The milliseconds tick that makes download addresses unique.
    std::function<quint64()> Tick;
    // The clock of the message times.
    std::function<QDateTime()> Now;
    // Takes the picture of the whole screen; tests see what was on screen at that moment.
    std::function<QPixmap(QScreen*)> GrabPixels;

    // The author id and chat address of the selected message item; two empty texts without one.
    std::pair<QString, QString> SelectedMessageAuthor() const;

signals:
    void TransferFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The control held by the member, once the frame is built.
    template <typename T>
    T BuiltMember(T TFrame_Jabber::*member) {
        EnsureBuilt();
        return this->*member;
    }
    QWidget* BuildDeniedPage();
    QWidget* BuildHistoryPage();
    TListBoxItemCall* SelectedItem() const;
    // The row of a message, composed from what the port knows now.
    TChatRow ComposeRow(bool bIn, int msgType, const QString& fromJid, const QDateTime& time,
                        const QString& text, const QString& fromId, const QString& fromFio,
                        const QString& fallbackJid);
    std::vector<TChatRow> ComposeHistory(const core::TResponseRows& response);
    // Draws the row when built, keeps it otherwise.
    void AppendRow(const TChatRow& row);
    TListBoxItemCall* AddRowItem(const TChatRow& row);
    void ClearRows();
    // Shows the item as waiting for the chat server until MarkDelivered(id).
    void MarkWaiting(TListBoxItemCall* item, quint64 id);
    void AddItem(TListBoxItemCall* item);
    void RemoveItem(TListBoxItemCall* item);
    void RefitItems();
    // Widens the name column to the longest name shown, within a share of the list's width.
    void FitContactColumn();
    // The period labels as links, the one of days plain unless allLinks.
    void StyleLabels(int days, bool allLinks);
    void Notice(bool error, const QString& text);
    void ShowPage(QWidget* page);
    void JoinWorker();
    // The next file waiting for the worker, when it is free.
    void StartNextPendingLoad();
    void CancelTransferOf(TListBoxItemCall* item);
    // The whole screen with the window that holds the frame hidden.
    QPixmap GrabScreen(QRect* screenGeometry);
    void OpenPreview(const QPixmap& shot);

    core::TPagesPort* FPort;
    TJabberPage FPage = JabberNone;
    bool FBuilt = false;
    std::vector<TChatRow> FRows;  // the list's rows until it is built
    int FPeriodDays = 0;
    bool FAllPeriodLinks = true;
    bool FMenuChosen = false;  // the operator's data decided the list's menu
    QWidget* Page0_Denied = nullptr;
    QWidget* Page1_History = nullptr;
    QListWidget* ListBox_History = nullptr;
    TMemoSend* MemoSend = nullptr;
    QPushButton* FSendButton = nullptr;
    QPushButton* FFileButton = nullptr;
    QPushButton* FShotButton = nullptr;
    QPushButton* FRegionButton = nullptr;
    QList<QLabel*> FPeriodLabels;
    int FContactWidth = 0;
    QLabel* FLoginLink = nullptr;
    QLabel* FRegistrationLink = nullptr;
    QPointer<QAction> FLoginAction;
    QPointer<QAction> FRegistrationAction;
    QMenu* FMenu = nullptr;
    QMenu* FOwnMenu = nullptr;
    QTimer TimerScrollEnd;
    QPointer<TListBoxItemCall> CurrentSendItemPtr;
    QPointer<TListBoxItemCall> CurrentLoadItemPtr;
    // Files asked for ("Получить") while another transfer ran: fetched in turn once it ends.
    QList<QPointer<TListBoxItemCall>> FPendingLoads;
    QHash<quint64, QPointer<TListBoxItemCall>> FWaiting;  // the user's messages the server lacks
    QHash<QString, QString> FNamesByLogin;  // senders' names the service gave, by login in lower case
    // The last messages the server took: it may still bounce one (its recipient unreachable).
    QList<QPair<quint64, QPointer<TListBoxItemCall>>> FDelivered;
    std::atomic_bool FStopLoad{false};
    bool FFileProcess = false;
    std::thread FWorker;
    QPointer<TfmScreenShot> FPreview;
    QPointer<TScreenRegionPicker> FPicker;
};

}  // namespace vela::ui
