// TRemoteControlSession: the states move the libraries and write the history; the library callbacks
// are handed over to the GUI thread.
#include "client/core/RemoteControlSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "client/core/ClientError.h"
#include "client/core/ConnectSettings.h"
#include "client/core/JabberCmd.h"
#include "client/core/RemoteControlRules.h"
#include "client/core/SessionController.h"
#include "client/store/VelaDataSupport.h"
#include "common/BaseLog.h"
#include "common/PostQueued.h"

namespace vela::core {

namespace {

constexpr char kControlLibrary[] = "libvela_control.so";
// What each side tells the other when a request ends before a session came of it.
constexpr char kCustomerStoppedWaiting[] = "Удаленный доступ отменен пользователем";
constexpr char kConsultantDeclined[] = "Консультант отказался от удаленного доступа";
constexpr char kWrongCodeNotice[] =
    "Код доступа неверен. Уточните код у пользователя и введите его еще раз, затем нажмите \"Подтвердить\"";
constexpr char kViewerLibrary[] = "libvela_viewer.so";

// The controller the library callbacks report to (a plain C callback carries no object).
QPointer<TClient> gRemoteControlOwner;

// The libraries trust the relay as the data exchange trusts the service: system CAs plus the extra
// CA file of the settings, which they read from the environment.
void ShareExtraCAFile() {
    if (!ConnectSettings.CAFile.isEmpty()) qputenv("VELA_SOAP_CA_FILE", ConnectSettings.CAFile.toLocal8Bit());
}

QString BareAddress(const QString& jid) {
    return jid.section(QLatin1Char('/'), 0, 0).trimmed().toLower();
}

QString ResultText(bool result) {
    return result ? QStringLiteral("-1") : QStringLiteral("0");
}

void ClientCallBack(const char* message, int code) {
    try {
        const QString text = QString::fromUtf8(message == nullptr ? "" : message);
        _Log(QStringLiteral("CallBackFunc"),
             QStringLiteral("OnSetCallBackFunc. code=%1, Msg=%2").arg(code).arg(text));
        TClient* owner = gRemoteControlOwner.data();
        if (owner == nullptr) return;
        // Handed to the GUI thread without waiting for it: the GUI thread may at this moment be
        // waiting for the library's own thread in Disconnect.
        vela::PostQueued(owner, [owner, text, code] { owner->OnRemoteControlClientReport(text, code); });
    } catch (...) {
    }
}

void OperatorCallBack(const char* message, int code) {
    try {
        _Log(QStringLiteral("CallBackFunc"), QStringLiteral("OnSetCallBackFuncOper. code=%1, Msg=%2")
                                                 .arg(code)
                                                 .arg(QString::fromUtf8(message == nullptr ? "" : message)));
        // A viewing session that ended is unloaded like the sharing one, after the same delay.
        TClient* owner = gRemoteControlOwner.data();
        const QString text = QString::fromUtf8(message == nullptr ? "" : message);
        if (owner != nullptr && (code == 1 || code == 2))
            vela::PostQueued(owner, [owner, text, code] {
                owner->OnRemoteControlViewerReport(text, code);
                if (code == 2) owner->OnRemoteControlViewerEnded();
            });
    } catch (...) {
    }
}

}  // namespace

TRemoteControlSession::TRemoteControlSession(TClient& client) : FClient(client) {
    FUnloadTimer.setSingleShot(true);
    FUnloadTimer.setInterval(kDisconnectVNCInterval);
    QObject::connect(&FUnloadTimer, &QTimer::timeout, &FUnloadTimer, [this] { Teardown(); });
}

TRemoteControlSession::~TRemoteControlSession() {
    FUnloadTimer.stop();
}

void TRemoteControlSession::SetState(TRemoteControlState state) {
    if (FState == state) return;
    const TRemoteControlState previous = FState;
    FState = state;
    const auto elapsed = [this] {
        return QStringLiteral(" (время соединения ") +
               ElapsedText(FConnectedTime.secsTo(QDateTime::currentDateTime())) + QLatin1Char(')');
    };
    // A wait that ends without a session: the consultant's request (dialog, code tries) ends too.
    if (previous == rc_ClientReady && (state == rc_None || state == rc_Canceled) && !FCancelledByPeer)
        SendCancel(QString::fromUtf8(kCustomerStoppedWaiting));
    switch (state) {
        case rc_None:
            if (previous == rc_Connected && !FMessage.isEmpty())
                FClient.SendServiceMsgToHistory(FMessage + elapsed(), hmtRemote, false);
            // A wait the sharing library ended by itself (the relay sent the customer away, or it could
            // not be reached): the customer learns why from the library's message.
            else if (previous == rc_ClientReady && !FMessage.isEmpty())
                FClient.SendServiceMsgToHistory(FMessage, hmtRemote, false);
            FConnectedTime = QDateTime();
            FUnloadTimer.start();
            break;
        case rc_ClientReady:
            SendUserReady();
            StartClient();
            break;
        case rc_OperatorReady:
            break;
        case rc_Connected:
            FConnectedTime = QDateTime::currentDateTime();
            FClient.SendServiceMsgToHistory(FMessage, hmtRemote, false);
            break;
        case rc_Canceled:
            FClient.SendServiceMsgToHistory(
                previous == rc_Connected
                    ? QStringLiteral("Завершено удаленное управление") + elapsed()
                    : QStringLiteral("Завершено ожидание подключения консультанта для удаленного управления"),
                hmtRemote, true);
            SetState(rc_None);
            break;
    }
    FClient.DoUpdateStatus();
    emit FClient.OnRemoteControlStateChange();
}

void TRemoteControlSession::Action() {
    if (FState != rc_None) {
        SetState(rc_Canceled);
        FClient.DoUpdateStatus();
        return;
    }
    IClientHost* host = FClient.Host();
    const QString consultant = Var()._PersonalUserID;
    if (consultant.isEmpty() || FClient.GetUserStatus(consultant) == 0) {
        if (host)
            host->ShowMessage(QStringLiteral("Удаленный доступ"),
                              QStringLiteral("Консультант в настоящее время недоступен.\n"));
        return;
    }
    QString code = MakeRemoteControlCode();
    if (host == nullptr || !host->AskRemoteControlCode(false, code, QString())) {
        SetState(rc_None);
        return;
    }
    Session().Edit()->_UserSettings.RemoteControl_Code = code;
    SetState(rc_ClientReady);
    FClient.DoUpdateStatus();
}

void TRemoteControlSession::UserReady() {
    FUnservedRequestFrom.clear();
    if (FAsking) return;  // one dialog at a time; the open one answers this request too
    AskViewerCode(QString());
}

void TRemoteControlSession::AskViewerCode(const QString& notice) {
    IClientHost* host = FClient.Host();
    FRequestOpen = host != nullptr;
    if (!FRequestOpen) return;
    QString code;
    FAsking = true;
    const bool confirmed = host->AskRemoteControlCode(true, code, notice);
    FAsking = false;
    if (!FRequestOpen) return;  // the customer ended his wait while she was asked
    if (!confirmed) {
        FRequestOpen = false;
        SendCancel(QString::fromUtf8(kConsultantDeclined));
        return;
    }
    StartViewer(code);
}

void TRemoteControlSession::UserReadyUnserved(const QString& from) {
    FUnservedRequestFrom = BareAddress(from);
}

void TRemoteControlSession::ServiceBegun() {
    if (FUnservedRequestFrom.isEmpty() || !FClient.IsTrustedCommandSender(FUnservedRequestFrom)) return;
    FUnservedRequestFrom.clear();
    // As for a request that arrives live: the dialog opens once the menu's action has finished.
    QTimer::singleShot(0, &FClient, [this] { UserReady(); });
}

void TRemoteControlSession::RequestCancelled(const QString& from, bool served) {
    if (BareAddress(from) == FUnservedRequestFrom) FUnservedRequestFrom.clear();
    if (!served) return;
    if (FRequestOpen) {
        FRequestOpen = false;
        if (FAsking && FClient.Host()) FClient.Host()->CloseRemoteControlCode();
    }
    if (FState == rc_ClientReady) {
        FCancelledByPeer = true;
        SetState(rc_Canceled);
        FCancelledByPeer = false;
    }
}

void TRemoteControlSession::EndForSignOut() {
    FUnservedRequestFrom.clear();
    if (FRequestOpen) {
        FRequestOpen = false;
        if (FAsking && FClient.Host()) FClient.Host()->CloseRemoteControlCode();
        SendCancel(QString::fromUtf8(kConsultantDeclined));
    }
    if (FState == rc_None) return;
    try {
        SetState(rc_Canceled);
    } catch (const std::exception& e) {
        // Its rows could not be written (the service is gone): the session ends all the same.
        _Log(QStringLiteral("RemoteControl"), ErrorText(e));
        SetState(rc_None);
    }
}

void TRemoteControlSession::SendCancel(const QString& text) {
    if (Var()._PersonalJabberNumber.isEmpty()) return;
    FClient.JabberSendMessage(Var()._PersonalJabberNumber,
                              CreateJabberCmd(QStringLiteral("remotecontrolcancel"), {}, {}) + text);
}

void TRemoteControlSession::SendUserReady() {
    if (Var()._PersonalJabberNumber.isEmpty()) return;
    FClient.JabberSendMessage(Var()._PersonalJabberNumber,
                              CreateJabberCmd(QStringLiteral("remotecontroluserready"), {}, {}) +
                                  QStringLiteral("Удаленный доступ. Ожидание подключения консультанта"));
}

QString TRemoteControlSession::ClientLibrary() const {
    if (FLibraryDir.isEmpty() && vela::store::VelaDataSupport::IsInstalled())
        return vela::store::VelaDataSupport::VNCClientDllName();
    const QString dir = FLibraryDir.isEmpty() ? QCoreApplication::applicationDirPath() : FLibraryDir;
    return QDir(dir).filePath(QString::fromLatin1(kControlLibrary));
}

QString TRemoteControlSession::ViewerLibrary() const {
    // An installed program has the viewer from the data package; a build tree has it beside the program.
    if (FLibraryDir.isEmpty() && QFileInfo::exists(vela::store::VelaDataSupport::VNCViewerDllName()))
        return vela::store::VelaDataSupport::VNCViewerDllName();
    const QString dir = FLibraryDir.isEmpty() ? QCoreApplication::applicationDirPath() : FLibraryDir;
    return QDir(dir).filePath(QString::fromLatin1(kViewerLibrary));
}

void TRemoteControlSession::StartClient() {
    const QString file = ClientLibrary();
    if (!QFileInfo::exists(file)) return;
    if (!FClientLibrary) FClientLibrary = std::make_unique<TRemoteLibrary>();
    if (!FClientLibrary->Load(file)) return;
    gRemoteControlOwner = &FClient;
    FClientLibrary->SetCallBackFunc(ClientCallBack);
    ShareExtraCAFile();
    const RelayAddress relay = SplitRelayAddress(Var()._UserSettings.VNCserver);
    QString code = Var()._UserSettings.RemoteControl_Code;
    const QByteArray digits = code.remove(QLatin1Char(' ')).toLatin1();
    const bool result =
        FClientLibrary->Connect(relay.host.constData(), relay.port,
                                static_cast<int>(Var()._UserSettings.RemoteControl_Id), digits.constData());
    _Log(QStringLiteral("RemoteControl_StartClient"),
         QStringLiteral("Client_Connect. Result=%1").arg(ResultText(result)));
}

void TRemoteControlSession::StartViewer(const QString& code) {
    const QString file = ViewerLibrary();
    if (!QFileInfo::exists(file)) return;
    if (!FViewerLibrary) FViewerLibrary = std::make_unique<TRemoteLibrary>();
    if (!FViewerLibrary->Load(file)) return;
    gRemoteControlOwner = &FClient;
    FViewerLibrary->SetCallBackFunc(OperatorCallBack);
    ShareExtraCAFile();
    const RelayAddress relay = SplitRelayAddress(Var()._UserSettings.VNCserver);
    QString digits = code;
    digits.remove(QLatin1Char(' '));
    const bool result = FViewerLibrary->Connect(relay.host.constData(), relay.port,
                                                RemoteControlSessionOf(Var()._PersonalPhoneNumber),
                                                digits.toLatin1().constData());
    _Log(QStringLiteral("RemoteControl_StartViewer"),
         QStringLiteral("Viewer_Connect. Result=%1").arg(ResultText(result)));
}

void TRemoteControlSession::OnClientReport(const QString& message, int code) {
    try {
        FMessage = message;
        if (code == 1) SetState(rc_Connected);
        if (code == 2) SetState(rc_None);
        FMessage.clear();
    } catch (...) {
        FMessage.clear();
    }
}

void TRemoteControlSession::OnViewerReport(const QString& message, int code) {
    const QString self = Var()._UserSettings.UserID;
    if (code == 1) {
        FRequestOpen = false;
        FViewerConnectedTime = QDateTime::currentDateTime();
        emit FClient.OnJabberMsgPrepared(false, hmtRemote, QString(), QStringLiteral("Я"), self, message);
    } else if (code == 2 && FViewerConnectedTime.isValid()) {
        const qint64 seconds = FViewerConnectedTime.secsTo(QDateTime::currentDateTime());
        FViewerConnectedTime = QDateTime();
        emit FClient.OnJabberMsgPrepared(false, hmtRemote, QString(), QStringLiteral("Я"), self,
                                         QStringLiteral("Удаленное управление завершено (время соединения ") +
                                             ElapsedText(seconds) + QLatin1Char(')'));
    } else if (code == 2) {
        // The attempt ended before the customer's screen came: she learns why, and a code the relay
        // refused may be typed again while the relay still takes tries and the customer still waits.
        if (!message.isEmpty())
            emit FClient.OnJabberMsgPrepared(false, hmtRemote, QString(), QStringLiteral("Я"), self, message);
        if (!FRequestOpen || ViewerRefusalOf(message) != TViewerRefusal::WrongCode) {
            FRequestOpen = false;
            return;
        }
        // After the library's own end has been handled (OnViewerEnded follows this report).
        QTimer::singleShot(0, &FClient, [this] {
            if (!FRequestOpen || FAsking) return;
            // The ended attempt is unloaded now, so that no pending unload takes the next one.
            if (FState == rc_None)
                Teardown();
            else
                DisconnectViewer();
            AskViewerCode(QString::fromUtf8(kWrongCodeNotice));
        });
    }
}

void TRemoteControlSession::OnViewerEnded() {
    if (FState == rc_None) FUnloadTimer.start();
}

void TRemoteControlSession::DisconnectClient() {
    if (!ClientLoaded()) return;
    const bool result = FClientLibrary->Disconnect ? FClientLibrary->Disconnect() : false;
    _Log(QStringLiteral("RemoteControl_DisconnectClient"),
         QStringLiteral("Client_Disconnect. Result=%1").arg(ResultText(result)));
    FClientLibrary->Unload();
}

void TRemoteControlSession::DisconnectViewer() {
    if (!ViewerLoaded()) return;
    // The viewing library's Disconnect returns once its session thread has ended.
    const bool result = FViewerLibrary->Disconnect ? FViewerLibrary->Disconnect() : false;
    _Log(QStringLiteral("RemoteControl_DisconnectViewer"),
         QStringLiteral("Viewer_CancleConnect. Result=%1").arg(ResultText(result)));
    FViewerLibrary->Unload();
}

void TRemoteControlSession::Teardown() {
    FUnloadTimer.stop();
    DisconnectClient();
    DisconnectViewer();
}

}  // namespace vela::core
