// TStoreAccountRequests: the request dialogs' products and requests through the object store and
// its exchange with the data service.
#pragma once

#include "client/core/AccountRequests.h"

namespace vela::core {

class TStoreAccountRequests final : public TAccountRequests {
public:
    void LoadProducts() override;
    QStringList ProductNames(int objectType) override;
    // Stores the registration and its product rows locally, then sends them with the present
    // credentials.
    void SendRegistration(const TRegistrationRequest& request) override;
    // Stores the request, then sends it under the anonymous account; the credentials in force
    // before are restored afterwards.
    void SendRecovery(const TRecoveryRequest& request) override;
};

}  // namespace vela::core
