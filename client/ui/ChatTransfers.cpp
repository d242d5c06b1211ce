// Sending files to the user's FTP folder and fetching the ones the consultant sent.
#include "client/ui/ChatFrame.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>

#include "client/core/ChatFileTransfer.h"
#include "client/ui/ChatShared.h"
#include "common/BaseLog.h"
#include "common/LocalFolders.h"
#include "common/PostQueued.h"
#include "common/ThreadSignalStack.h"

namespace vela::ui {

using namespace chat;

// Returns without a word when the path is not a regular file or a transfer is already running. An
// exception from UniqueFileName becomes an error notice, and an empty unique name stops quietly,
// before any row is added.
void TFrame_Jabber::SendFileOnFtp(const QString& path) {
    if (!QFileInfo(path).isFile() || FFileProcess) return;
    QString unique;
    try {
        unique = FPort->UniqueFileName(path);
    } catch (const std::exception& e) {
        Notice(true, TChatTexts::tr("Файл не отправлен.\r\n") + QString::fromUtf8(e.what()));
        return;
    }
    if (unique.isEmpty()) return;
    const core::TPagesUser user = FPort->User();
    const QString bare = QFileInfo(path).fileName();
    EnsureBuilt();
    // The outgoing file's row goes into the list at once and is held in CurrentSendItemPtr,
    // because the worker's queued callbacks reach the row only through that pointer.
    TListBoxItemCall* item =
        AddRowItem(ComposeRow(false, hmtFile, user.Id, QDateTime(), bare, user.Id, user.FIO, user.Id));
    CurrentSendItemPtr = item;
    item->SetFileName(unique, FPort->FilesDir());
    item->ShowTransfer(TChatTexts::tr("Передача файла ") + bare);
    RefitItems();

    vela::core::TFtpUpload upload;
    upload.Server = vela::core::ParseFtpServer(user.FtpServer);
    upload.User = user.FtpUser;
    upload.Password = user.FtpPassword;
    upload.Folder = user.Id;
    upload.RemoteName = unique;
    upload.LocalPath = path;
    // FFileProcess is set before the thread starts, so from here on a second send returns early
    // and GetFileFromServer queues its item instead of starting.
    FFileProcess = true;
    FStopLoad = false;
    // The previous worker must be joined before FWorker is reassigned, since assigning to a
    // std::thread that is still joinable calls std::terminate.
    JoinWorker();
    // The lambda captures the upload settings by value, so the thread never reads user data that
    // the GUI side could change meanwhile; it does share FStopLoad, which CancelTransfer sets.
    FWorker = std::thread([this, upload] {
        PrepareThreadSignalStack();
        // Progress is reported from the worker thread but posted back to this object's thread; the
        // pointer check drops updates that arrive after the row has been cleared.
        auto progress = [this](qint64 done, qint64 total) {
            vela::PostQueued(this, [this, done, total] {
                if (CurrentSendItemPtr) CurrentSendItemPtr->SetProgress(done, total);
            });
        };
        const vela::core::TUploadResult result = vela::core::UploadFileToFtp(upload, progress, FStopLoad);
        vela::PostQueued(this, [this, result, upload] {
            TListBoxItemCall* item = CurrentSendItemPtr;
            // A result counts as sent only if the upload succeeded and no cancel was asked for. An
            // exception while recording the send info removes the row just as a failed upload
            // does.
            if (result.Sent && !FStopLoad) {
                try {
                    FPort->SaveFileSendInfo(upload.RemoteName, QString::number(result.Size));
                    if (item) {
                        item->EndTransfer(FPort->FilesDir());
                        RefitItems();
                    }
                } catch (const std::exception& e) {
                    Notice(true, TChatTexts::tr("Файл не отправлен.\r\n") + QString::fromUtf8(e.what()));
                    if (item) RemoveItem(item);
                }
            } else {
                if (item) RemoveItem(item);
                // A cancel from this side or one reported by the upload gives a plain notice
                // rather than the error notice with its text.
                if (FStopLoad || result.Cancelled)
                    Notice(false, TChatTexts::tr("Отправка файла отменена"));
                else
                    Notice(true, TChatTexts::tr("Файл не отправлен.\r\n") + result.Error);
            }
            // The flags are cleared before TransferFinished is emitted, so a handler that starts
            // the next transfer finds the worker free.
            FFileProcess = false;
            CurrentSendItemPtr = nullptr;
            emit TransferFinished();
        });
    });
}

// A null item is ignored, and so is the item already being downloaded.
void TFrame_Jabber::GetFileFromServer(TListBoxItemCall* item) {
    if (item == nullptr || item == CurrentLoadItemPtr) return;
    // While the worker is busy the item is queued once and shows a waiting caption; asking again
    // for a queued item changes nothing.
    if (FWorker.joinable() && FFileProcess) {
        // One transfer at a time on the one worker: this file waits for its turn, and says so.
        if (!FPendingLoads.contains(item)) {
            FPendingLoads.append(item);
            item->ShowTransfer(TChatTexts::tr("Ожидает получения: ") + item->FileName());
            RefitItems();
        }
        return;
    }
    // The item may have been started from the queue, so it is taken out of it here to avoid a
    // second start later.
    FPendingLoads.removeAll(item);
    CurrentLoadItemPtr = item;
    FFileProcess = true;
    FStopLoad = false;
    vela::core::TChatDownloadRequest request;
    request.Server = FPort->ServerAddress();
    request.AuthorId = item->AuthorID;
    request.FileName = item->FileName();
    request.FilesDir = FPort->FilesDir();
    request.ExtraCAFile = FPort->ExtraCAFile();
    request.Tick = Tick();
    MakePrivateFolder(request.FilesDir);
    const QString caption = TChatTexts::tr("Получение файла ") + item->FileName();
    JoinWorker();
    FWorker = std::thread([this, request, caption] {
        PrepareThreadSignalStack();
        // started lives on the worker's stack and only the progress callback touches it. For
        // callbacks (0,100) then (40,100), the first one posts the caption together with the
        // progress and the second posts the progress alone.
        bool started = false;
        auto progress = [this, &started, caption](qint64 done, qint64 total) {
            const bool first = !started;
            started = true;
            vela::PostQueued(this, [this, done, total, first, caption] {
                if (!CurrentLoadItemPtr) return;
                if (first) {
                    CurrentLoadItemPtr->ShowTransfer(caption);
                    RefitItems();
                }
                CurrentLoadItemPtr->SetProgress(done, total);
            });
        };
        const vela::core::TChatDownloadResult result =
            vela::core::DownloadChatFile(request, progress, FStopLoad);
        // Only a Received outcome is logged, with the size that was announced.
        if (result.Outcome == vela::core::TChatDownloadResult::Received)
            vela::_Log(
                QStringLiteral("Получен файл"),
                QStringLiteral("FileName=%1, FileSize=%2").arg(request.FileName).arg(result.AnnouncedSize));
        // Every outcome ends the same way: the row's transfer view is closed and the flags are
        // cleared, with no notice given for a failure or a cancel.
        vela::PostQueued(this, [this] {
            if (CurrentLoadItemPtr) {
                CurrentLoadItemPtr->EndTransfer(FPort->FilesDir());
                RefitItems();
            }
            CurrentLoadItemPtr = nullptr;
            FFileProcess = false;
            emit TransferFinished();
        });
    });
}

// Sets the flag and nothing more; the running upload or download sees it and stops by itself.
void TFrame_Jabber::CancelTransfer() {
    FStopLoad = true;
}

// A queued item is simply dropped and shown as idle, since it never started. Any other item, or
// null, cancels whatever transfer is running.
void TFrame_Jabber::CancelTransferOf(TListBoxItemCall* item) {
    if (item != nullptr && FPendingLoads.removeAll(item) > 0) {
        item->EndTransfer(FPort->FilesDir());  // it never started
        RefitItems();
        return;
    }
    CancelTransfer();
}

// Items deleted while waiting show up as null QPointers and are skipped. The first live item sets
// FFileProcess, which ends the loop; from a queue of a deleted item, A and B, only A starts and B
// keeps waiting.
void TFrame_Jabber::StartNextPendingLoad() {
    while (!FFileProcess && !FPendingLoads.isEmpty()) {
        const QPointer<TListBoxItemCall> next = FPendingLoads.takeFirst();
        if (next) GetFileFromServer(next);
    }
}

}  // namespace vela::ui
