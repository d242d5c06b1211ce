// VelaEntities: declarations (tables, columns, references, links) of the domain entities.
#include "client/store/VelaEntities.h"

#include "client/store/orm_ExchangeClient.h"
#include "client/store/orm_Manager.h"

namespace vela::store {

// Each ClassInfo builds its descriptor once, on the first call, as a function-local static, which
// C++ initialises only once even under concurrent calls. The builder gets TORMObject's descriptor
// as the base, the interface IID, the table with detNone, and then the columns. Link names a
// related table by the IID of its row interface.
TORMClass TOrganisations::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TOrganisations>(QStringLiteral("TOrganisations"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IOrganisations))
            .Table(QStringLiteral("Organisations"), detNone)
            .Field(QStringLiteral("Name"), ftString, 150)
            .Link(QStringLiteral("ObjectsOnOrganisation"), QString::fromLatin1(kIID_IObjectsOnOrganisation))
            .Build();
    // Returns the address of the static, so every caller, RegisterVelaObjects included, gets the
    // same descriptor for the whole run.
    return &info;
}

// The column names here are the same strings the VELA_C_* accessors in the header turn into field
// names with #N, so renaming a column means changing both places. UserSettings and ServicesOnUser
// are links, read through GetLinkTable. Organisation is a Ref, read through GetObject and cast to
// IOrganisations.
TORMClass TUsers::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TUsers>(QStringLiteral("TUsers"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IUsers))
            .Table(QStringLiteral("Users"), detNone)
            .Field(QStringLiteral("Login"), ftString, 100)
            .Field(QStringLiteral("Password"), ftString, 100)
            .Link(QStringLiteral("UserSettings"), QString::fromLatin1(kIID_IUserSettings))
            .Field(QStringLiteral("FIO"), ftString, 200)
            .Field(QStringLiteral("EMail"), ftString, 200)
            .Field(QStringLiteral("PhoneNumber"), ftString, 50)
            .Field(QStringLiteral("Position"), ftString, 200)
            .Field(QStringLiteral("Active"), ftBoolean)
            .Field(QStringLiteral("UserType"), ftInteger, 10)
            .Ref(QStringLiteral("Organisation"), QString::fromLatin1(kIID_IOrganisations))
            .Link(QStringLiteral("ServicesOnUser"), QString::fromLatin1(kIID_IServicesOnUser))
            .Field(QStringLiteral("Photo"), ftText)
            .Build();
    return &info;
}

// Name/Value pairs. TUsers reaches its rows through the UserSettings link declared in
// TUsers::ClassInfo.
TORMClass TUserSettings::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TUserSettings>(QStringLiteral("TUserSettings"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IUserSettings))
            .Table(QStringLiteral("UserSettings"), detNone)
            .Field(QStringLiteral("Name"), ftString, 50)
            .Field(QStringLiteral("Value"), ftString, 255)
            .Build();
    return &info;
}

// ObjectType is an integer column with no length argument, while UserType in TUsers passes 10.
TORMClass TServicesObjects::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TServicesObjects>(QStringLiteral("TServicesObjects"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IServicesObjects))
            .Table(QStringLiteral("ServicesObjects"), detNone)
            .Field(QStringLiteral("ObjectType"), ftInteger)
            .Field(QStringLiteral("Name"), ftString, 150)
            .Build();
    return &info;
}

// Description is ftText with no length, while Name is given length 150. Visibility is a Boolean
// column read through GetBoolean.
TORMClass TServices::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TServices>(QStringLiteral("TServices"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IServices))
            .Table(QStringLiteral("Services"), detNone)
            .Field(QStringLiteral("Name"), ftString, 150)
            .Field(QStringLiteral("Description"), ftText)
            .Field(QStringLiteral("Visibility"), ftBoolean)
            .Build();
    return &info;
}

// Ties a catalogue entry of TServicesObjects, through the ServicesObject reference, to a
// registration number. TOrganisations lists these rows through its ObjectsOnOrganisation link.
TORMClass TObjectsOnOrganisation::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TObjectsOnOrganisation>(QStringLiteral("TObjectsOnOrganisation"),
                                              TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IObjectsOnOrganisation))
            .Table(QStringLiteral("ObjectsOnOrganisation"), detNone)
            .Ref(QStringLiteral("ServicesObject"), QString::fromLatin1(kIID_IServicesObjects))
            .Field(QStringLiteral("RegNumber"), ftString, 150)
            .Build();
    return &info;
}

