// TfmRemoteControl: the remote-access code dialog. The customer sees the code to read out to the
// consultant; the operator types it. Only one such dialog is open at a time.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TfmRemoteControl;
}

namespace vela::ui {

class TfmRemoteControl : public QDialog {
    Q_OBJECT
public:
    // onOperator: an empty field for the typed code; otherwise `code` is shown in large digits.
    TfmRemoteControl(bool onOperator, const QString& code, QWidget* parent = nullptr,
                     const QString& notice = QString());
    ~TfmRemoteControl() override;
    Ui::TfmRemoteControl* Form() const { return ui.get(); }
    QString Code() const;

    // The dialog currently open, null when none.
    static TfmRemoteControl* Open();

private:
    std::unique_ptr<Ui::TfmRemoteControl> ui;
    bool FOnOperator;
    QString FCode;
};

// Customer side: shows `code`; true when confirmed.
bool ShowRemoteControlForm(const QString& code, QWidget* parent = nullptr);
// Operator side: true and the typed code when confirmed; `notice` (why she is asked again) replaces
// the invitation. Both return false at once while another code dialog is open.
bool ShowRemoteControlFormOnOperator(QString& code, QWidget* parent = nullptr,
                                     const QString& notice = QString());

}  // namespace vela::ui
