// TAccountRequests: where the request dialogs get the known products and send what the user filled
// in.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace vela::core {

// What the request dialogs send; filled from their fields as typed.
struct TRegistrationProduct {
    int ObjectType = -1;  // -1: no type chosen
    QString Name;
    QString RegNumber;
};
struct TRegistrationRequest {
    QString FIO, EMail, PhoneNumber, Position, Organisation, INN, KPP, City, Address, ShoppingCenter,
        RegistrationNumberOKRA, Comment;
    std::vector<TRegistrationProduct> Products;
};
struct TRecoveryRequest {
    QString FIO, EMail, PhoneNumber, Login, Organisation, Comment;
};

// Where the request dialogs get the known products and send what the user filled in. Errors are
// raised as exceptions.
class TAccountRequests {
public:
    virtual ~TAccountRequests() = default;
    virtual void LoadProducts() = 0;                       // asks the server for the known products
    virtual QStringList ProductNames(int objectType) = 0;  // the stored ones of that type
    virtual void SendRegistration(const TRegistrationRequest& request) = 0;
    virtual void SendRecovery(const TRecoveryRequest& request) = 0;
};

}  // namespace vela::core
