// The application exception handler.
#include "client/core/AppException.h"

#include "client/core/ClientError.h"
#include "client/core/uTiva_Client.h"
#include "client/store/orm_Common.h"
#include "common/BaseLog.h"

namespace vela::core {

void OnExceptionApplication(const std::exception& e, IClientHost* host) {
    const QString section = QStringLiteral("OnExceptionApplication");
    if (const auto* store = dynamic_cast<const vela::store::ORMException*>(&e)) {
        _Log(section, QStringLiteral("ORMException: ErrCode=%1, Message=%2")
                          .arg(store->ErrCode())
                          .arg(store->Message()));
        if (!host) return;
        if (store->ErrCode() == -50)
            host->SetViewMode(vmUpdate);
        else
            host->ShowError(store->Message());
        return;
    }
    _Log(section, QStringLiteral("Message=%1").arg(ErrorText(e)));
}

void OnExceptionApplication(const std::exception& e) {
    OnExceptionApplication(e, Client ? Client->Host() : nullptr);
}

}  // namespace vela::core
