// VelaEntities: the entity classes of the support service (users and their settings,
// organisations and their objects, services and subscriptions, incidents, statistics, history,
// news items, online operators, queued messages and the requests the client sends), with the
// typed accessors the rest of the client uses. Every table is exchanged as detNone.
#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

#include "client/store/orm_Objects.h"

namespace vela::store {

// Accessor declarations: interfaces declare, classes implement on the current row.
#define VELA_I_STR(N)             \
    virtual QString Get##N() = 0; \
    virtual void Set##N(const QString& value) = 0;
// The getter returns int while the setter accepts qint64, so callers can pass 64-bit values but
// read back an int.
#define VELA_I_INT(N)         \
    virtual int Get##N() = 0; \
    virtual void Set##N(qint64 value) = 0;
#define VELA_I_BOOL(N)         \
    virtual bool Get##N() = 0; \
    virtual void Set##N(bool value) = 0;
#define VELA_I_DATE(N)              \
    virtual QDateTime Get##N() = 0; \
    virtual void Set##N(const QDateTime& value) = 0;
#define VELA_I_FLOAT(N)          \
    virtual double Get##N() = 0; \
    virtual void Set##N(double value) = 0;
// A reference accessor yields a shared_ptr to the referenced row's interface type I, which must be
// declared before the macro is used.
#define VELA_I_REF(N, I)                     \
    virtual std::shared_ptr<I> Get##N() = 0; \
    virtual void Set##N(const std::shared_ptr<I>& value) = 0;
// Links declare only a getter, which returns the related table through the row interface.
#define VELA_I_LINK(N, I) virtual std::shared_ptr<I> Get##N() = 0;

// #N turns the macro argument into the field name, so VELA_C_STR(Name) reads and writes the column
// "Name". The accessor name and the column name in ClassInfo must therefore be spelled alike.
#define VELA_C_STR(N)                            \
    QString Get##N() override {                  \
        return GetString(QStringLiteral(#N));    \
    }                                            \
    void Set##N(const QString& value) override { \
        SetString(QStringLiteral(#N), value);    \
    }
#define VELA_C_INT(N)                          \
    int Get##N() override {                    \
        return GetInteger(QStringLiteral(#N)); \
    }                                          \
    void Set##N(qint64 value) override {       \
        SetInteger(QStringLiteral(#N), value); \
    }
#define VELA_C_BOOL(N)                         \
    bool Get##N() override {                   \
        return GetBoolean(QStringLiteral(#N)); \
    }                                          \
    void Set##N(bool value) override {         \
        SetBoolean(QStringLiteral(#N), value); \
    }
#define VELA_C_DATE(N)                             \
    QDateTime Get##N() override {                  \
        return GetDateTime(QStringLiteral(#N));    \
    }                                              \
    void Set##N(const QDateTime& value) override { \
        SetDateTime(QStringLiteral(#N), value);    \
    }
#define VELA_C_FLOAT(N)                      \
    double Get##N() override {               \
        return GetFloat(QStringLiteral(#N)); \
    }                                        \
    void Set##N(double value) override {     \
        SetFloat(QStringLiteral(#N), value); \
    }
#define VELA_C_REF(N, I)                                                             \
    std::shared_ptr<I> Get##N() override {                                           \
        return std::dynamic_pointer_cast<I>(GetObject(QStringLiteral(#N)));          \
    }                                                                                \
    void Set##N(const std::shared_ptr<I>& value) override {                          \
        SetObject(QStringLiteral(#N), std::dynamic_pointer_cast<IORMObject>(value)); \
    }
// GetLinkTable's result is cast to the row interface, and a null or differently typed result gives
// a null pointer.
#define VELA_C_LINK(N, I)                                                      \
    std::shared_ptr<I> Get##N() override {                                     \
        return std::dynamic_pointer_cast<I>(GetLinkTable(QStringLiteral(#N))); \
    }

// Interface IDs as braced GUID text. ClassInfo passes them to Implements, Ref and Link, so a class
// and every reference or link to it use the same string.
inline constexpr char kIID_IOrganisations[] = "{064B2867-D49F-4A50-B731-51BCA13C04AB}";
inline constexpr char kIID_IUsers[] = "{68C390CA-615F-4EE0-8C7B-0C4953D9995E}";
inline constexpr char kIID_IUserSettings[] = "{170F5DE4-FAC8-4BCB-82D0-EC916F94B9F7}";
inline constexpr char kIID_IServicesObjects[] = "{49894496-927B-426E-89EC-8C4F663D050C}";
inline constexpr char kIID_IServices[] = "{BA575003-1B98-4F82-9A67-05863E35A4A3}";
inline constexpr char kIID_IObjectsOnOrganisation[] = "{05DE772A-64B2-48E0-A4D6-0513F39F2E30}";
inline constexpr char kIID_IServicesOnUser[] = "{B28B6F5B-A107-423F-8F3A-7E4CC9EB467A}";
inline constexpr char kIID_IIncidents[] = "{18C191DB-EC88-4759-99B5-5C46959DA36B}";
inline constexpr char kIID_IStatistics[] = "{84CD4846-2665-4CC8-8008-2C8A2BE89537}";
inline constexpr char kIID_IRegistrations[] = "{9172AFC0-1265-4D62-BFCF-303C9FAAF102}";
inline constexpr char kIID_IObjectsOnRegistration[] = "{F46175E6-05B8-458E-8766-CBA30969C2F2}";
inline constexpr char kIID_IHistory[] = "{B7E00382-E2FA-45E7-BD0E-DF6D9A9CF04E}";
inline constexpr char kIID_IInformations[] = "{8166A38F-CF96-472F-A788-E43DFB9F5D72}";
inline constexpr char kIID_ITmpOperators[] = "{314B3DA7-DDD3-4F47-8A19-BDF9345655C7}";
inline constexpr char kIID_ITmpMessages[] = "{1F8BEFFA-5A4F-4743-A85D-C378CC106E44}";
inline constexpr char kIID_IRecoveryPassword[] = "{4F3B1DE5-0315-463D-8615-688BA09747C6}";
inline constexpr char kIID_IUsersStatus[] = "{835489BA-2038-4D7C-AC58-088861EC941D}";
inline constexpr char kIID_IDiagnostics[] = "{B6AD8C83-807B-4AB6-8E66-9928E88FCCC8}";

// Forward declarations with shared_ptr aliases let the interfaces refer to one another before
// their full definitions, as IUsers does with IUserSettings and IServicesOnUser.
class IOrganisations;
using IOrganisationsPtr = std::shared_ptr<IOrganisations>;
class IUsers;
using IUsersPtr = std::shared_ptr<IUsers>;
class IUserSettings;
using IUserSettingsPtr = std::shared_ptr<IUserSettings>;
class IServicesObjects;
using IServicesObjectsPtr = std::shared_ptr<IServicesObjects>;
class IServices;
using IServicesPtr = std::shared_ptr<IServices>;
class IObjectsOnOrganisation;
using IObjectsOnOrganisationPtr = std::shared_ptr<IObjectsOnOrganisation>;
class IServicesOnUser;
using IServicesOnUserPtr = std::shared_ptr<IServicesOnUser>;
class IIncidents;
using IIncidentsPtr = std::shared_ptr<IIncidents>;
class IStatistics;
using IStatisticsPtr = std::shared_ptr<IStatistics>;
class IRegistrations;
using IRegistrationsPtr = std::shared_ptr<IRegistrations>;
class IObjectsOnRegistration;
using IObjectsOnRegistrationPtr = std::shared_ptr<IObjectsOnRegistration>;
class IHistory;
using IHistoryPtr = std::shared_ptr<IHistory>;
class IInformations;
using IInformationsPtr = std::shared_ptr<IInformations>;
class ITmpOperators;
using ITmpOperatorsPtr = std::shared_ptr<ITmpOperators>;
class ITmpMessages;
using ITmpMessagesPtr = std::shared_ptr<ITmpMessages>;
class IRecoveryPassword;
using IRecoveryPasswordPtr = std::shared_ptr<IRecoveryPassword>;
class IUsersStatus;
using IUsersStatusPtr = std::shared_ptr<IUsersStatus>;
class IDiagnostics;
using IDiagnosticsPtr = std::shared_ptr<IDiagnostics>;

// Each interface derives virtually from IORMObject, so the IORMObject base is shared when several
// of its subclasses are combined in one object.
class IOrganisations : public virtual IORMObject {
public:
    VELA_I_STR(Name)
    VELA_I_LINK(ObjectsOnOrganisation, IObjectsOnOrganisation)
};

// IUsers adds lookups by login and password, by setting or by login that return a user row, plus
// the SIP and JID getters, which are not generated from columns.
class IUsers : public virtual IORMObject {
public:
    virtual IUsersPtr CheckLogin(const QString& login, const QString& password) = 0;
    virtual IUsersPtr CheckUnLogin(const QString& login, const QString& password) = 0;
    virtual IUsersPtr GetUserBySetting(const QString& name, const QString& value) = 0;
    virtual IUsersPtr GetUserByLogin(const QString& login) = 0;
    // GetSIP and GetJID have no matching columns in TUsers::ClassInfo. TUsers keeps FSIP and FJID
    // for them.
    virtual QString GetSIP() = 0;
    virtual QString GetJID() = 0;
    VELA_I_STR(Login)
    VELA_I_STR(Password)
    VELA_I_LINK(UserSettings, IUserSettings)
    VELA_I_STR(FIO)
    VELA_I_STR(EMail)
    VELA_I_STR(PhoneNumber)
    VELA_I_STR(Position)
    VELA_I_BOOL(Active)
    VELA_I_INT(UserType)
    VELA_I_REF(Organisation, IOrganisations)
    VELA_I_LINK(ServicesOnUser, IServicesOnUser)
    VELA_I_STR(Photo)
};

class IUserSettings : public virtual IORMObject {
public:
    VELA_I_STR(Name)
    VELA_I_STR(Value)
};

class IServicesObjects : public virtual IORMObject {
public:
    VELA_I_INT(ObjectType)
    VELA_I_STR(Name)
};

class IServices : public virtual IORMObject {
public:
    VELA_I_STR(Name)
    VELA_I_STR(Description)
    VELA_I_BOOL(Visibility)
};

// The rows of an organisation's ObjectsOnOrganisation link. ServicesObject points at the catalogue
// entry.
class IObjectsOnOrganisation : public virtual IORMObject {
public:
    VELA_I_REF(ServicesObject, IServicesObjects)
    VELA_I_STR(RegNumber)
};

class IServicesOnUser : public virtual IORMObject {
public:
    VELA_I_REF(Service, IServices)
    VELA_I_FLOAT(Price)
    VELA_I_DATE(BeginDate)
    VELA_I_DATE(EndDate)
    VELA_I_REF(ObjectOnOrganisation, IObjectsOnOrganisation)
};

// Question is ftText and Solution is ftString in ClassInfo, but both are read and written as
// QString.
class IIncidents : public virtual IORMObject {
public:
    VELA_I_DATE(Date)
    VELA_I_STR(Number)
    VELA_I_STR(Subject)
    VELA_I_REF(Author, IUsers)
    VELA_I_REF(Performer, IUsers)
    VELA_I_STR(State)
    VELA_I_REF(Service, IServices)
    VELA_I_REF(ObjectOnOrganisation, IObjectsOnOrganisation)
    VELA_I_STR(Question)
    VELA_I_STR(Solution)
};

class IStatistics : public virtual IORMObject {
public:
    VELA_I_DATE(Date)
    VELA_I_REF(User, IUsers)
    VELA_I_REF(Service, IServices)
    VELA_I_REF(ObjectOnOrganisation, IObjectsOnOrganisation)
    VELA_I_INT(CallsQuantity)
    VELA_I_FLOAT(CallsDuration)
    VELA_I_INT(MessagesQuantity)
    VELA_I_INT(IncidentsQuantity)
    VELA_I_INT(IncidentsClose)
};

class IRegistrations : public virtual IORMObject {
public:
    VELA_I_DATE(StartTime)
    VELA_I_DATE(CompletionTime)
    VELA_I_BOOL(Completed)
    VELA_I_STR(Organisation)
    VELA_I_STR(INN)
    VELA_I_STR(KPP)
    VELA_I_STR(FIO)
    VELA_I_STR(PhoneNumber)
    VELA_I_STR(EMail)
    VELA_I_STR(Position)
    VELA_I_LINK(ObjectsOnRegistration, IObjectsOnRegistration)
    VELA_I_STR(City)
    VELA_I_STR(Address)
    VELA_I_STR(ShoppingCenter)
    VELA_I_STR(RegistrationNumberOKRA)
    VELA_I_STR(Comment)
    VELA_I_STR(Login)
};

class IObjectsOnRegistration : public virtual IORMObject {
public:
    VELA_I_INT(ObjectType)
    VELA_I_STR(Name)
    VELA_I_STR(RegNumber)
};

// AuthorID and PerformerID are text accessors, unlike the IUsers references Author and Performer
// in IIncidents.
class IHistory : public virtual IORMObject {
public:
    VELA_I_DATE(Date)
    VELA_I_STR(AuthorID)
    VELA_I_STR(PerformerID)
    VELA_I_INT(MessageType)
    VELA_I_STR(Text)
};

class IInformations : public virtual IORMObject {
public:
    VELA_I_DATE(Date)
    VELA_I_INT(InfoType)
    VELA_I_STR(Text)
    VELA_I_STR(Image)
    VELA_I_STR(Subject)
};

// Besides its columns, ITmpOperators finds an operator row by operator ID or by the ID of the user
// connected to it.
class ITmpOperators : public virtual IORMObject {
public:
    virtual ITmpOperatorsPtr GetOperatorByID(const QString& id) = 0;
    virtual ITmpOperatorsPtr GetOperatorByConnectedUserID(const QString& id) = 0;
    VELA_I_STR(OperatorLogin)
    VELA_I_DATE(LoginTime)
    VELA_I_DATE(PingTime)
    VELA_I_STR(ConnectedUserLogin)
    VELA_I_STR(GroupName)
    VELA_I_STR(OperatorID)
    VELA_I_INT(Online)
    VELA_I_STR(OperatorJID)
};

class ITmpMessages : public virtual IORMObject {
public:
    VELA_I_STR(MsgText)
    VELA_I_STR(MsgFrom)
    VELA_I_STR(MsgTo)
    VELA_I_DATE(MsgDate)
    VELA_I_STR(MsgFromID)
};

class IRecoveryPassword : public virtual IORMObject {
public:
    VELA_I_DATE(StartTime)
    VELA_I_DATE(CompletionTime)
    VELA_I_BOOL(Completed)
    VELA_I_STR(Organisation)
    VELA_I_STR(FIO)
    VELA_I_STR(PhoneNumber)
    VELA_I_STR(EMail)
    VELA_I_STR(Login)
    VELA_I_STR(Comment)
};

class IUsersStatus : public virtual IORMObject {
public:
    VELA_I_STR(Login)
    VELA_I_DATE(LastLoginTime)
    VELA_I_DATE(LastPingTime)
    VELA_I_INT(Status)
    VELA_I_STR(ProductName)
    VELA_I_STR(ProductVersion)
};

class IDiagnostics : public virtual IORMObject {
public:
    VELA_I_STR(FIO)
    VELA_I_STR(Email)
    VELA_I_STR(PhoneNumber)
    VELA_I_BOOL(Completed)
    VELA_I_DATE(StartTime)
    VELA_I_DATE(CompletionTime)
    VELA_I_STR(TextDiagnostics)
};

// Each concrete class takes the field calls (GetString, GetObject, GetLinkTable and the rest) from
// TORMObject and implements its interface with VELA_C_* lines. These must match the interface's
// VELA_I_* lines one for one, or a pure virtual is left and the class cannot be instantiated.
class TOrganisations : public TORMObject, public IOrganisations {
    VELA_ORM_OBJECT(TOrganisations)
public:
    VELA_C_STR(Name)
    VELA_C_LINK(ObjectsOnOrganisation, IObjectsOnOrganisation)
};

class TUsers : public TORMObject, public IUsers {
    VELA_ORM_OBJECT(TUsers)
public:
    IUsersPtr CheckLogin(const QString& login, const QString& password) override;
    IUsersPtr CheckUnLogin(const QString& login, const QString& password) override;
    IUsersPtr GetUserBySetting(const QString& name, const QString& value) override;
    IUsersPtr GetUserByLogin(const QString& login) override;
    QString GetSIP() override;
    QString GetJID() override;

    QString FSIP;  // the phone account as last read from the settings
    QString FJID;  // the chat address as last read from the settings
    bool FSettingsReaded = false;

private:
    void RegisterOperator(const IUsersPtr& user);
    void UnRegisterOperator(const IUsersPtr& user);
    IUsersPtr FindByLoginAndPassword(const QString& login, const QString& password);

public:
    VELA_C_STR(Login)
    VELA_C_STR(Password)
    VELA_C_LINK(UserSettings, IUserSettings)
    VELA_C_STR(FIO)
    VELA_C_STR(EMail)
    VELA_C_STR(PhoneNumber)
    VELA_C_STR(Position)
    VELA_C_BOOL(Active)
    VELA_C_INT(UserType)
    VELA_C_REF(Organisation, IOrganisations)
    VELA_C_LINK(ServicesOnUser, IServicesOnUser)
    VELA_C_STR(Photo)
};

// VELA_C_STR(Value) declares GetValue and SetValue here, which hides every TORMObject overload of
// those names. That is why the using declarations below are needed.
class TUserSettings : public TORMObject, public IUserSettings {
    VELA_ORM_OBJECT(TUserSettings)
public:
    using TORMObject::GetValue;  // the text access by field name stays reachable
    using TORMObject::SetValue;
    VELA_C_STR(Name)
    VELA_C_STR(Value)
};

class TServicesObjects : public TORMObject, public IServicesObjects {
    VELA_ORM_OBJECT(TServicesObjects)
public:
    VELA_C_INT(ObjectType)
    VELA_C_STR(Name)
};

class TServices : public TORMObject, public IServices {
    VELA_ORM_OBJECT(TServices)
public:
    VELA_C_STR(Name)
    VELA_C_STR(Description)
    VELA_C_BOOL(Visibility)
};

class TObjectsOnOrganisation : public TORMObject, public IObjectsOnOrganisation {
    VELA_ORM_OBJECT(TObjectsOnOrganisation)
public:
    VELA_C_REF(ServicesObject, IServicesObjects)
    VELA_C_STR(RegNumber)
};

class TServicesOnUser : public TORMObject, public IServicesOnUser {
    VELA_ORM_OBJECT(TServicesOnUser)
public:
    VELA_C_REF(Service, IServices)
    VELA_C_FLOAT(Price)
    VELA_C_DATE(BeginDate)
    VELA_C_DATE(EndDate)
    VELA_C_REF(ObjectOnOrganisation, IObjectsOnOrganisation)
};

// Author and Performer are read through the same cast as every Ref, so either comes back null when
// the stored object is not an IUsers.
class TIncidents : public TORMObject, public IIncidents {
    VELA_ORM_OBJECT(TIncidents)
public:
    VELA_C_DATE(Date)
    VELA_C_STR(Number)
    VELA_C_STR(Subject)
    VELA_C_REF(Author, IUsers)
    VELA_C_REF(Performer, IUsers)
    VELA_C_STR(State)
    VELA_C_REF(Service, IServices)
    VELA_C_REF(ObjectOnOrganisation, IObjectsOnOrganisation)
    VELA_C_STR(Question)
    VELA_C_STR(Solution)
};

class TStatistics : public TORMObject, public IStatistics {
    VELA_ORM_OBJECT(TStatistics)
public:
    VELA_C_DATE(Date)
    VELA_C_REF(User, IUsers)
    VELA_C_REF(Service, IServices)
    VELA_C_REF(ObjectOnOrganisation, IObjectsOnOrganisation)
    VELA_C_INT(CallsQuantity)
    VELA_C_FLOAT(CallsDuration)
    VELA_C_INT(MessagesQuantity)
    VELA_C_INT(IncidentsQuantity)
    VELA_C_INT(IncidentsClose)
};

class TRegistrations : public TORMObject, public IRegistrations {
    VELA_ORM_OBJECT(TRegistrations)
public:
    VELA_C_DATE(StartTime)
    VELA_C_DATE(CompletionTime)
    VELA_C_BOOL(Completed)
    VELA_C_STR(Organisation)
    VELA_C_STR(INN)
    VELA_C_STR(KPP)
    VELA_C_STR(FIO)
    VELA_C_STR(PhoneNumber)
    VELA_C_STR(EMail)
    VELA_C_STR(Position)
    VELA_C_LINK(ObjectsOnRegistration, IObjectsOnRegistration)
    VELA_C_STR(City)
    VELA_C_STR(Address)
    VELA_C_STR(ShoppingCenter)
    VELA_C_STR(RegistrationNumberOKRA)
    VELA_C_STR(Comment)
    VELA_C_STR(Login)
};

class TObjectsOnRegistration : public TORMObject, public IObjectsOnRegistration {
    VELA_ORM_OBJECT(TObjectsOnRegistration)
public:
    VELA_C_INT(ObjectType)
    VELA_C_STR(Name)
    VELA_C_STR(RegNumber)
};

class THistory : public TORMObject, public IHistory {
    VELA_ORM_OBJECT(THistory)
public:
    VELA_C_DATE(Date)
    VELA_C_STR(AuthorID)
    VELA_C_STR(PerformerID)
    VELA_C_INT(MessageType)
    VELA_C_STR(Text)
};

class TInformations : public TORMObject, public IInformations {
    VELA_ORM_OBJECT(TInformations)
public:
    VELA_C_DATE(Date)
    VELA_C_INT(InfoType)
    VELA_C_STR(Text)
    VELA_C_STR(Image)
    VELA_C_STR(Subject)
};

// Overrides the two operator lookups of ITmpOperators as well as the column accessors.
class TTmpOperators : public TORMObject, public ITmpOperators {
    VELA_ORM_OBJECT(TTmpOperators)
public:
    ITmpOperatorsPtr GetOperatorByID(const QString& id) override;
    ITmpOperatorsPtr GetOperatorByConnectedUserID(const QString& id) override;
    VELA_C_STR(OperatorLogin)
    VELA_C_DATE(LoginTime)
    VELA_C_DATE(PingTime)
    VELA_C_STR(ConnectedUserLogin)
    VELA_C_STR(GroupName)
    VELA_C_STR(OperatorID)
    VELA_C_INT(Online)
    VELA_C_STR(OperatorJID)
};

class TTmpMessages : public TORMObject, public ITmpMessages {
    VELA_ORM_OBJECT(TTmpMessages)
public:
    VELA_C_STR(MsgText)
    VELA_C_STR(MsgFrom)
    VELA_C_STR(MsgTo)
    VELA_C_DATE(MsgDate)
    VELA_C_STR(MsgFromID)
};

class TRecoveryPassword : public TORMObject, public IRecoveryPassword {
    VELA_ORM_OBJECT(TRecoveryPassword)
public:
    VELA_C_DATE(StartTime)
    VELA_C_DATE(CompletionTime)
    VELA_C_BOOL(Completed)
    VELA_C_STR(Organisation)
    VELA_C_STR(FIO)
    VELA_C_STR(PhoneNumber)
    VELA_C_STR(EMail)
    VELA_C_STR(Login)
    VELA_C_STR(Comment)
};

class TUsersStatus : public TORMObject, public IUsersStatus {
    VELA_ORM_OBJECT(TUsersStatus)
public:
    VELA_C_STR(Login)
    VELA_C_DATE(LastLoginTime)
    VELA_C_DATE(LastPingTime)
    VELA_C_INT(Status)
    VELA_C_STR(ProductName)
    VELA_C_STR(ProductVersion)
};

// Email here must match the column spelled Email in TDiagnostics::ClassInfo, because the macro
// uses #N as the field name.
class TDiagnostics : public TORMObject, public IDiagnostics {
    VELA_ORM_OBJECT(TDiagnostics)
public:
    VELA_C_STR(FIO)
    VELA_C_STR(Email)
    VELA_C_STR(PhoneNumber)
    VELA_C_BOOL(Completed)
    VELA_C_DATE(StartTime)
    VELA_C_DATE(CompletionTime)
    VELA_C_STR(TextDiagnostics)
};

// Registers the domain classes in their order, then the change log (after the properties class
// that the manager registers itself).
void RegisterVelaObjects();

}  // namespace vela::store
