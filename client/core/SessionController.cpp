// TClient: construction, settings, sign-in and sign-out, the ping, and the server commands as the
// session issues them (with the session's ids and what their answers change).
#include "client/core/SessionController.h"
#include "common/LocalFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "client/chat/JabberObject.h"
#include "client/core/AppException.h"
#include "client/core/ClientError.h"
#include "client/core/ConnectSettings.h"
#include "client/core/JabberCmd.h"
#include "client/core/RemoteControlSession.h"
#include "client/core/ServerCommands.h"
#include "client/core/ServingConsultant.h"
#include "client/core/StoreRows.h"
#include "client/core/UserSettingsMap.h"
#include "client/remote/CommandChannelServer.h"
#include "client/store/VelaDataSupport.h"
#include "client/store/VelaEntities.h"
#include "client/store/orm_ExchangeClient.h"
#include "client/store/orm_Manager.h"
#include "client/store/orm_Where.h"
#include "client/voice/PhoneLines.h"
#include "common/BaseLog.h"
#include "common/ProdMutex.h"
#include "common/SystemInfo.h"

namespace vela::core {

using namespace vela::store;

// Process-wide pointers to the current controller. The constructor sets both, and the destructor
// clears each one only if it still points at that controller, so the capture-free SIP callbacks
// below reach whichever controller is live.
ITivainterface* _ITivainterface = nullptr;
ISIPVisualInterface* _SIP_VisualInterface = nullptr;

// TClientError and EStoreError give their text through their own accessors; any other exception
// falls back to what(), read as UTF-8.
QString ErrorText(const std::exception& e) {
    if (const auto* client = dynamic_cast<const TClientError*>(&e)) return client->Text();
    if (const auto* store = dynamic_cast<const EStoreError*>(&e)) return store->Message();
    return QString::fromUtf8(e.what());
}

namespace {

const char kNoServer[] = "Адрес сервера Велы не установлен!";
const char kNoUserRow[] = "Ошибка авторизации. Проверьте логин и пароль";

// The local Users row with that login (ignoring case), or null.
IUsersPtr FindUserByLogin(const QString& login) {
    // Scans every local Users row; the match ignores case, so "Ann" finds "ann", and the first
    // match wins.
    auto users = NewStoreRows<TUsers>("Users");
    users->Open();
    for (users->First(); !users->Eof(); users->Next())
        if (users->GetLogin().compare(login, Qt::CaseInsensitive) == 0)
            return std::dynamic_pointer_cast<IUsers>(users->CurrentItem());
    return nullptr;
}

}  // namespace

TClient::TClient(TClientConfig config, QObject* parent)
    : QObject(parent),
      FConfig(std::move(config)),
      FCommands(std::make_unique<TServerCommands>()),
      FRemote(std::make_unique<TRemoteControlSession>(*this)) {
    SetExchangeEnding(false);  // a new session: a former one's exit no longer cuts its calls short
    // A config without a password store gets a fresh one, so the settings load and write below
    // always get a non-null store.
    if (!FConfig.Passwords) FConfig.Passwords = std::make_shared<TPasswordStore>();
    _ITivainterface = this;
    _SIP_VisualInterface = this;

    if (FConfig.StartPipeServer) {
        FPipeServer = std::make_unique<vela::remote::TServerNP_Client>();
        if (!FConfig.PipeSocketPath.isEmpty()) FPipeServer->SetSocketPath(FConfig.PipeSocketPath);
        // Data from the pipe reaches OnNPData with its type and number.
        FPipeServer->SetOnData([this](const vela::remote::TVariant& data, int type, int64_t number) {
            OnNPData(data, type, number);
        });
        // A pipe server that fails to start does not stop construction; the failure is only
        // recorded in FCommandChannelDown.
        FCommandChannelDown = !FPipeServer->Start();
    }

    FExit = false;
    FClientID = QString::fromUtf8(kClientID);

    // Empty config values fall back to the defaults; the files folder always ends in '/', so a
    // file name can be appended directly.
    FSettingsFileName =
        FConfig.SettingsFileName.isEmpty() ? DefaultSettingsFileName() : FConfig.SettingsFileName;
    FFilesDir = FConfig.FilesDir.isEmpty() ? DefaultFilesDir() : FConfig.FilesDir;
    if (!FFilesDir.endsWith(QLatin1Char('/'))) FFilesDir += QLatin1Char('/');
    MakePrivateFolder(FFilesDir);  // received files: for this user only

    FJC = std::make_unique<vela::chat::TJabberObject>();
    // Each chat callback is wrapped in RunGuarded and forwarded to its handler; the destructor
    // unhooks all of them before the chat object is disconnected.
    FJC->SetOnJabberRegistered([this](vela::chat::TJabberObject*, bool registered) {
        RunGuarded([&] { _OnJabberRegistered(registered); });
    });
    FJC->SetOnJabberMsg([this](bool in, const QString& from, const QString& text, const QString& resource) {
        RunGuarded([&] { _OnJabberMsg(in, from, resource, text); });
    });
    FJC->FOnJabberMessageAcked = [this](vela::chat::TWrenJabberClient*, uint64_t id) {
        RunGuarded([&] { emit OnJabberMsgDelivered(id); });
    };
    FJC->FOnJabberMessageBounced = [this](vela::chat::TWrenJabberClient*, uint64_t id,
                                          const QString& condition) {
        RunGuarded([&] { _OnJabberMessageBounced(id, condition); });
    };
    FJC->SetOnJabberMessagesDropped([this](const std::vector<uint64_t>& ids) {
        // Only the count of dropped messages reaches the handler.
        RunGuarded([&] { _OnJabberMessagesDropped(static_cast<int>(ids.size())); });
    });

    FSip = std::make_unique<vela::voice::TSipObject>();
    // The SIP callbacks capture nothing and go through the global pointers, so once the destructor
    // has cleared those pointers they do nothing.
    FSip->SetSIPRegistered = [](bool registered) {
        if (_SIP_VisualInterface) _SIP_VisualInterface->SetSIPRegistered(registered);
    };
    FSip->RefreshLine = [](int line, int state) {
        if (_SIP_VisualInterface) _SIP_VisualInterface->RefreshLine(line, state);
    };
    FSip->CallInfo2 = [](const TCallData& data) {
        RunGuarded([&] {
            if (_ITivainterface) _ITivainterface->ITiva_CallInfo2(data);
        });
    };

    // Every start begins with an empty local store.
    if (ORMManager().GetORMClass(QStringLiteral("Users")) == nullptr) RegisterVelaObjects();
    ORMManager().Start(QStringLiteral(":memory:"));
    // ConfigureExchange sets this exchange's URL and credentials later, at sign-in.
    CreateORMExchange();

    Timer_Ping.setInterval(kPingInterval);
    connect(&Timer_Ping, &QTimer::timeout, this, [this] { OnPing(); });
    // Only a controller created while Client is null becomes Client; a second one leaves it
    // pointing at the first.
    if (Client == nullptr) Client = this;
}

TClient::~TClient() {
    // Teardown order: the remote session and the global pointers go first, then every chat and SIP
    // callback is cleared before its object is disconnected and destroyed, so no late callback
    // lands in a half-destroyed controller.
    SetRemoteControlState(rc_None);
    FRemote->Teardown();
    if (_ITivainterface == this) _ITivainterface = nullptr;
    if (_SIP_VisualInterface == this) _SIP_VisualInterface = nullptr;
    Timer_Ping.stop();
    FJC->SetOnJabberMsg(nullptr);
    FJC->SetOnJabberRegistered(nullptr);
    FJC->SetOnJabberMessagesDropped(nullptr);
    FJC->FOnJabberMessageAcked = nullptr;
    FJC->FOnJabberMessageBounced = nullptr;
    FJC->Disconnect();
    FJC.reset();
    FSip->SetSIPRegistered = nullptr;
    FSip->CallInfo2 = nullptr;
    FSip->RefreshLine = nullptr;
    FSip->DisConnect();
    FSip.reset();
    if (FPipeServer) FPipeServer->Stop();
    FPipeServer.reset();
    FUser.reset();
    FPersonalUserObject.reset();
    // The local store lives as long as its session: the next controller starts with an empty one.
    FreeORMManager();
    if (Client == this) Client = nullptr;
}

// ---------------------------------------------------------------- settings

void TClient::LoadSettings() {
    DoInfo(QStringLiteral("Чтение персональных настроек"));
    // The executable path comes from the config when set, else from the running program, and goes
    // to LoadConnectSettings with the settings file.
    const QString exe = FConfig.ExePath.isEmpty() ? vela::ExecutablePath() : FConfig.ExePath;
    LoadConnectSettings(FSettingsFileName, exe, ConnectSettings, FConfig.Passwords.get());
    // The package key read with the settings is handed to the data support at once.
    store::VelaDataSupport::SetPackageKey(ConnectSettings.PackageKey);
}

void TClient::SaveSettings() {
    DoInfo(QStringLiteral("Сохранение персональных настроек"));
    const QString exe = FConfig.ExePath.isEmpty() ? vela::ExecutablePath() : FConfig.ExePath;
    WriteConnectSettings(FSettingsFileName, exe, ConnectSettings, FConfig.Passwords.get());
}

void TClient::ITiva_SaveSettings() {
    SaveSettings();
    {
        // The braces end the edit before Var() is read below, so the new audio values are in place
        // when the phone reconnects.
        auto s = Session().Edit();
        s->_SIPSettings.AudioIn = ConnectSettings.AudioIn;
        s->_SIPSettings.AudioOut = ConnectSettings.AudioOut;
        s->_SIPSettings.ToneVolume = ConnectSettings.ToneVolume;
    }
    // The phone reconnects only for a signed-in user whose settings use SIP, so new audio devices
    // take effect.
    if (FUser && Var()._UserSettings.UsesSIP() && Var()._SIPSettings.UseSIP) SIPConnect();
    DoUpdateStatus();
}

// ---------------------------------------------------------------- sign-in

void TClient::SetExit(bool exiting) {
    FExit = exiting;
    // The exchange is told too, so its calls are ended early while exiting and no longer once
    // exiting is cleared.
    SetExchangeEnding(exiting);
}

std::shared_ptr<IORMExchange> TClient::Exchange() {
    return FCommands->Exchange();
}

void TClient::ConfigureExchange(const QString& login, const QString& password) {
    auto exchange = std::dynamic_pointer_cast<TORMExchange>(Exchange());
    const QString url =
        QStringLiteral("%1://%2/soap/IORMExchange").arg(QStringLiteral("https"), ConnectSettings.Server);
    exchange->SetServerURL(url);
    // Read, change, write back: only the extra CA file changes and the other SOAP settings are
    // kept.
    TSoapConnectorSettings soap = exchange->GetSoapSettings();
    soap.ExtraCAFile = ConnectSettings.CAFile;
    exchange->SetSoapSettings(soap);
    ORMManager().SetUserName(login);
    ORMManager().SetUserPassword(password);
    ORMManager().SetClientID(FClientID);
    ORMManager().SetProductName(QString::fromLatin1(kProductName));
    ORMManager().SetProductVersion(vela::ProgramFileVersion());
    _Log(QStringLiteral("Exchange"), QStringLiteral("URL=%1; Login=%2").arg(url, login));
}

void TClient::Init() {
    // The exchange starts out on the anonymous account; Authorization then signs in or asks for a
    // login.
    ConfigureExchange(ConnectSettings.AnonymousLogin, ConnectSettings.AnonymousPassword);
    try {
        Authorization();
    } catch (...) {
        // The session-started mutex is created whether sign-in throws or not; after a failure the
        // exception is rethrown.
        vela::CreateProductMutex(QString::fromLatin1(vela::kSessionStartedMutex), true);
        throw;
    }
    vela::CreateProductMutex(QString::fromLatin1(vela::kSessionStartedMutex), true);
}

void TClient::Authorization() {
    // Signs in without asking when no login is saved or auto-login is on; otherwise the host shows
    // the sign-in dialog, and without a host this is only logged.
    if (ConnectSettings.FLogin.isEmpty() || ConnectSettings.AutoLogin) {
        ITiva_Login();
        return;
    }
    if (FHost)
        FHost->ShowLoginDialog();
    else
        _Log(QStringLiteral("Authorization"), QStringLiteral("No window for the sign-in dialog"));
}

void TClient::ITiva_Login() {
    Login(ConnectSettings._Login(), ConnectSettings._Password());
}

bool TClient::Login(const QString& ALogin, const QString& APass) {
    _Log(QStringLiteral("{ Login"), ALogin);
    // Thrown before the authorized flags are touched.
    if (ConnectSettings.Server.isEmpty()) throw TClientError(QString::fromUtf8(kNoServer));
    ConfigureExchange(ALogin, APass);
    {
        auto s = Session().Edit();
        // Both flags are cleared before the call, so a failed login leaves the session
        // unauthorized.
        s->_UserAuthorized = false;
        s->_UserIsEmpty = false;
    }
    try {
        Exchange()->Login();
        DoAuthorizationReady();
    } catch (const ORMException& e) {
        // Only error code -50, logged as the server demanding a newer client, is handled: the host
        // switches to the update view and false is returned. Every other ORMException reaches the
        // caller.
        if (e.ErrCode() != -50) throw;
        _Log(QStringLiteral("} Login"), QStringLiteral("The server demands a newer client"));
        if (FHost) FHost->SetViewMode(vmUpdate);
        return false;
    }
    _Log(QStringLiteral("} Login"), QString());
    return true;
}

void TClient::DoAuthorizationReady() {
    // Order matters: PrepareUserInfo sets FUser and the session ids that the SIP and chat steps
    // read after it.
    PrepareUserInfo();
    PrepareSIPAndFtp();
    PrepareJabber();
    RestoreServingConsultant();
    // A new session may send the unlogin command once again.
    FUnLoginSent = false;
    emit OnAuthorizationReady();
}

void TClient::SyncClientData() {
    auto exchange = Exchange();
    const QString login = ConnectSettings._Login();
    // The get query fills the local Users rows; the row is then found locally by login, its id and
    // login are stored, and its user data is requested.
    exchange->Query(QStringLiteral("Users"), QStringLiteral("get"), WhereEqual("Login", login));
    if (IUsersPtr user = FindUserByLogin(login)) {
        {
            auto s = Session().Edit();
            s->_UserSettings.UserID = user->GetID();
            s->_UserSettings.UserLogin = user->GetLogin();
        }
        FCommands->GetUserData(user->GetID());
    }
}

void TClient::PrepareUserInfo() {
    SyncClientData();
    FUser = FindUserByLogin(ConnectSettings._Login());
    // No local row for the login means a failed sign-in, and the exception stops
    // DoAuthorizationReady before the SIP and chat steps.
    if (!FUser) throw TClientError(QString::fromUtf8(kNoUserRow));
    const QString login = FUser->GetLogin();
    // Signing in as the anonymous account, matched ignoring case, clears the saved login: with
    // AnonymousLogin "guest" and a row login "GUEST", FLogin is cleared, named is false and the
    // session counts as empty.
    if (login.compare(ConnectSettings.AnonymousLogin, Qt::CaseInsensitive) == 0)
        ConnectSettings.FLogin.clear();
    else
        ConnectSettings.FLogin = login;
    const bool named = !ConnectSettings.FLogin.isEmpty();
    {
        auto s = Session().Edit();
        s->_UserSettings.UserID = FUser->GetID();
        s->_UserSettings.UserLogin = login;
        s->_UserName = FUser->GetFIO();
        s->_UserAuthorized = named;
        s->_UserIsEmpty = !named;
    }
    // Only a named session pings the server.
    if (named)
        Timer_Ping.start();
    else
        Timer_Ping.stop();
    _Log(QStringLiteral("Settings"), QStringLiteral("Login=%1; FIO=%2").arg(login, FUser->GetFIO()));
    // Secrets are masked: the log shows only that a value is set.
    auto rows = NewStoreRows<vela::store::TUserSettings>("UserSettings");
    rows->Where(WhereEqual("UserSettings_Users_S_ID", FUser->GetID()));
    rows->Open();
    for (rows->First(); !rows->Eof(); rows->Next()) {
        const QString name = rows->GetName();
        const QString value = rows->GetValue();
        _Log(QStringLiteral("Setting"),
             QStringLiteral("%1=%2").arg(
                 name, IsSecretSetting(name) && !value.isEmpty() ? QStringLiteral("********") : value));
    }
}

namespace {

TSettingRows ReadSettingRows(const IUsersPtr& user) {
    TSettingRows result;
    // No user, no rows.
    if (!user) return result;
    auto rows = std::dynamic_pointer_cast<vela::store::TUserSettings>(
        ORMManager().NewObjectByName(QStringLiteral("UserSettings")));
    rows->Where(UnionAND({Compare(QStringLiteral("UserSettings_Users_S_ID"), coEqual, user->GetID())}));
    rows->Open();
    for (rows->First(); !rows->Eof(); rows->Next())
        result.emplace_back(rows->GetName(), rows->GetValue());
    return result;
}

}  // namespace

void TClient::PrepareSIPAndFtp() {
    {
        auto s = Session().Edit();
        // Everything but the id and login goes back to its defaults before the rows are applied,
        // so a setting the new user lacks does not carry over from the former user.
        TUserSettings kept;
        kept.UserID = s->_UserSettings.UserID;
        kept.UserLogin = s->_UserSettings.UserLogin;
        s->_UserSettings = kept;
    }
    if (!FUser) return;
    const TSettingRows rows = ReadSettingRows(FUser);
    bool useSip = false;
    {
        auto s = Session().Edit();
        ApplyUserSettingRows(rows, *s);
        s->_UserSettings.RemoteControl_Id = RemoteControlIdOf(s->_SIPSettings.User);
        useSip = s->_UserSettings.UsesSIP();
        if (useSip) {
            // With SIP on, most phone settings are fixed here and override whatever the setting
            // rows gave them: one line, answer timeout 25, ring volume 50, register interval 60,
            // local port 5098. Only the audio devices and the tone volume come from the connect
            // settings.
            auto& p = s->_SIPSettings;
            p.UseSIP = true;
            p.Proxy.clear();
            p.UseStun = false;
            p.Stun.clear();
            p.AudioIn = ConnectSettings.AudioIn;
            p.AudioOut = ConnectSettings.AudioOut;
            p.AudioRing.clear();
            p.TOAnswer = 25;
            p.LinesCount = 1;
            p.DTMFMode = 0;
            p.SIPMode = 0;
            p.UseRingFromFile = false;
            p.RingFile.clear();
            p.RingVolume = 50;
            p.ToneFile.clear();
            p.ToneVolume = ConnectSettings.ToneVolume;
            p.RegInterval = 60;
            p.LocalPort = 5098;
            p.UseDTMFTransfer = false;
            p.DTMFTransferPrefix.clear();
        }
    }
    // Connects once the edit scope has closed.
    if (useSip) SIPConnect();
}

void TClient::SIPConnect() {
    // Always disconnects first, so SIP turned off or an empty server leaves the phone
    // disconnected.
    FSip->DisConnect();
    if (!Var()._SIPSettings.UseSIP) return;
    // Without a registrar (the anonymous account has none) there is nothing to register with.
    if (Var()._SIPSettings.Server.isEmpty()) {
        _Log(QStringLiteral("SIPConnect"), QStringLiteral("No phone server in the settings"));
        return;
    }
    vela::voice::TSIPSettings settings = Var()._SIPSettings;
    // A second client on the same machine (a consultant beside a customer, the tests) needs a SIP
    // port of its own.
    if (qEnvironmentVariableIsSet("VELA_SIP_LOCAL_PORT")) {
        // Both the settings copy and the client's own LocalPort take the value; a value that is
        // not a number reads as 0.
        const int port = qEnvironmentVariableIntValue("VELA_SIP_LOCAL_PORT");
        settings.LocalPort = port;
        FSip->Client().LocalPort = port;
    }
    FSip->LoadAccountInfo(settings);
    FSip->Connect();
}

void TClient::PrepareJabber() {
    const TSettingRows rows = ReadSettingRows(FUser);
    // The chat resource names this computer, the system user and the program, joined by ", ".
    const QString resource = vela::ComputerName() + QStringLiteral(", ") + vela::UserName() +
                             QStringLiteral(", ") + vela::ExecutableFileName();
    {
        auto s = Session().Edit();
        s->_JabberSettings.Clear();
        ApplyJabberSettingRows(rows, s->_JabberSettings, s->_JabberNumberCommon, resource);
        // The chat server's certificate is checked against the same extra CA as the data service's.
        s->_JabberSettings.ExtraCAFile = ConnectSettings.CAFile;
    }
    JabberConnect();
}

void TClient::JabberConnect() {
    // The chat module's global settings are replaced even when this account has no chat node and
    // no connection follows.
    vela::chat::_JabberSettings = Var()._JabberSettings;
    if (Var()._JabberSettings.JIDNode.isEmpty()) return;
    FJC->Connect();
    // The unsent messages are restored only once a connection has been started.
    RestoreUnsentChatMessages();
}

void TClient::OnPing() {
    // The timer stops during the ping, so a slow call cannot queue another; it restarts only if it
    // was running and the session is still authorized, which keeps a stop made during sign-out in
    // force.
    const bool wasActive = Timer_Ping.isActive();
    Timer_Ping.stop();
    try {
        FCommands->Ping();
    } catch (const std::exception& e) {
        _Log(QStringLiteral("Ping"), ErrorText(e));
    }
    if (Var()._UserAuthorized && wasActive) Timer_Ping.start();
}

void TClient::ITiva_UnLogin() {
    // Only an authorized session signs out, so a repeated call does nothing.
    if (!Var()._UserAuthorized) return;
    UnLogin();
    // When exiting, no anonymous session is prepared.
    if (FExit) return;
    // Signed out is signed out: without the server the anonymous session waits for the next sign-in,
    // and the connection lamps tell the rest.
    try {
        // Prepares the anonymous session that UnLogin signed in to.
        DoAuthorizationReady();
    } catch (const std::exception& e) {
        _Log(QStringLiteral("UnLogin"), ErrorText(e));
        DoUpdateStatus();
    }
}

void TClient::UnLogin() {
    _Log(QStringLiteral("{ UnLogin"), QString());
    // Told while the chat and the consultant's address are still there; its history rows may not
    // reach a service that is gone, and signing out succeeds all the same.
    try {
        FRemote->EndForSignOut();
    } catch (const std::exception& e) {
        _Log(QStringLiteral("UnLogin"), ErrorText(e));
    }
    // Signing out ends the service for good; exiting keeps the consultant for the next start.
    if (!FExit && Var()._UserAuthorized) {
        ForgetServingConsultant(ServingConsultantFileName());
        ForgetServedCustomer(ServedCustomerFileName());
    }
    // FUnLoginSent limits the command to one per signed-in session; DoAuthorizationReady clears
    // it.
    if (!FUnLoginSent) {
        FUnLoginSent = true;
        // Signing out always succeeds here: a server that cannot be told forgets the session itself.
        try {
            FCommands->UnLogin();
        } catch (const std::exception& e) {
            _Log(QStringLiteral("UnLogin"), ErrorText(e));
        }
    }
    {
        auto s = Session().Edit();
        s->_PersonalPhoneNumber.clear();
        s->_PersonalJabberNumber.clear();
        s->_PersonalUserID.clear();
        s->_PersonalUserFIO.clear();
        s->_PersonalUserLogin.clear();
    }
    // Read after the personal fields were cleared above.
    FServiceUserID = Var()._PersonalUserID;
    FServiceUserJID.clear();
    // Unsent chat messages are kept only on exit, and before the chat disconnects.
    if (FExit) KeepUnsentChatMessages();
    FJC->Disconnect();
    if (FExit) {
        _Log(QStringLiteral("} UnLogin"), QStringLiteral("exiting"));
        return;
    }
    ConnectSettings.ClearUserInfo();
    // Clearing the user info before saving removes the signed-out user's password from the
    // settings file.
    SaveSettings();  // the password of the user signed out of is kept nowhere from now on
    try {
        // A failed anonymous login is only logged; sign-out still completes.
        Login(ConnectSettings.AnonymousLogin, ConnectSettings.AnonymousPassword);
    } catch (const std::exception& e) {
        _Log(QStringLiteral("UnLogin"), ErrorText(e));
    }
    // Login can throw before it clears the flag, for example with no server set, so the flag is
    // forced false here.
    Session().Edit()->_UserAuthorized = false;
    Timer_Ping.stop();
    DoUpdateStatus();
    _Log(QStringLiteral("} UnLogin"), QString());
}

void TClient::Done() {
    FUser.reset();
    SetRemoteControlState(rc_None);
    FSip->DisConnect();
    // As in UnLogin, unsent messages are kept only on exit, before the chat disconnects.
    if (FExit) KeepUnsentChatMessages();
    FJC->Disconnect();
}

QString TClient::CallQualityText() const {
    return FSip ? FSip->CallQualityText() : QString();
}

bool TClient::IsOperator() const {
    // Only a user with a non-empty id and user type 1 counts as an operator.
    return FUser && !FUser->GetID().isEmpty() && FUser->GetUserType() == 1;
}

// ---------------------------------------------------------------- server commands

int TClient::GetUserStatus(const QString& AUserID) {
    return FCommands->GetUserStatus(AUserID);
}

void TClient::GetServiceUserData() {
    FPersonalUserObject.reset();
    const QString id = Var()._PersonalUserID;
    // Nothing is fetched for an operator or when no consultant is assigned, and
    // FPersonalUserObject stays null.
    if (id.isEmpty() || IsOperator()) return;
    FPersonalUserObject = FCommands->GetPersonalData(id);
}

void TClient::ClearHistory() {
    // Deletes every local TmpMessages row and commits.
    auto rows = NewStoreRows<TTmpMessages>("TmpMessages");
    rows->Open();
    rows->DeleteAll();
    rows->Commit();
}

void TClient::BeginService(const QString& AUserID, const QString& AUserJID) {
    // Ignored for an empty id, when nobody is signed in, or when the id is the user's own.
    if (AUserID.isEmpty() || !FUser || AUserID == FUser->GetID()) return;
    ClearHistory();
    FCommands->BeginService(AUserID);
    FServiceUserID = AUserID;
    FServiceUserJID = AUserJID;
    // TakeServedCustomer can replace FServiceUserID with the owner found by chat address and fills
    // the chat address only if it is still empty; the file then keeps the result.
    TakeServedCustomer(AUserID);
    if (!SaveServedCustomer(ServedCustomerFileName(), {FServiceUserID, FServiceUserJID}))
        _Log(QStringLiteral("Chat"),
             QStringLiteral("The served customer could not be kept for the next start"));
    FRemote->ServiceBegun();
}

void TClient::TakeServedCustomer(const QString& idOrChatAddress) {
    // The service answered with the customer's row and accounts. A message that came live over the
    // chat names its author by chat address only: the customer is the one with that chat account.
    const auto bare = [](const QString& jid) { return jid.section(QLatin1Char('/'), 0, 0).trimmed(); };
    QString id = idOrChatAddress;
    QMap<QString, QString> accounts;  // setting name → value of the customer found
    auto settings = NewStoreRows<vela::store::TUserSettings>("UserSettings");
    settings->Open();
    for (settings->First(); !settings->Eof(); settings->Next()) {
        const QString owner = settings->TORMObject::GetValue(QStringLiteral("UserSettings_Users_S_ID"));
        // Each jabberuser setting whose bare value matches, ignoring case, sets the id to its
        // owner, so the last match wins; with no match the argument is taken as an id as it
        // stands.
        if (settings->GetName().compare(QStringLiteral("jabberuser"), Qt::CaseInsensitive) == 0 &&
            bare(settings->GetValue()).compare(bare(idOrChatAddress), Qt::CaseInsensitive) == 0)
            id = owner;
    }
    auto users = NewStoreRows<TUsers>("Users");
    users->Where(WhereEqual("S_ID", id));
    users->Open();
    // For an unknown customer nothing changes: neither FServiceUserID nor the session fields.
    if (users->IsEmpty()) return;
    users->First();
    // A second pass collects the customer's settings under lower-cased names; when two settings
    // share a name, the later value wins.
    for (settings->First(); !settings->Eof(); settings->Next())
        if (settings->TORMObject::GetValue(QStringLiteral("UserSettings_Users_S_ID")) == id)
            accounts.insert(settings->GetName().toLower(), settings->GetValue());
    FServiceUserID = id;
    if (FServiceUserJID.isEmpty()) FServiceUserJID = accounts.value(QStringLiteral("jabberuser"));
    // On the operator's workplace the "personal" party is the customer being served: the chat goes to
    // him, a call rings his phone and the remote-control session number is his.
    {
        auto s = Session().Edit();
        s->_PersonalPhoneNumber = accounts.value(QStringLiteral("sipuser"));
        s->_PersonalJabberNumber = accounts.value(QStringLiteral("jabberuser"));
        s->_PersonalUserFIO = users->GetFIO();
        s->_PersonalUserLogin = users->GetLogin();
    }
    DoUpdateStatus();
}

void TClient::EndService(const QString& AUserID) {
    // An empty id does nothing, not even forgetting the kept customer.
    if (AUserID.isEmpty()) return;
    // Forgotten before the service command, so the file is gone even if that command throws.
    ForgetServedCustomer(ServedCustomerFileName());
    ClearHistory();
    FCommands->EndService(AUserID);
    FServiceUserID.clear();
    FServiceUserJID.clear();
    {
        auto s = Session().Edit();
        s->_PersonalPhoneNumber.clear();
        s->_PersonalJabberNumber.clear();
        s->_PersonalUserFIO.clear();
        s->_PersonalUserLogin.clear();
    }
    DoUpdateStatus();
}

void TClient::SyncHistory() {
    // Only an operator's history is synced.
    if (IsOperator()) FCommands->SyncMessagesForOperator();
}

std::unique_ptr<TORMResponse> TClient::GetMessagesForOperator() {
    return FCommands->GetMessagesForOperator();
}

std::unique_ptr<TORMResponse> TClient::GetHistoryByDate(int aDays) {
    return FCommands->GetHistoryByDate(Var()._UserSettings.UserID, aDays);
}

QString TClient::GetUniqueFileName(const QString& AFileName) {
    return FCommands->GetUniqueFileName(AFileName);
}

void TClient::SaveFileSendInfo(const QString& fileValue1, const QString& fileValue2) {
    // A consultant's file goes into the conversation with the customer she serves.
    FCommands->SaveFileSendInfo(fileValue1, fileValue2, ConversationPartnerID());
    // Announced after the server has recorded the file.
    AnnounceFile(fileValue1);
}

void TClient::AnnounceFile(const QString& fileName) {
    const auto& jabber = Var()._JabberSettings;
    // The served customer's chat address wins; without one the remote JID from the chat settings
    // is used.
    const QString to =
        Var()._PersonalJabberNumber.isEmpty() ? jabber.GetRemoteJID() : Var()._PersonalJabberNumber;
    // Without a recipient, a chat node or a registered chat, nothing is sent.
    if (to.isEmpty() || jabber.JIDNode.isEmpty() || !Var()._ChatAvailable) return;
    // A node without a domain gets one: "ann" becomes "ann@" plus JIDDomain.
    const QString self = jabber.JIDNode.contains(QLatin1Char('@'))
                             ? jabber.JIDNode
                             : jabber.JIDNode + QLatin1Char('@') + jabber.JIDDomain;
    // Sent as it stands: the file's own row is already in the history, and this side shows the upload.
    const QString body =
        CreateJabberCmd(QStringLiteral("file"),
                        {QStringLiteral("fromJID"), QStringLiteral("fromFIO"), QStringLiteral("fromID")},
                        {self, Var()._UserName, Var()._UserSettings.UserID}) +
        fileName;
    // A failed send is only logged; the file stays recorded on the server.
    try {
        FJC->SendMessage(to, body);
    } catch (const std::exception& e) {
        _Log(QStringLiteral("AnnounceFile"), ErrorText(e));
    }
}

std::unique_ptr<TORMResponse> TClient::GetInformationsOnUser() {
    return FCommands->GetInformationsOnUser(Var()._UserSettings.UserID);
}

std::unique_ptr<TORMResponse> TClient::GetServicesOnUser() {
    return FCommands->GetServicesOnUser(Var()._UserSettings.UserID);
}

std::unique_ptr<TORMResponse> TClient::GetIncidentsOnUser() {
    return FCommands->GetIncidentsOnUser(Var()._UserSettings.UserID);
}

std::unique_ptr<TORMResponse> TClient::GetStatisticsOnUser(const QDateTime& from, const QDateTime& to) {
    return FCommands->GetStatisticsOnUser(Var()._UserSettings.UserID, from, to);
}

// ---------------------------------------------------------------- status

void TClient::DoUpdateStatus() {
    emit OnUpdateStatus();
}

void TClient::DoInfo(const QString& text) {
    emit OnInfo(text, QString());
}

void TClient::SetSIPRegistered(bool value) {
    // SIP registration alone decides whether calls count as available.
    Session().Edit()->_CallsAvailable = value;
    DoUpdateStatus();
}

void TClient::_OnJabberRegistered(bool registered) {
    // The flag is set before the signal, so its handlers already see the new chat state.
    Session().Edit()->_ChatAvailable = registered;
    emit OnJabberRegistered(registered);
}

}  // namespace vela::core
