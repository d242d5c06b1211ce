// The about dialog.
#include "client/ui/AboutDialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QUrlQuery>

#include "client/ui/Contacts.h"
#include "client/ui/Looks.h"
#include "common/BaseLog.h"
#include "ui_TfmAbout.h"

namespace vela::ui {

namespace {

// The value is escaped once and used as both the href and the visible text. The activated link
// therefore hands back the shown address itself.
QString LinkText(const QString& value) {
    return QStringLiteral("<a href=\"%1\">%1</a>").arg(value.toHtmlEscaped());
}

}  // namespace

QString ModuleVersion(const QString& fileName) {
    // The version is built into the program; a build without one shows an empty version.
#ifdef VELA_VERSION
    const QString result = QStringLiteral(VELA_VERSION);
#else
    const QString result;
#endif
    _Log(QStringLiteral("ModuleVersion 1"), QStringLiteral("FileName=%1; Result=%2").arg(fileName, result));
    return result;
}

// The address becomes the mailto path. Subject and body go in as query items, so the mail program
// opens with them filled in.
QUrl AboutMailUrl(const QString& address, const QString& productName, const QString& programFile,
                  const QString& version) {
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), productName);
    query.addQueryItem(QStringLiteral("body"),
                       QStringLiteral("Программа: %1; Версия программы: %2").arg(programFile, version));
    url.setQuery(query);
    return url;
}

TfmAbout::TfmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), ui(std::make_unique<Ui::TfmAbout>()) {
    ui->setupUi(this);
    ui->Image_Logo->setPixmap(ResourcePicture(QStringLiteral("LogoDark"), ui->Image_Logo->minimumSize()));
    ui->lbVersion->setText(ModuleVersion(QCoreApplication::applicationFilePath()));
    const TContacts contacts = Contacts();
    ui->lbSalesPhone->setText(contacts.SalesPhone);
    ui->lbSalesEmail->setText(LinkText(contacts.SalesEmail));
    ui->lbSalesWeb->setText(LinkText(contacts.SalesWeb));
    ui->lbSupportPhone->setText(contacts.SupportPhone);
    ui->lbSupportEmail->setText(LinkText(contacts.SupportEmail));
    connect(ui->lbSalesEmail, &QLabel::linkActivated, this, &TfmAbout::OpenMail);
    connect(ui->lbSupportEmail, &QLabel::linkActivated, this, &TfmAbout::OpenMail);
    connect(ui->lbSalesWeb, &QLabel::linkActivated, this,
            [](const QString& web) { UrlOpener()(QUrl(QStringLiteral("http://") + web)); });
    connect(ui->btnHeaderClose, &QToolButton::clicked, this, &QDialog::accept);
}

TfmAbout::~TfmAbout() = default;

// A function-local static gives one opener for the whole program, created on first use. Assigning
// to the returned reference redirects every link the dialog opens.
std::function<void(const QUrl&)>& TfmAbout::UrlOpener() {
    static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

// The address is the activated link's href, that is the shown e-mail text. The subject comes from
// the product-name label and the body from the executable's file name and the shown version.
void TfmAbout::OpenMail(const QString& address) {
    UrlOpener()(AboutMailUrl(address, ui->lbProductName->text(),
                             QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
                             ui->lbVersion->text()));
}

void TfmAbout::keyReleaseEvent(QKeyEvent* event) {
    // Tab moves between the links without closing; every other released key closes.
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
        return QDialog::keyReleaseEvent(event);
    // Closing through accept makes exec in ShowAboutForm return.
    accept();
}

void ShowAboutForm(QWidget* parent) {
    // The QPointer clears itself when the stack dialog is destroyed at the end of this function. A
    // call made while exec is still running returns at once; a later call opens a new dialog.
    static QPointer<TfmAbout> open;
    if (open) return;
    TfmAbout dialog(parent);
    open = &dialog;
    dialog.exec();
}

}  // namespace vela::ui
