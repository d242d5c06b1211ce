// The application exception handler.
#include "client/core/AppException.h"

#include "client/core/ClientError.h"
#include "client/core/SessionController.h"
#include "client/store/orm_Values.h"
#include "common/BaseLog.h"

namespace vela::core {

// Logs the exception under the section below and turns it into a reaction: whether to switch to
// update mode, and which message to show.
TErrorReaction ReactionTo(const std::exception& e) {
    const QString section = QStringLiteral("OnExceptionApplication");
    if (const auto* store = dynamic_cast<const vela::store::ORMException*>(&e)) {
        _Log(section, QStringLiteral("ORMException: ErrCode=%1, Message=%2")
                          .arg(store->ErrCode())
                          .arg(store->Message()));
        // An ORM error with code -50 asks for update mode with no message; any other ORM error
        // carries its own message.
        if (store->ErrCode() == -50) return {true, std::nullopt};
        return {false, store->Message()};
    }
    _Log(section, QStringLiteral("Message=%1").arg(ErrorText(e)));
    // Any other exception is only logged and gets a default-constructed reaction.
    return {};
}

void OnExceptionApplication(const std::exception& e, IClientHost* host) {
    const TErrorReaction reaction = ReactionTo(e);
    // Without a host the exception is still logged, but nothing is shown. Update mode wins over a
    // message.
    if (!host) return;
    if (reaction.Update)
        host->SetViewMode(vmUpdate);
    else if (reaction.Message)
        host->ShowError(*reaction.Message);
}

void OnExceptionApplication(const std::exception& e) {
    // Uses the global Client's host; when there is no Client, the exception is only logged.
    OnExceptionApplication(e, Client ? Client->Host() : nullptr);
}

}  // namespace vela::core
