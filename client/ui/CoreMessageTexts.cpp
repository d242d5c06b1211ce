// The core's message-box texts in the interface's language, set as each box is shown.
#include "client/ui/CoreMessageTexts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>

namespace vela::ui {

namespace {

struct TCoreMessageTexts {
    Q_DECLARE_TR_FUNCTIONS(vela::ui::TCoreMessageTexts)
};

// What the core shows as it stands: the remote-access notice and the store's errors without a value
// in them (those with one are written to the log with it and are not worth a table of patterns).
const char* const kTexts[] = {
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Удаленный доступ"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Консультант в настоящее время недоступен."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Операция невозможна на закрытом источнике."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Индекс за границами массива."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "В режиме фиксированного элемента действие невозможно."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Неверный индекс"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Тип значения отличается от типа поля."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Элемент не принадлежит коллекции."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Неподдерживаемый тип данных."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Неуказан тип поля"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Операция не поддерживается."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Неверно указано условие в запросе"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Неизвестный тип (Unknown)"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Объект не указан."),
};

// Sets a message box's texts as it is shown; other windows pass untouched.
class TMessageBoxTranslator : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                box->setWindowTitle(ShownCoreMessage(box->windowTitle()));
                box->setText(ShownCoreMessage(box->text()));
            }
        return false;
    }
};

}  // namespace

QString ShownCoreMessage(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == QLatin1Char('\n') || text[end - 1] == QLatin1Char('\r')))
        --end;
    const QString whole = text.left(end);
    for (const char* source : kTexts)
        if (whole == QString::fromUtf8(source)) return TCoreMessageTexts::tr(source) + text.mid(end);
    return text;
}

void TranslateCoreMessages(QApplication& app) {
    app.installEventFilter(new TMessageBoxTranslator(&app));
}

}  // namespace vela::ui
