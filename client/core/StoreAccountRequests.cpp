// Account requests through the object store.
#include "client/core/StoreAccountRequests.h"

#include <QDateTime>

#include "client/core/ConnectSettings.h"
#include "client/store/VelaEntities.h"
#include "client/store/orm_ExchangeClient.h"
#include "client/store/orm_Manager.h"
#include "client/store/orm_Where.h"

namespace vela::core {

using namespace vela::store;

void TStoreAccountRequests::LoadProducts() {
    ORMExchange()->Query(QStringLiteral("ServicesObjects"), QStringLiteral("get"), QString());
}

QStringList TStoreAccountRequests::ProductNames(int objectType) {
    auto objects = std::dynamic_pointer_cast<IServicesObjects>(ORMManager().NewObject(kIID_IServicesObjects));
    objects->Where(Compare(QStringLiteral("ObjectType"), coEqual, objectType));
    objects->Open();
    QStringList names;
    for (objects->First(); !objects->Eof(); objects->Next())
        names << objects->GetName();
    return names;
}

void TStoreAccountRequests::SendRegistration(const TRegistrationRequest& r) {
    auto reg = std::dynamic_pointer_cast<IRegistrations>(ORMManager().NewObject(kIID_IRegistrations));
    reg->Append();
    reg->SetStartTime(QDateTime::currentDateTime());
    reg->SetCompletionTime(QDateTime());
    reg->SetOrganisation(r.Organisation);
    reg->SetINN(r.INN);
    reg->SetKPP(r.KPP);
    reg->SetFIO(r.FIO);
    reg->SetPhoneNumber(r.PhoneNumber);
    reg->SetEMail(r.EMail);
    reg->SetPosition(r.Position);
    reg->SetCity(r.City);
    reg->SetAddress(r.Address);
    reg->SetShoppingCenter(r.ShoppingCenter);
    reg->SetRegistrationNumberOKRA(r.RegistrationNumberOKRA);
    reg->SetComment(r.Comment);
    reg->Commit();
    for (const TRegistrationProduct& product : r.Products) {
        auto objects = reg->GetObjectsOnRegistration();
        objects->Append();
        objects->SetObjectType(product.ObjectType);
        objects->SetName(product.Name);
        objects->SetRegNumber(product.RegNumber);
        objects->Commit();
    }
    ORMExchange()->SendObject(reg);
}

void TStoreAccountRequests::SendRecovery(const TRecoveryRequest& r) {
    auto request =
        std::dynamic_pointer_cast<IRecoveryPassword>(ORMManager().NewObject(kIID_IRecoveryPassword));
    request->Append();
    request->SetStartTime(QDateTime::currentDateTime());
    request->SetCompletionTime(QDateTime());
    request->SetOrganisation(r.Organisation);
    request->SetFIO(r.FIO);
    request->SetPhoneNumber(r.PhoneNumber);
    request->SetEMail(r.EMail);
    request->SetLogin(r.Login);
    request->SetComment(r.Comment);
    request->SetCompleted(false);
    request->Commit();

    TORMmanager& manager = ORMManager();
    const QString login = manager.UserName(), password = manager.UserPassword();
    manager.SetUserName(ConnectSettings.AnonymousLogin);
    manager.SetUserPassword(ConnectSettings.AnonymousPassword);
    struct Restore {
        TORMmanager& m;
        QString login, password;
        ~Restore() {
            m.SetUserName(login);
            m.SetUserPassword(password);
        }
    } restore{manager, login, password};
    ORMExchange()->SendObject(request);
}

}  // namespace vela::core
