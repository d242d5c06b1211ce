// TfmRemoteControl: texts and the one-at-a-time rule.
#include "client/ui/RemoteControlDialog.h"

#include <QPointer>

#include "ui_TfmRemoteControl.h"

namespace vela::ui {

namespace {

// A QPointer, so it reads null once the dialog is gone.
QPointer<TfmRemoteControl> gOpen;

// The dialog lives on the stack only while exec runs. gOpen marks it, so a second call returns
// false without showing anything. `code` changes only when the dialog is confirmed.
bool Run(bool onOperator, QString& code, QWidget* parent, const QString& notice = QString()) {
    if (gOpen) return false;
    TfmRemoteControl dialog(onOperator, code, parent, notice);
    gOpen = &dialog;
    const bool confirmed = dialog.exec() == QDialog::Accepted;
    gOpen = nullptr;
    if (confirmed) code = dialog.Code();
    return confirmed;
}

}  // namespace

TfmRemoteControl::TfmRemoteControl(bool onOperator, const QString& code, QWidget* parent,
                                   const QString& notice)
    : QDialog(parent), ui(std::make_unique<Ui::TfmRemoteControl>()), FOnOperator(onOperator), FCode(code) {
    ui->setupUi(this);
    // The operator side hides the code label and focuses the entry; the customer side hides the
    // entry instead.
    if (onOperator) {
        ui->lbText->setText(
            notice.isEmpty() ? tr("Пользователь готов предоставить удаленный доступ к своему компьютеру. Для "
                                  "получения удаленного доступа нажмите \"Подтвердить\"")
                             : notice);
        ui->lbCode->hide();
        ui->edCode->setFocus();
    } else {
        ui->lbText->setText(
            tr("Для предоставления удаленного доступа к Вашему компьютеру сообщите консультанту "
               "код доступа и нажмите \"Подтердить\"."));
        ui->lbCode->setText(code);
        // The customer may copy the code, e.g. into a chat message to the consultant.
        ui->lbCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
        ui->edCode->hide();
    }
    connect(ui->btnConfirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfmRemoteControl::~TfmRemoteControl() = default;

// On the operator side this is the typed code with surrounding spaces trimmed; on the customer
// side it is the code the dialog was given.
QString TfmRemoteControl::Code() const {
    return FOnOperator ? ui->edCode->text().trimmed() : FCode;
}

TfmRemoteControl* TfmRemoteControl::Open() {
    return gOpen.data();
}

bool ShowRemoteControlForm(const QString& code, QWidget* parent) {
    // The code is copied, so the caller's string stays as passed.
    QString shown = code;
    return Run(false, shown, parent);
}

bool ShowRemoteControlFormOnOperator(QString& code, QWidget* parent, const QString& notice) {
    // The code is cleared first, so a cancelled or refused dialog leaves it empty.
    code.clear();
    return Run(true, code, parent, notice);
}

}  // namespace vela::ui