// Price is ftFloat and is read as double by VELA_C_FLOAT. BeginDate and EndDate are ftDateTime and
// are read as QDateTime.
TORMClass TServicesOnUser::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TServicesOnUser>(QStringLiteral("TServicesOnUser"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IServicesOnUser))
            .Table(QStringLiteral("ServicesOnUser"), detNone)
            .Ref(QStringLiteral("Service"), QString::fromLatin1(kIID_IServices))
            .Field(QStringLiteral("Price"), ftFloat)
            .Field(QStringLiteral("BeginDate"), ftDateTime)
            .Field(QStringLiteral("EndDate"), ftDateTime)
            .Ref(QStringLiteral("ObjectOnOrganisation"), QString::fromLatin1(kIID_IObjectsOnOrganisation))
            .Build();
    return &info;
}

// Author and Performer both reference the IUsers IID, so one class can be the target of several
// references in the same row. Solution is ftString with length 0, while Question is ftText.
TORMClass TIncidents::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TIncidents>(QStringLiteral("TIncidents"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IIncidents))
            .Table(QStringLiteral("Incidents"), detNone)
            .Field(QStringLiteral("Date"), ftDateTime)
            .Field(QStringLiteral("Number"), ftString, 15)
            .Field(QStringLiteral("Subject"), ftString, 255)
            .Ref(QStringLiteral("Author"), QString::fromLatin1(kIID_IUsers))
            .Ref(QStringLiteral("Performer"), QString::fromLatin1(kIID_IUsers))
            .Field(QStringLiteral("State"), ftString, 20)
            .Ref(QStringLiteral("Service"), QString::fromLatin1(kIID_IServices))
            .Ref(QStringLiteral("ObjectOnOrganisation"), QString::fromLatin1(kIID_IObjectsOnOrganisation))
            .Field(QStringLiteral("Question"), ftText)
            .Field(QStringLiteral("Solution"), ftString, 0)
            .Build();
    return &info;
}

// Counters per date, user, service and object. CallsDuration is ftFloat and the other counters are
// ftInteger.
TORMClass TStatistics::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TStatistics>(QStringLiteral("TStatistics"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IStatistics))
            .Table(QStringLiteral("Statistics"), detNone)
            .Field(QStringLiteral("Date"), ftDateTime)
            .Ref(QStringLiteral("User"), QString::fromLatin1(kIID_IUsers))
            .Ref(QStringLiteral("Service"), QString::fromLatin1(kIID_IServices))
            .Ref(QStringLiteral("ObjectOnOrganisation"), QString::fromLatin1(kIID_IObjectsOnOrganisation))
            .Field(QStringLiteral("CallsQuantity"), ftInteger)
            .Field(QStringLiteral("CallsDuration"), ftFloat)
            .Field(QStringLiteral("MessagesQuantity"), ftInteger)
            .Field(QStringLiteral("IncidentsQuantity"), ftInteger)
            .Field(QStringLiteral("IncidentsClose"), ftInteger)
            .Build();
    return &info;
}

// A registration holds the organisation as free text (ftString 150) rather than a Ref to
// TOrganisations. It lists the objects to register through the ObjectsOnRegistration link.
TORMClass TRegistrations::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TRegistrations>(QStringLiteral("TRegistrations"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IRegistrations))
            .Table(QStringLiteral("Registrations"), detNone)
            .Field(QStringLiteral("StartTime"), ftDateTime)
            .Field(QStringLiteral("CompletionTime"), ftDateTime)
            .Field(QStringLiteral("Completed"), ftBoolean)
            .Field(QStringLiteral("Organisation"), ftString, 150)
            .Field(QStringLiteral("INN"), ftString, 150)
            .Field(QStringLiteral("KPP"), ftString, 150)
            .Field(QStringLiteral("FIO"), ftString, 255)
            .Field(QStringLiteral("PhoneNumber"), ftString, 50)
            .Field(QStringLiteral("EMail"), ftString, 200)
            .Field(QStringLiteral("Position"), ftString, 200)
            .Link(QStringLiteral("ObjectsOnRegistration"), QString::fromLatin1(kIID_IObjectsOnRegistration))
            .Field(QStringLiteral("City"), ftString, 255)
            .Field(QStringLiteral("Address"), ftString, 255)
            .Field(QStringLiteral("ShoppingCenter"), ftString, 255)
            .Field(QStringLiteral("RegistrationNumberOKRA"), ftString, 255)
            .Field(QStringLiteral("Comment"), ftString, 255)
            .Field(QStringLiteral("Login"), ftString, 150)
            .Build();
    return &info;
}

