// TListBoxItemCall: one message of the chat page's list, drawn by its kind — a call, a text, a
// service notice, a file with its buttons and transfer progress.
#pragma once

#include <QString>
#include <QWidget>

#include "client/core/SharedKinds.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace vela::ui {

using core::hmScreenShot;
using core::hmtCall;
using core::hmtConnectedMsg;
using core::hmtFile;
using core::hmtMsg;
using core::hmtRemote;
using core::hmtServiceMsg;
using core::THistoryMsgType;

// One message as the list shows it: composed when it arrives, drawn once the list is built.
struct TChatRow {
    int MsgType = hmtMsg;
    bool Incoming = false;
    QString UserJID, AuthorID;
    QString Text, Code, FileName, Time, Contact;
    bool ShowContact = true;
    quint64 WaitingId = 0;  // the user's message waiting for the chat server, by its id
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

}  // namespace vela::ui
