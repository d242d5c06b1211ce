// The reasons are grouped the way a caller can act on them: the number, the far side's state, the
// service, or the sound.
#include "client/core/CallFailure.h"

namespace vela::core {

QString CallFailureText(int sipStatus) {
    if (sipStatus < 400 || sipStatus > 699 || sipStatus == 487) return QString();
    const auto failed = [](const char* reason) {
        return QStringLiteral("Звонок не состоялся: ") + QString::fromUtf8(reason);
    };
    switch (sipStatus) {
        case 404:
        case 484:
        case 604:
            return failed("номер не найден");
        case 486:
        case 600:
            return failed("занято");
        case 480:
            return failed("абонент недоступен");
        case 408:
            return failed("нет ответа");
        case 603:
            return failed("вызов отклонен");
        case 401:
        case 403:
        case 407:
            return failed("нет доступа к телефонии");
        case 488:
        case 606:
            return failed("собеседник не принимает звук этого вызова");
        default:
            break;
    }
    if (sipStatus >= 500 && sipStatus < 600) return failed("телефония недоступна");
    return failed("ошибка телефонии ") + QString::number(sipStatus);
}

}  // namespace vela::core
