// The interface's language.
#include "client/ui/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

#include "client/core/ConnectSettings.h"
#include "client/ui/Looks.h"

namespace vela::ui {

namespace {

// Owns the program's translator, while the application holds only a pointer to it, so Remove has
// to uninstall it before deleting it.
std::unique_ptr<QTranslator>& Installed() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

// Qt's own texts (qtbase_<language>.qm of the system's Qt translations).
std::unique_ptr<QTranslator>& InstalledQt() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

// Uninstalls first, then deletes, so the application never keeps a pointer to a deleted
// translator; a null translator does nothing.
void Remove(QCoreApplication& app, std::unique_ptr<QTranslator>& translator) {
    if (!translator) return;
    app.removeTranslator(translator.get());
    translator.reset();
}

void InstallQtTranslation(QCoreApplication& app, const QLocale& language) {
    Remove(app, InstalledQt());
    // For English the old Qt translator is already removed and no new one is loaded.
    if (language.language() == QLocale::English) return;  // Qt speaks English as written
    auto translator = std::make_unique<QTranslator>();
    // When no qtbase file exists for the language, no Qt translation stays installed and
    // QtTranslationInstalled reports false.
    if (!translator->load(language, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return;
    app.installTranslator(translator.get());
    InstalledQt() = std::move(translator);
}

}  // namespace

QString TranslationFor(const QLocale& locale) {
    const QLocale::Language language = locale.language();
    // Every language other than Russian, C and AnyLanguage gets vela_en: a German system gets
    // English.
    if (language == QLocale::Russian || language == QLocale::C || language == QLocale::AnyLanguage) return {};
    return QStringLiteral("vela_en");
}

QString SavedLanguage() {
    core::TConnectSettings saved;
    core::ReadConnectSettings(core::DefaultSettingsFileName(), QString(), saved);
    return saved.Language;
}

QLocale LocaleForLanguage(const QString& language) {
    if (language.compare(QLatin1String("ru"), Qt::CaseInsensitive) == 0)
        return QLocale(QLocale::Russian, QLocale::Russia);
    if (language.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return QLocale::system();
}

bool InstallTranslation(QCoreApplication& app, const QLocale& locale) {
    InitUiResources();
    Remove(app, Installed());
    const QString name = TranslationFor(locale);
    auto translator = std::make_unique<QTranslator>();
    // A failed load leaves the texts in Russian, and the unused translator is deleted on return.
    const bool ours = !name.isEmpty() && translator->load(name, QStringLiteral(":/vela/i18n"));
    if (ours) {
        app.installTranslator(translator.get());
        Installed() = std::move(translator);
    }
    // Runs after the program's translator is settled, so Qt's texts follow the interface's
    // language rather than the requested locale. A German locale with vela_en loaded gets no Qt
    // translation, since the interface is English.
    InstallQtTranslation(app, InterfaceLocale());
    return ours;
}

bool QtTranslationInstalled() {
    return InstalledQt() != nullptr;
}

QLocale InterfaceLocale() {
    // QTranslator::language() gives the language of the loaded file.
    if (Installed()) return QLocale(Installed()->language());
    return QLocale(QLocale::Russian, QLocale::Russia);
}

}  // namespace vela::ui
