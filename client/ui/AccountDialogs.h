// The account dialogs: sign-in, registration request with the customer's products, password
// recovery, contact details and the general message dialog. Each Show* function opens its dialog
// modally and keeps one instance: while it is open a second call does nothing.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPointer>

#include <functional>

#include "client/core/AccountRequests.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vela::ui {

// A line edit with a grey placeholder label inside, visible exactly while the text is empty; the
// placeholder of a required field ends in a red "*". A telephone field keeps at most 50 characters.
class TPlaceholderEdit : public QLineEdit {
    Q_OBJECT
public:
    TPlaceholderEdit(const QString& placeholder, bool required, QWidget* parent = nullptr);
    void SetMaxPhoneLength();
    QLabel* Placeholder() const { return FPlaceholder; }
    void UpdatePlaceholder();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* FPlaceholder;
};

// The session side of the dialogs: signing in with what ConnectSettings holds, the main window's
// registration action, and the requests. Set once by the program.
struct TAccountHooks {
    std::function<void()> SignIn;        // release the user, save the settings, sign in
    std::function<void()> Registration;  // the main window's registration action
    core::TAccountRequests* Requests = nullptr;
    // Shows an error of a request dialog (the check's list or a failed send); a modal box by default.
    std::function<void(QWidget* owner, const QString& text)> ShowError;
};
void SetAccountHooks(TAccountHooks hooks);
TAccountHooks& AccountHooks();

// The shared look: borderless, centred, a 50-pixel header with the title and a 12 × 12 close button.
class TAccountDialog : public QDialog {
    Q_OBJECT
public:
    TAccountDialog(const QString& title, QSize size, bool movable, QWidget* parent = nullptr);
    QLabel* Header() const { return FHeader; }
    QPushButton* CloseButton() const { return FClose; }

protected:
    QVBoxLayout* Body() const { return FBody; }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void ReportError(const QString& text);
    // The default button at the bottom right of the body.
    QPushButton* AddSubmitButton(const QString& caption);
    // Reports the form's problems, if any; else sends it and closes. A failed send is reported and
    // the form stays open.
    void SubmitIfValid(const QString& problems, const std::function<void()>& send);

private:
    QLabel* FHeader;
    QPushButton* FClose;
    QVBoxLayout* FBody;
    bool FMovable;
    QPoint FDragOffset;
    bool FDragging = false;
    bool FSubmitting = false;  // a request is on its way
};

class TfmAuth : public TAccountDialog {
    Q_OBJECT
public:
    explicit TfmAuth(bool autoSubmit, QWidget* parent = nullptr);
    TPlaceholderEdit* Login() const { return FLogin; }
    TPlaceholderEdit* Password() const { return FPassword; }
    QCheckBox* AutoLogin() const { return FAutoLogin; }
    QPushButton* SignInButton() const { return FSignIn; }
    QPushButton* RegistrationButton() const { return FRegistration; }
    QLabel* ForgotLink() const { return FForgot; }
    void SignIn();

private:
    TPlaceholderEdit* FLogin;
    TPlaceholderEdit* FPassword;
    QCheckBox* FAutoLogin;
    QPushButton* FSignIn;
    QPushButton* FRegistration;
    QLabel* FForgot;
};

// One product row of the registration dialog.
class TFrame_ProductItem : public QWidget {
    Q_OBJECT
public:
    explicit TFrame_ProductItem(core::TAccountRequests* requests, QWidget* parent = nullptr);
    int GetProdObjectType() const;
    QString GetProdName() const;
    QString GetProdSN() const;
    QComboBox* TypeBox() const { return FType; }
    QComboBox* NameBox() const { return FName; }
    QLineEdit* NumberEdit() const { return FNumber; }
    QPushButton* DeleteButton() const { return FDelete; }

private:
    core::TAccountRequests* FRequests;
    QComboBox* FType;
    QComboBox* FName;
    QLineEdit* FNumber;
    QPushButton* FDelete;
};

class TfmRegistration : public TAccountDialog {
    Q_OBJECT
public:
    explicit TfmRegistration(QWidget* parent = nullptr);
    TPlaceholderEdit* Field(const QString& name) const;  // by the field's record name ("FIO", "EMail"...)
    TFrame_ProductItem* AddProduct();                    // "Добавить еще"
    QList<TFrame_ProductItem*> Products() const;
    QPushButton* SubmitButton() const { return FSubmit; }
    QLabel* AddLink() const { return FAdd; }
    // The check's messages, empty when the request may go.
    QString CheckValues() const;
    core::TRegistrationRequest Request() const;
    // The button: check, send, close with OK.
    void Submit();

private:
    QList<std::pair<QString, TPlaceholderEdit*>> FFields;
    QVBoxLayout* FProductRows;
    QPushButton* FSubmit;
    QLabel* FAdd;
};

class TfmRecoveryPassword : public TAccountDialog {
    Q_OBJECT
public:
    explicit TfmRecoveryPassword(QWidget* parent = nullptr);
    TPlaceholderEdit* Field(const QString& name) const;
    QPushButton* SubmitButton() const { return FSubmit; }
    QString CheckValues() const;
    core::TRecoveryRequest Request() const;
    void Submit();

private:
    QList<std::pair<QString, TPlaceholderEdit*>> FFields;
    QPushButton* FSubmit;
};

class TfmUserInfoSimple : public TAccountDialog {
    Q_OBJECT
public:
    TfmUserInfoSimple(const QString& buttonCaption, QWidget* parent = nullptr);
    TPlaceholderEdit* Field(const QString& name) const;
    QPushButton* SubmitButton() const { return FSubmit; }
    QString CheckValues() const;
    void Submit();

private:
    QList<std::pair<QString, TPlaceholderEdit*>> FFields;
    QPushButton* FSubmit;
};

class TfmMessage : public TAccountDialog {
    Q_OBJECT
public:
    TfmMessage(const QString& caption, const QString& text, const QString& link, QWidget* parent = nullptr);
    QLabel* Description() const { return FDescription; }
    QLabel* Link() const { return FLink; }
    QPushButton* CloseDialogButton() const { return FCloseButton; }

private:
    void FitHeight();
    QLabel* FDescription;
    QLabel* FLink;
    QPushButton* FCloseButton;
};

// The module-level openers.
void ShowAuthForm(bool autoSubmit);
void CloseAuthForm();
void ShowRegistrationForm();
void ShowRecoveryPasswordForm();
bool ShowUserInfoSimpleForm(const QString& buttonCaption, QString& name, QString& email, QString& phone);
bool ShowMessageForm(QWidget* owner, const QString& caption, const QString& text, const QString& link);

// The open instances (null when closed), for the callers that must reach them.
TfmAuth* fmAuth();
TfmMessage* fmMessage();

// Resource texts of the confirmations.
QString RegistrationAcceptedText();
QString RecoveryAcceptedText();

}  // namespace vela::ui
