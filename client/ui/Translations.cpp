// The interface's language.
#include "client/ui/Translations.h"

#include <QCoreApplication>
#include <QTranslator>

#include <memory>

#include "client/ui/Looks.h"

namespace vela::ui {

namespace {

std::unique_ptr<QTranslator>& Installed() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

}  // namespace

QString TranslationFor(const QLocale& locale) {
    const QLocale::Language language = locale.language();
    if (language == QLocale::Russian || language == QLocale::C || language == QLocale::AnyLanguage) return {};
    return QStringLiteral("vela_en");
}

bool InstallTranslation(QCoreApplication& app, const QLocale& locale) {
    InitUiResources();
    if (Installed()) {
        app.removeTranslator(Installed().get());
        Installed().reset();
    }
    const QString name = TranslationFor(locale);
    if (name.isEmpty()) return false;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(name, QStringLiteral(":/vela/i18n"))) return false;
    app.installTranslator(translator.get());
    Installed() = std::move(translator);
    return true;
}

QLocale InterfaceLocale() {
    if (Installed()) return QLocale(Installed()->language());
    return QLocale(QLocale::Russian, QLocale::Russia);
}

}  // namespace vela::ui
