// TFrame_Jabber: the chat page. The conversation as a list of message items (drawn by kind), the
// history by period, quoting and copying, the input (Enter sends, Shift+Enter breaks the line),
// the consultant's view of his customer's messages, fetching files the consultant sent and sending
// files and screenshots to the user's FTP folder. Transfers run on a worker thread, one at a time,
// with progress and a cancel button; everything else runs on the GUI thread.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "client/ui/PagesPort.h"
#include "client/ui/ScreenRegionPicker.h"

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

// The shared message kinds.
enum THistoryMsgType {
    hmtCall = 0,
    hmtMsg = 1,
    hmtRemote = 2,
    hmtServiceMsg = 3,
    hmtFile = 4,
    hmScreenShot = 5,
    hmtConnectedMsg = 6,
};

// The item template a message kind is drawn with, and its preset height.
struct TItemLook {
    const char* Style;
    int Height;
};
TItemLook ItemLookOf(int msgType);

// One message of the list.
class TListBoxItemCall : public QWidget {
    Q_OBJECT
public:
    TListBoxItemCall(int msgType, QWidget* parent = nullptr);

    QString UserJID, AuthorID;
    int HistoryType = 1;  // ht_CallItem
    int MsgType = hmtMsg;
    bool Incoming = false;

    QString FileName() const { return FFileName; }
    // Sets the file and the buttons: "Открыть" when it is in the files folder, else "Получить".
    void SetFileName(const QString& name, const QString& filesDir);
    void SetText(const QString& text);
    QString Text() const;
    // The notice drawn before the text of a consultant's assignment ("Вас обслуживает консультант").
    void SetCode(const QString& code);
    QLabel* CodeLabel() const { return FCode; }
    void SetTime(const QString& time);
    void SetContact(const QString& name, bool incoming);
    QString Contact() const { return FContactName; }
    // The width of the name column; a name wider than it is elided and told in full by its tooltip.
    void SetContactWidth(int width);
    // The width the whole name needs.
    int ContactTextWidth() const;
    // The transfer look with its percentage, or back to the file look.
    void ShowTransfer(const QString& caption);
    void SetProgress(qint64 done, qint64 total);
    void EndTransfer(const QString& filesDir);
    // The height the text needs at the given width, never below the preset height.
    int FittedHeight(int width) const;

    QTextEdit* Memo() const { return FMemo; }
    QLabel* TextLabel() const { return FTextLabel; }
    QLabel* TimeLabel() const { return FTime; }
    QLabel* ContactLabel() const { return FContact; }
    QPushButton* FileButton() const { return FFileButton; }
    QPushButton* FolderButton() const { return FFolderButton; }
    QProgressBar* Progress() const { return FProgress; }
    QLabel* ProgressLabel() const { return FProgressLabel; }
    QPushButton* CancelButton() const { return FCancel; }
    QString Style() const { return objectName(); }
    int PresetHeight() const { return FPresetHeight; }

protected:
    void resizeEvent(QResizeEvent* event) override;

signals:
    void FileClicked(TListBoxItemCall* item);
    void FolderClicked(TListBoxItemCall* item);
    void CancelClicked(TListBoxItemCall* item);

private:
    void SetStyle(const char* look, int height);
    void ElideContact();
    // A file's name too long for its line is shortened in the middle, its end (the type) kept.
    void ElideFileName();
    QString FFullText;
    bool FElideFileName = false;
    QString FFileName;
    QString FFilesDir;
    QString FContactName;
    int FPresetHeight = 22;
    QLabel* FTime;
    QLabel* FContact;
    QTextEdit* FMemo = nullptr;
    QLabel* FCode;
    QLabel* FTextLabel;
    QPushButton* FFileButton;
    QPushButton* FFolderButton;
    QProgressBar* FProgress;
    QLabel* FProgressLabel;
    QPushButton* FCancel;
};

// The input: releasing Enter sends, Shift+Enter breaks the line; dropped files are handed over.
class TMemoSend : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;
signals:
    void SendRequested();
    void FilesDropped(const QStringList& paths);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The preview of a screenshot before it is sent; the image can be dragged with the left button.
class TfmScreenShot : public QDialog {
    Q_OBJECT
public:
    explicit TfmScreenShot(const QPixmap& shot, QWidget* parent = nullptr);
    QPushButton* SendButton() const { return FSend; }
    QScrollArea* Scroll() const { return FScroll; }
    QLabel* Image() const { return FImage; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A picture larger than the box is shown whole, scaled down to fit; a smaller one as it is.
    void FitImage();
    QPixmap FShot;
    QLabel* FImage;
    QScrollArea* FScroll;
    QPushButton* FSend;
    QPoint FDragStart;
    bool FDragging = false;
};

class TFrame_Jabber : public QStackedWidget {
    Q_OBJECT
public:
    // The port stays owned by the caller and must outlive the frame.
    explicit TFrame_Jabber(TPagesPort* port, QWidget* parent = nullptr);
    ~TFrame_Jabber() override;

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
    void ShowHistoryOnDays(const vela::store::TORMResponse* response);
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
    QList<TListBoxItemCall*> Items() const;
    QListWidget* List() const { return ListBox_History; }
    TMemoSend* Memo() const { return MemoSend; }
    QList<QLabel*> PeriodLabels() const { return FPeriodLabels; }
    QPushButton* SendButton() const { return FSendButton; }
    QPushButton* FileSendButton() const { return FFileButton; }
    QPushButton* ScreenShotButton() const { return FShotButton; }
    QPushButton* RegionShotButton() const { return FRegionButton; }
    // The open region overlay, or null.
    TScreenRegionPicker* RegionPicker() const { return FPicker; }
    TfmScreenShot* Preview() const { return FPreview; }
    QMenu* ContextMenu() const { return FMenu; }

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

private:
    QWidget* BuildDeniedPage();
    QWidget* BuildHistoryPage();
    TListBoxItemCall* SelectedItem() const;
    void AddItem(TListBoxItemCall* item);
    void RemoveItem(TListBoxItemCall* item);
    void RefitItems();
    // Widens the name column to the longest name shown, within a share of the list's width.
    void FitContactColumn();
    void StyleLabels(QLabel* current, bool allLinks);
    void Notice(bool error, const QString& text);
    void ShowPage(QWidget* page);
    void JoinWorker();
    // The whole screen with the window that holds the frame hidden.
    QPixmap GrabScreen(QRect* screenGeometry);
    void OpenPreview(const QPixmap& shot);

    TPagesPort* FPort;
    TJabberPage FPage = JabberNone;
    QWidget* Page0_Denied;
    QWidget* Page1_History;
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
    QHash<quint64, QPointer<TListBoxItemCall>> FWaiting;  // the user's messages the server lacks
    std::atomic_bool FStopLoad{false};
    bool FFileProcess = false;
    std::thread FWorker;
    QPointer<TfmScreenShot> FPreview;
    QPointer<TScreenRegionPicker> FPicker;
};

}  // namespace vela::ui