// The same ObjectType and Name columns as TServicesObjects, plus RegNumber, held per registration
// through TRegistrations' link.
TORMClass TObjectsOnRegistration::ClassInfo() {
    static const TORMClassInfo info = TORMClassDecl<TObjectsOnRegistration>(
                                          QStringLiteral("TObjectsOnRegistration"), TORMObject::ClassInfo())
                                          .Implements(QString::fromLatin1(kIID_IObjectsOnRegistration))
                                          .Table(QStringLiteral("ObjectsOnRegistration"), detNone)
                                          .Field(QStringLiteral("ObjectType"), ftInteger)
                                          .Field(QStringLiteral("Name"), ftString, 150)
                                          .Field(QStringLiteral("RegNumber"), ftString, 150)
                                          .Build();
    return &info;
}

// AuthorID and PerformerID are strings of length 50 rather than Refs to IUsers as in TIncidents,
// so their getters return the stored text only.
TORMClass THistory::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<THistory>(QStringLiteral("THistory"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IHistory))
            .Table(QStringLiteral("History"), detNone)
            .Field(QStringLiteral("Date"), ftDateTime)
            .Field(QStringLiteral("AuthorID"), ftString, 50)
            .Field(QStringLiteral("PerformerID"), ftString, 50)
            .Field(QStringLiteral("MessageType"), ftInteger)
            .Field(QStringLiteral("Text"), ftText)
            .Build();
    return &info;
}

// Image is stored as ftText like Text, so its accessor returns a QString.
TORMClass TInformations::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TInformations>(QStringLiteral("TInformations"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IInformations))
            .Table(QStringLiteral("Informations"), detNone)
            .Field(QStringLiteral("Date"), ftDateTime)
            .Field(QStringLiteral("InfoType"), ftInteger)
            .Field(QStringLiteral("Text"), ftText)
            .Field(QStringLiteral("Image"), ftText)
            .Field(QStringLiteral("Subject"), ftString, 150)
            .Build();
    return &info;
}

// OperatorLogin and ConnectedUserLogin have length 10 here but Login has 100 in TUsers. Each
// descriptor just takes the lengths written in it, and nothing here checks that they agree.
TORMClass TTmpOperators::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TTmpOperators>(QStringLiteral("TTmpOperators"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_ITmpOperators))
            .Table(QStringLiteral("TmpOperators"), detNone)
            .Field(QStringLiteral("OperatorLogin"), ftString, 10)
            .Field(QStringLiteral("LoginTime"), ftDateTime)
            .Field(QStringLiteral("PingTime"), ftDateTime)
            .Field(QStringLiteral("ConnectedUserLogin"), ftString, 10)
            .Field(QStringLiteral("GroupName"), ftString, 100)
            .Field(QStringLiteral("OperatorID"), ftString, 100)
            .Field(QStringLiteral("Online"), ftInteger)
            .Field(QStringLiteral("OperatorJID"), ftString, 255)
            .Build();
    return &info;
}

// Sender and recipient are plain strings, not references to IUsers. MsgDate is the only non-text
// column.
TORMClass TTmpMessages::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TTmpMessages>(QStringLiteral("TTmpMessages"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_ITmpMessages))
            .Table(QStringLiteral("TmpMessages"), detNone)
            .Field(QStringLiteral("MsgText"), ftText)
            .Field(QStringLiteral("MsgFrom"), ftString, 100)
            .Field(QStringLiteral("MsgTo"), ftString, 100)
            .Field(QStringLiteral("MsgDate"), ftDateTime)
            .Field(QStringLiteral("MsgFromID"), ftString, 38)
            .Build();
    return &info;
}

// The same StartTime, CompletionTime and Completed columns as TRegistrations, but Comment is
// ftText here instead of ftString 255.
TORMClass TRecoveryPassword::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TRecoveryPassword>(QStringLiteral("TRecoveryPassword"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IRecoveryPassword))
            .Table(QStringLiteral("RecoveryPassword"), detNone)
            .Field(QStringLiteral("StartTime"), ftDateTime)
            .Field(QStringLiteral("CompletionTime"), ftDateTime)
            .Field(QStringLiteral("Completed"), ftBoolean)
            .Field(QStringLiteral("Organisation"), ftString, 255)
            .Field(QStringLiteral("FIO"), ftString, 200)
            .Field(QStringLiteral("PhoneNumber"), ftString, 50)
            .Field(QStringLiteral("EMail"), ftString, 200)
            .Field(QStringLiteral("Login"), ftString, 100)
            .Field(QStringLiteral("Comment"), ftText)
            .Build();
    return &info;
}

// One row per login, with its last login and ping times, an integer status and product name and
// version, all plain columns without references.
TORMClass TUsersStatus::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TUsersStatus>(QStringLiteral("TUsersStatus"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IUsersStatus))
            .Table(QStringLiteral("UsersStatus"), detNone)
            .Field(QStringLiteral("Login"), ftString, 100)
            .Field(QStringLiteral("LastLoginTime"), ftDateTime)
            .Field(QStringLiteral("LastPingTime"), ftDateTime)
            .Field(QStringLiteral("Status"), ftInteger)
            .Field(QStringLiteral("ProductName"), ftString, 200)
            .Field(QStringLiteral("ProductVersion"), ftString, 200)
            .Build();
    return &info;
}

// The column is spelled Email here but EMail in TUsers and TRegistrations. The accessor macros use
// the spelling as the field name, so GetEmail and GetEMail read different columns.
TORMClass TDiagnostics::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TDiagnostics>(QStringLiteral("TDiagnostics"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IDiagnostics))
            .Table(QStringLiteral("Diagnostics"), detNone)
            .Field(QStringLiteral("FIO"), ftString, 255)
            .Field(QStringLiteral("Email"), ftString, 200)
            .Field(QStringLiteral("PhoneNumber"), ftString, 50)
            .Field(QStringLiteral("Completed"), ftBoolean)
            .Field(QStringLiteral("StartTime"), ftDateTime)
            .Field(QStringLiteral("CompletionTime"), ftDateTime)
            .Field(QStringLiteral("TextDiagnostics"), ftText)
            .Build();
    return &info;
}

// Each class is passed the single descriptor its ClassInfo returns, and TORMChangesLog goes last,
// after every domain class.
void RegisterVelaObjects() {
    // ORMManager() returns a reference, so all registrations below go into the manager it refers
    // to.
    TORMmanager& manager = ORMManager();
    manager.RegisterORMObject(TOrganisations::ClassInfo());
    manager.RegisterORMObject(TUsers::ClassInfo());
    manager.RegisterORMObject(TUserSettings::ClassInfo());
    manager.RegisterORMObject(TServicesObjects::ClassInfo());
    manager.RegisterORMObject(TServices::ClassInfo());
    manager.RegisterORMObject(TObjectsOnOrganisation::ClassInfo());
    manager.RegisterORMObject(TServicesOnUser::ClassInfo());
    manager.RegisterORMObject(TIncidents::ClassInfo());
    manager.RegisterORMObject(TStatistics::ClassInfo());
    manager.RegisterORMObject(TRegistrations::ClassInfo());
    manager.RegisterORMObject(TObjectsOnRegistration::ClassInfo());
    manager.RegisterORMObject(THistory::ClassInfo());
    manager.RegisterORMObject(TInformations::ClassInfo());
    manager.RegisterORMObject(TTmpOperators::ClassInfo());
    manager.RegisterORMObject(TTmpMessages::ClassInfo());
    manager.RegisterORMObject(TRecoveryPassword::ClassInfo());
    manager.RegisterORMObject(TUsersStatus::ClassInfo());
    manager.RegisterORMObject(TDiagnostics::ClassInfo());
    manager.RegisterORMObject(TORMChangesLog::ClassInfo());
}

}  // namespace vela::store
