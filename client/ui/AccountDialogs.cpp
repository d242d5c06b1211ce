// The account dialogs.
#include "client/ui/AccountDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "client/core/ConnectSettings.h"
#include "client/ui/CoreMessageTexts.h"
#include "client/ui/PagesText.h"
#include "common/ProdMutex.h"

namespace vela::ui {

namespace {

// The hooks live in a function-local static, so they exist before any dialog uses them.
// SetAccountHooks replaces the whole set at once.
TAccountHooks& Hooks() {
    static TAccountHooks hooks;
    return hooks;
}

// Each QPointer becomes null when its dialog is destroyed. That is how the Show functions tell
// whether that dialog is already open, and how fmAuth and fmMessage return null once it is gone.
QPointer<TfmAuth> gAuth;
QPointer<TfmRegistration> gRegistration;
QPointer<TfmRecoveryPassword> gRecovery;
QPointer<TfmUserInfoSimple> gUserInfo;
QPointer<TfmMessage> gMessage;

// The texts of this file, in one translation context.
struct TAccountTexts {
    // The context string equals the one in every QT_TRANSLATE_NOOP of this file. TrAccount can
    // therefore find the translations of the texts kept in the tables.
    Q_DECLARE_TR_FUNCTIONS(vela::ui::TAccountDialog)
};

// A text kept untranslated in a table (marked there with QT_TRANSLATE_NOOP), translated when shown.
QString TrAccount(const char* text) {
    return TAccountTexts::tr(text);
}

QLabel* FieldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("vela_label_field"));
    return label;
}

// A label that reads as a link and runs `action` when clicked or activated from the keyboard.
QLabel* LinkLabel(const QString& text, QWidget* parent, std::function<void()> action) {
    // The text is escaped because it becomes rich text. The "#" href is never followed; activation
    // only runs the action.
    auto* label = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()), parent);
    label->setObjectName(QStringLiteral("vela_label_link"));
    label->setAccessibleName(text);
    label->setCursor(Qt::PointingHandCursor);
    // Keyboard link access together with StrongFocus lets Tab reach the link and the keyboard
    // activate it, so it works like a button.
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(label, &QLabel::linkActivated, label,
                     [action = std::move(action)](const QString&) { action(); });
    return label;
}

// The required fields of the request dialogs and their messages, in table order.
struct Checked {
    const char* field;
    const char* message;
};
// Table order decides the order in which the missing fields are reported.
constexpr Checked kChecked[] = {
    {"FIO", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Необходимо указать имя.")},
    {"EMail", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Необходимо указать электронную почту.")},
    {"PhoneNumber", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Необходимо указать телефон.")},
    {"Organisation", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Необходимо указать организацию.")},
};

// Each rule pairs the named field's current text with its translated message and hands the pairs
// to RequiredFieldsMessage. The result goes to SubmitIfValid, where an empty text lets the request
// be sent.
QString CheckFields(const QList<std::pair<QString, TPlaceholderEdit*>>& fields, bool withOrganisation) {
    std::vector<std::pair<QString, QString>> required;
    for (const Checked& c : kChecked) {
        // Organisation is checked only when withOrganisation is set (the registration dialog). A
        // rule whose field the dialog lacks matches nothing in the inner loop and is skipped.
        if (!withOrganisation && QLatin1String(c.field) == QLatin1String("Organisation")) continue;
        for (const auto& [name, edit] : fields)
            if (name == QLatin1String(c.field)) required.emplace_back(edit->text(), TrAccount(c.message));
    }
    return RequiredFieldsMessage(required);
}

// Returns nullptr when the dialog has no field of that record name.
TPlaceholderEdit* FindField(const QList<std::pair<QString, TPlaceholderEdit*>>& fields, const QString& name) {
    for (const auto& [key, edit] : fields)
        if (key == name) return edit;
    return nullptr;
}

struct FieldSpec {
    const char* name;   // the record's field
    const char* label;  // "" for none
    const char* placeholder;
    bool required;  // the placeholder carries "*"
};

// The rows more than one dialog asks for.
constexpr FieldSpec kNameField{"FIO", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Имя"),
                               QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Введите ФИО"), true};
constexpr FieldSpec kEMailField{
    "EMail", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Электронная почта"),
    QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Введите адрес электронной почты"), true};
constexpr FieldSpec kPhoneField{"PhoneNumber", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Телефон"),
                                QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Введите номер телефона"),
                                true};
constexpr FieldSpec kOrganisationField{
    "Organisation", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Организация"),
    QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Введите наименование организации"), true};
constexpr FieldSpec kCommentField{"Comment", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Комментарий"),
                                  QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Введите комментарий"),
                                  false};

// Returns a copy with the asterisk dropped. The recovery dialog shows Organisation this way, and
// CheckFields(false) does not check it either.
constexpr FieldSpec Optional(FieldSpec row) {
    row.required = false;
    return row;
}

// Adds the labelled fields to the layout; returns them by record name.
QList<std::pair<QString, TPlaceholderEdit*>> AddFields(QVBoxLayout* layout, QWidget* parent,
                                                       std::initializer_list<FieldSpec> rows) {
    QList<std::pair<QString, TPlaceholderEdit*>> fields;
    for (const FieldSpec& row : rows) {
        // The edit's object name is "Edit_" plus the record name, for example Edit_EMail. The
        // returned list keeps the rows in the order given.
        auto* edit = new TPlaceholderEdit(TrAccount(row.placeholder), row.required, parent);
        edit->setObjectName(QStringLiteral("Edit_") + QLatin1String(row.name));
        edit->setAccessibleName(TrAccount(row.label));
        // Only the PhoneNumber row gets the length limit.
        if (QLatin1String(row.name) == QLatin1String("PhoneNumber")) edit->SetMaxPhoneLength();
        layout->addWidget(FieldLabel(TrAccount(row.label), parent));
        layout->addWidget(edit);
        fields.append({QString::fromLatin1(row.name), edit});
    }
    return fields;
}

template <typename Dialog>
bool AlreadyOpen(const QPointer<Dialog>& instance) {
    return !instance.isNull();
}

}  // namespace

// Callers not given by the new set fall back to the built-in behaviour where the code tests them
// (ShowError, Registration). Otherwise nothing happens (SignIn, Requests).
void SetAccountHooks(TAccountHooks hooks) {
    Hooks() = std::move(hooks);
}

TAccountHooks& AccountHooks() {
    return Hooks();
}

// Null when no sign-in dialog exists.
TfmAuth* fmAuth() {
    return gAuth.data();
}

TfmMessage* fmMessage() {
    return gMessage.data();
}

// ---- placeholder edit

TPlaceholderEdit::TPlaceholderEdit(const QString& placeholder, bool required, QWidget* parent)
    : QLineEdit(parent), FPlaceholder(new QLabel(this)) {
    FPlaceholder->setObjectName(QStringLiteral("vela_label_placeholder"));
    FPlaceholder->setTextFormat(Qt::RichText);
    // A grey hint followed, for required fields, by a red asterisk.
    FPlaceholder->setText(
        QStringLiteral("<span style=\"color:#a6a6a6\">%1</span>%2")
            .arg(placeholder.toHtmlEscaped(),
                 required ? QStringLiteral("<span style=\"color:#ff0000\">*</span>") : QString()));
    // The label lies over the edit; letting mouse events through keeps clicks reaching the edit
    // beneath.
    FPlaceholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The accessible description carries the hint and the asterisk as plain text.
    setAccessibleDescription(placeholder + (required ? QStringLiteral(" *") : QString()));
    setMinimumHeight(24);
    connect(this, &QLineEdit::textChanged, this, &TPlaceholderEdit::UpdatePlaceholder);
    // Shows the hint for the empty edit. Later text changes keep it in step through textChanged.
    UpdatePlaceholder();
}

void TPlaceholderEdit::SetMaxPhoneLength() {
    // Text longer than kMaxPhoneLength is cut back. The setText inside emits textChanged again,
    // but the shortened text passes the check, so there is no second cut.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.size() > kMaxPhoneLength) setText(text.left(kMaxPhoneLength));
    });
}

void TPlaceholderEdit::UpdatePlaceholder() {
    FPlaceholder->setVisible(text().isEmpty());
}

void TPlaceholderEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    // Keeps the hint inset 6 pixels on each side across the edit's full height after every resize.
    FPlaceholder->setGeometry(6, 0, width() - 12, height());
}

// ---- shared look

TAccountDialog::TAccountDialog(const QString& title, QSize size, bool movable, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog), FMovable(movable) {
    setObjectName(QStringLiteral("vela_account_dialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    // The dialog is resized before centering because the centering below uses rect(), which must
    // already have the final size.
    resize(size);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    outer->setSpacing(0);
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("vela_dialog_header"));
    header->setFixedHeight(50);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(15, 0, 15, 0);
    FHeader = new QLabel(title, header);
    FHeader->setObjectName(QStringLiteral("vela_label_header"));
    FClose = new QPushButton(header);
    FClose->setObjectName(QStringLiteral("vela_button_close"));
    FClose->setFixedSize(12, 12);
    // The header is drawn by the dialog itself because the window is frameless. This button is its
    // only close control.
    FClose->setText(QStringLiteral("×"));
    FClose->setAccessibleName(TAccountTexts::tr("Закрыть"));
    FClose->setAutoDefault(false);
    connect(FClose, &QPushButton::clicked, this, &QDialog::reject);
    headerRow->addWidget(FHeader);
    headerRow->addStretch();
    headerRow->addWidget(FClose);
    outer->addWidget(header);
    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("vela_dialog_body"));
    FBody = new QVBoxLayout(body);
    FBody->setContentsMargins(15, 5, 15, 15);
    FBody->setSpacing(4);
    outer->addWidget(body, 1);
    // Centers on the primary screen's available area. Without a screen the dialog keeps the
    // position Qt gives it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TAccountDialog::mousePressEvent(QMouseEvent* event) {
    if (FMovable && event->button() == Qt::LeftButton) {
        FDragging = true;
        // Stores the cursor's offset from the frame's top-left corner. For example, pressing at
        // (300,200) on a frame at (250,180) stores (50,20); moving the cursor to (400,260) then
        // puts the frame at (350,240).
        FDragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(event);
}

void TAccountDialog::mouseMoveEvent(QMouseEvent* event) {
    if (FDragging) move(event->globalPosition().toPoint() - FDragOffset);
    QDialog::mouseMoveEvent(event);
}

void TAccountDialog::mouseReleaseEvent(QMouseEvent* event) {
    // Any button release ends a drag.
    FDragging = false;
    QDialog::mouseReleaseEvent(event);
}

void TAccountDialog::ReportError(const QString& problem) {
    const QString text = ShownCoreMessage(problem);  // a store error escaping the request
    // A ShowError hook takes the place of the message box.
    if (Hooks().ShowError) {
        Hooks().ShowError(this, text);
    } else {
        QMessageBox box(QMessageBox::Critical, windowTitle(), text, QMessageBox::Cancel, this);
        box.exec();
    }
    // The dialog comes back on top, above the main window the box may have been opened over.
    raise();
    activateWindow();
}

// Being the default button, it fires on Enter in any field. It is added at the end of the body, so
// callers add it after their fields.
QPushButton* TAccountDialog::AddSubmitButton(const QString& caption) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(QStringLiteral("Button_Submit"));
    button->setAccessibleName(caption);
    button->setDefault(true);
    FBody->addWidget(button, 0, Qt::AlignRight);
    return button;
}

void TAccountDialog::SubmitIfValid(const QString& problems, const std::function<void()>& send) {
    // Sending waits for the server with the events running: a second click meanwhile (a double click
    // on the button) must not send again from inside the first.
    if (FSubmitting) return;
    // Failed checks are shown and the dialog stays open with nothing sent.
    if (!problems.isEmpty()) {
        ReportError(problems);
        return;
    }
    // This guard clears FSubmitting on every exit: a normal return, the error returns below, or an
    // exception thrown by ReportError.
    struct TSubmitting {
        bool& flag;
        explicit TSubmitting(bool& f) : flag(f) { flag = true; }
        ~TSubmitting() { flag = false; }
    } submitting(FSubmitting);
    try {
        // An empty send, as in the contact-details dialog, only validates and accepts.
        if (send) send();
    } catch (const std::exception& e) {
        ReportError(QString::fromUtf8(e.what()));
        return;
    } catch (...) {
        ReportError(TAccountTexts::tr("Неизвестная ошибка"));
        return;
    }
    accept();
}

// ---- sign-in

TfmAuth::TfmAuth(bool autoSubmit, QWidget* parent)
    : TAccountDialog(TAccountTexts::tr("Авторизация"), {260, 278}, true, parent) {
    setObjectName(QStringLiteral("TfmAuth"));
    // Login and password carry no asterisk, and SignIn passes an empty problem text, so no field
    // is checked before signing in.
    FLogin = new TPlaceholderEdit(TAccountTexts::tr("Введите логин"), false, this);
    FLogin->setObjectName(QStringLiteral("Edit_Login"));
    FLogin->setAccessibleName(TAccountTexts::tr("Логин"));
    FPassword = new TPlaceholderEdit(TAccountTexts::tr("Введите пароль"), false, this);
    FPassword->setObjectName(QStringLiteral("Edit_Password"));
    FPassword->setAccessibleName(TAccountTexts::tr("Пароль"));
    FPassword->setEchoMode(QLineEdit::Password);
    FAutoLogin = new QCheckBox(TAccountTexts::tr("Автоматически авторизовываться при запуске"), this);
    FAutoLogin->setObjectName(QStringLiteral("CheckBox_AutoLogin"));
    FAutoLogin->setAccessibleName(FAutoLogin->text());
    FSignIn = new QPushButton(TAccountTexts::tr("Войти"), this);
    FSignIn->setObjectName(QStringLiteral("Button_Login"));
    FSignIn->setAccessibleName(FSignIn->text());
    FSignIn->setDefault(true);
    // The link opens the recovery dialog, which takes the sign-in dialog as its parent while that
    // is open.
    FForgot = LinkLabel(TAccountTexts::tr("Забыли пароль?"), this, [] { ShowRecoveryPasswordForm(); });
    FForgot->setObjectName(QStringLiteral("Label_Forgot"));
    FRegistration = new QPushButton(TAccountTexts::tr("Регистрация"), this);
    FRegistration->setObjectName(QStringLiteral("Button_Registration"));
    FRegistration->setAccessibleName(FRegistration->text());
    // With autoDefault off, Enter never triggers registration; the default stays with the sign-in
    // button.
    FRegistration->setAutoDefault(false);

    Body()->addWidget(FLogin);
    Body()->addWidget(FPassword);
    Body()->addWidget(FAutoLogin);
    Body()->addWidget(FSignIn);
    Body()->addWidget(FForgot, 0, Qt::AlignHCenter);
    Body()->addStretch();
    Body()->addWidget(FRegistration);
    setTabOrder(FLogin, FPassword);
    setTabOrder(FPassword, FAutoLogin);
    setTabOrder(FAutoLogin, FSignIn);
    setTabOrder(FSignIn, FForgot);
    setTabOrder(FForgot, FRegistration);
    setTabOrder(FRegistration, CloseButton());  // the header's close button last, not first

    // After signing out the login is gone from the settings; the user gets it back to sign in again.
    const auto& settings = vela::core::ConnectSettings;
    FLogin->setText(settings.FLogin.isEmpty() ? settings.LastLogin : settings.FLogin);
    FPassword->setText(vela::core::ConnectSettings.FPassword);
    FAutoLogin->setChecked(vela::core::ConnectSettings.AutoLogin);
    FLogin->UpdatePlaceholder();
    FPassword->UpdatePlaceholder();
    connect(FSignIn, &QPushButton::clicked, this, &TfmAuth::SignIn);
    // A Registration hook replaces the default. The default closes the sign-in dialog first, then
    // opens registration modally.
    connect(FRegistration, &QPushButton::clicked, this, [] {
        if (Hooks().Registration) {
            Hooks().Registration();
        } else {
            CloseAuthForm();
            ShowRegistrationForm();
        }
    });
    // Clicks sign-in half a second after construction, once exec's event loop runs. The timer is
    // bound to FSignIn, so it is dropped if the dialog is destroyed first.
    if (autoSubmit) QTimer::singleShot(500, FSignIn, &QPushButton::click);
    FLogin->setFocus();  // taken when the dialog shows
}

void TfmAuth::SignIn() {
    // The settings are written before the SignIn hook runs so it reads the entered values. They
    // stay written even when sign-in fails.
    vela::core::ConnectSettings.FLogin = FLogin->text();
    vela::core::ConnectSettings.FPassword = FPassword->text();
    vela::core::ConnectSettings.AutoLogin = FAutoLogin->isChecked();
    // A refused sign-in (wrong password, no connection) is told in a box over this dialog, which
    // stays open for the next attempt.
    SubmitIfValid(QString(), [] {
        if (Hooks().SignIn) Hooks().SignIn();
    });
}

void ShowAuthForm(bool autoSubmit) {
    // Only one sign-in dialog at a time: a second call returns without showing.
    if (AlreadyOpen(gAuth)) return;
    auto* dialog = new TfmAuth(autoSubmit);
    // Closing through accept or reject deletes the dialog, which nulls gAuth and lets a later call
    // open a new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    gAuth = dialog;
    // The mutex named kSessionStartedMutex is created each time a sign-in dialog is opened, before
    // it runs.
    vela::CreateProductMutex(QString::fromLatin1(vela::kSessionStartedMutex));
    dialog->exec();
}

void CloseAuthForm() {
    if (gAuth.isNull()) return;
    // Hidden first, then rejected, so the modal loop in ShowAuthForm returns Rejected.
    gAuth->hide();
    gAuth->reject();
}

// ---- product rows

TFrame_ProductItem::TFrame_ProductItem(core::TAccountRequests* requests, QWidget* parent)
    : QWidget(parent), FRequests(requests) {
    // The millisecond clock gives each row its own object name.
    setObjectName(QStringLiteral("Product_%1").arg(QDateTime::currentMSecsSinceEpoch()));
    setFixedHeight(35);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    FType = new QComboBox(this);
    FType->addItems(
        {TAccountTexts::tr("Программное обеспечение"), TAccountTexts::tr("Торговое оборудование")});
    // No type is chosen at first, so GetProdObjectType returns -1 until the user picks one.
    FType->setCurrentIndex(-1);
    FType->setAccessibleName(TAccountTexts::tr("Тип продукта"));
    FName = new QComboBox(this);
    FName->setEditable(true);
    FName->setAccessibleName(TAccountTexts::tr("Наименование"));
    FNumber = new QLineEdit(this);
    FNumber->setAccessibleName(TAccountTexts::tr("Рег. номер"));
    FDelete = new QPushButton(QStringLiteral("×"), this);
    FDelete->setObjectName(QStringLiteral("vela_button_delete"));
    FDelete->setAccessibleName(TAccountTexts::tr("Удалить продукт"));
    FDelete->setAutoDefault(false);
    FDelete->setFixedWidth(24);
    row->addWidget(FType, 2);
    row->addWidget(FName, 3);
    row->addWidget(FNumber, 2);
    row->addWidget(FDelete);
    // Picking a type reloads the name list for that type index from the requests, while the text
    // the user already typed is kept.
    connect(FType, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QString typed = FName->currentText();
        FName->clear();
        if (FRequests != nullptr && index >= 0) FName->addItems(FRequests->ProductNames(index));
        FName->setEditText(typed);
    });
    // deleteLater puts off destroying the row until its own button's click handler has returned.
    connect(FDelete, &QPushButton::clicked, this, [this] { deleteLater(); });
}

int TFrame_ProductItem::GetProdObjectType() const {
    return FType->currentIndex();
}

QString TFrame_ProductItem::GetProdName() const {
    return FName->currentText();
}

QString TFrame_ProductItem::GetProdSN() const {
    return FNumber->text();
}

// ---- registration

TfmRegistration::TfmRegistration(QWidget* parent)
    : TAccountDialog(TAccountTexts::tr("Регистрация"), {550, 757}, true, parent) {
    setObjectName(QStringLiteral("TfmRegistration"));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);  // Tab goes to the fields inside, not the area
    auto* content = new QWidget(scroll);
    auto* fields = new QVBoxLayout(content);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(3);
    FFields = AddFields(fields, content,
                        {kNameField,
                         kEMailField,
                         kPhoneField,
                         {"Position", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Должность"),
                          QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Введите должность"), false},
                         kOrganisationField,
                         {"INN", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "ИНН"),
                          QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Введите ИНН"), false},
                         {"KPP", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "КПП"),
                          QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Введите КПП"), false}});
    fields->addWidget(FieldLabel(TAccountTexts::tr("Добавление продукта"), content));
    auto* heads = new QHBoxLayout;
    heads->addWidget(FieldLabel(TAccountTexts::tr("Тип продукта"), content), 2);
    heads->addWidget(FieldLabel(TAccountTexts::tr("Наименование"), content), 3);
    heads->addWidget(FieldLabel(TAccountTexts::tr("Рег. номер"), content), 2);
    // The 24-pixel gap matches the delete button's width, so the 2:3:2 column heads line up with
    // the row fields.
    heads->addSpacing(24);
    fields->addLayout(heads);
    FProductRows = new QVBoxLayout;
    FProductRows->setSpacing(0);
    fields->addLayout(FProductRows);
    // The form starts with no product rows; each click of the link adds one.
    FAdd = LinkLabel(TAccountTexts::tr("Добавить еще"), content, [this] { AddProduct(); });
    FAdd->setObjectName(QStringLiteral("Label_AddProduct"));
    fields->addWidget(FAdd);
    // The second group is appended to FFields so Field, CheckFields and Request see every row.
    FFields += AddFields(
        fields, content,
        {{"City", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Город"),
          QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Введите наименование город"), true},
         {"Address", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Адрес"),
          QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Введите адрес"), false},
         {"ShoppingCenter", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Название торговой точки"),
          QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Введите наименование торговой точки"), false},
         {"RegistrationNumberOKRA", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Рег. номер ОКРА"),
          QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Введите рег. номер ОКРА"), false},
         kCommentField});
    fields->addStretch();
    scroll->setWidget(content);
    Body()->addWidget(scroll, 1);
    FSubmit = AddSubmitButton(TAccountTexts::tr("Зарегистрироваться"));
    connect(FSubmit, &QPushButton::clicked, this, &TfmRegistration::Submit);
}

TPlaceholderEdit* TfmRegistration::Field(const QString& name) const {
    return FindField(FFields, name);
}

TFrame_ProductItem* TfmRegistration::AddProduct() {
    // Rows get the Requests hook for their name lists; when it is null they simply offer no names.
    auto* item = new TFrame_ProductItem(Hooks().Requests, this);
    FProductRows->addWidget(item);
    return item;
}

QList<TFrame_ProductItem*> TfmRegistration::Products() const {
    QList<TFrame_ProductItem*> items;
    for (int i = 0; i < FProductRows->count(); ++i)
        if (auto* item = qobject_cast<TFrame_ProductItem*>(FProductRows->itemAt(i)->widget())) items << item;
    return items;
}

QString TfmRegistration::CheckValues() const {
    // Registration is the one dialog where Organisation is required.
    return CheckFields(FFields, true);
}

core::TRegistrationRequest TfmRegistration::Request() const {
    core::TRegistrationRequest r;
    // Every name read here is added by the constructor, so Field never returns null in this
    // method.
    auto text = [this](const char* name) { return Field(QString::fromLatin1(name))->text(); };
    r.FIO = text("FIO");
    r.EMail = text("EMail");
    r.PhoneNumber = text("PhoneNumber");
    r.Position = text("Position");
    r.Organisation = text("Organisation");
    r.INN = text("INN");
    r.KPP = text("KPP");
    r.City = text("City");
    r.Address = text("Address");
    r.ShoppingCenter = text("ShoppingCenter");
    r.RegistrationNumberOKRA = text("RegistrationNumberOKRA");
    r.Comment = text("Comment");
    for (const TFrame_ProductItem* item : Products())
        r.Products.push_back({item->GetProdObjectType(), item->GetProdName(), item->GetProdSN()});
    return r;
}

void TfmRegistration::Submit() {
    SubmitIfValid(CheckValues(), [this] {
        if (Hooks().Requests) Hooks().Requests->SendRegistration(Request());
    });
}

void ShowRegistrationForm() {
    if (AlreadyOpen(gRegistration)) return;
    try {
        // Product names are loaded before the dialog opens. If loading fails, the error is shown
        // and no dialog appears.
        if (Hooks().Requests) Hooks().Requests->LoadProducts();
    } catch (const std::exception& e) {
        const QString text = ShownCoreMessage(QString::fromUtf8(e.what()));
        if (Hooks().ShowError)
            Hooks().ShowError(nullptr, text);
        else
            QMessageBox::critical(nullptr, TAccountTexts::tr("Регистрация"), text);
        return;
    }
    auto* dialog = new TfmRegistration;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    gRegistration = dialog;
    // Accepted only when the send returned normally; then the confirmation message is shown.
    if (dialog->exec() == QDialog::Accepted)
        ShowMessageForm(nullptr, TAccountTexts::tr("Регистрация"), RegistrationAcceptedText(), QString());
}

// ---- password recovery

TfmRecoveryPassword::TfmRecoveryPassword(QWidget* parent)
    : TAccountDialog(TAccountTexts::tr("Восстановление пароля"), {550, 361}, true, parent) {
    setObjectName(QStringLiteral("TfmRecoveryPassword"));
    FFields = AddFields(Body(), this,
                        {kNameField,
                         kEMailField,
                         kPhoneField,
                         {"Login", QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Логин"),
                          QT_TRANSLATE_NOOP("vela::ui::TAccountDialog", "Введите логин"), false},
                         Optional(kOrganisationField),
                         kCommentField});
    Body()->addStretch();
    FSubmit = AddSubmitButton(TAccountTexts::tr("Отправить"));
    connect(FSubmit, &QPushButton::clicked, this, &TfmRecoveryPassword::Submit);
}

TPlaceholderEdit* TfmRecoveryPassword::Field(const QString& name) const {
    return FindField(FFields, name);
}

QString TfmRecoveryPassword::CheckValues() const {
    return CheckFields(FFields, false);
}

core::TRecoveryRequest TfmRecoveryPassword::Request() const {
    core::TRecoveryRequest r;
    r.FIO = Field(QStringLiteral("FIO"))->text();
    r.EMail = Field(QStringLiteral("EMail"))->text();
    r.PhoneNumber = Field(QStringLiteral("PhoneNumber"))->text();
    r.Login = Field(QStringLiteral("Login"))->text();
    r.Organisation = Field(QStringLiteral("Organisation"))->text();
    r.Comment = Field(QStringLiteral("Comment"))->text();
    return r;
}

void TfmRecoveryPassword::Submit() {
    SubmitIfValid(CheckValues(), [this] {
        if (Hooks().Requests) Hooks().Requests->SendRecovery(Request());
    });
}

void ShowRecoveryPasswordForm() {
    if (AlreadyOpen(gRecovery)) return;
    // The parent is the sign-in dialog when one is open, otherwise none.
    auto* dialog = new TfmRecoveryPassword(gAuth.data());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    gRecovery = dialog;
    // After a successful send, the recovery confirmation follows as a separate message dialog.
    if (dialog->exec() == QDialog::Accepted)
        ShowMessageForm(nullptr, TAccountTexts::tr("Восстановление пароля"), RecoveryAcceptedText(),
                        QString());
}

// ---- contact details

TfmUserInfoSimple::TfmUserInfoSimple(const QString& buttonCaption, QWidget* parent)
    : TAccountDialog(TAccountTexts::tr("Информация пользователя"), {550, 260}, true, parent) {
    setObjectName(QStringLiteral("TfmUserInfoSimple"));
    FFields = AddFields(Body(), this, {kNameField, kEMailField, kPhoneField});
    Body()->addStretch();
    FSubmit = AddSubmitButton(buttonCaption);
    connect(FSubmit, &QPushButton::clicked, this, &TfmUserInfoSimple::Submit);
}

TPlaceholderEdit* TfmUserInfoSimple::Field(const QString& name) const {
    return FindField(FFields, name);
}

QString TfmUserInfoSimple::CheckValues() const {
    return CheckFields(FFields, false);
}

void TfmUserInfoSimple::Submit() {
    // There is no send step: the dialog accepts as soon as FIO, EMail and PhoneNumber pass the
    // check.
    SubmitIfValid(CheckValues(), {});
}

bool ShowUserInfoSimpleForm(const QString& buttonCaption, QString& name, QString& email, QString& phone) {
    if (AlreadyOpen(gUserInfo)) return false;
    // The dialog lives on the stack; gUserInfo becomes null again when this function returns.
    TfmUserInfoSimple dialog(buttonCaption);
    gUserInfo = &dialog;
    if (dialog.exec() != QDialog::Accepted) return false;
    // The fields are read after exec but before the dialog is destroyed.
    name = dialog.Field(QStringLiteral("FIO"))->text();
    email = dialog.Field(QStringLiteral("EMail"))->text();
    phone = dialog.Field(QStringLiteral("PhoneNumber"))->text();
    return true;
}

// ---- message

TfmMessage::TfmMessage(const QString& caption, const QString& text, const QString& link, QWidget* parent)
    : TAccountDialog(caption, {440, 260 + 60}, false, parent) {
    setObjectName(QStringLiteral("TfmMessage"));
    FDescription = new QLabel(text, this);
    FDescription->setObjectName(QStringLiteral("Label_Description"));
    FDescription->setWordWrap(true);
    FDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The text is shown as plain text, so markup in a message is never rendered.
    FDescription->setTextFormat(Qt::PlainText);
    FDescription->setAccessibleName(text);
    FDescription->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    Body()->addWidget(FDescription);
    // QUrl::fromUserInput turns a bare address into an openable URL.
    FLink = LinkLabel(link, this, [link] { QDesktopServices::openUrl(QUrl::fromUserInput(link)); });
    FLink->setObjectName(QStringLiteral("Label_Link"));
    FLink->setVisible(!link.isEmpty());
    Body()->addWidget(FLink);
    Body()->addStretch();
    FCloseButton = new QPushButton(TAccountTexts::tr("Закрыть"), this);
    FCloseButton->setObjectName(QStringLiteral("Button_Close"));
    FCloseButton->setAccessibleName(FCloseButton->text());
    FCloseButton->setDefault(true);
    // Both the button and the header's close control reject; ShowMessageForm ignores the result.
    connect(FCloseButton, &QPushButton::clicked, this, &QDialog::reject);
    Body()->addWidget(FCloseButton, 0, Qt::AlignRight);
    FitHeight();
}

void TfmMessage::FitHeight() {
    // The description is 440 - margins wide; the window grows or shrinks by what the text needs
    // beyond the label's preset 130 pixels.
    const int width = 440 - 10 - 30;
    const int preset = 130;
    FDescription->ensurePolished();  // the style sheet's font decides how many lines the text takes
    const int needed = FDescription->heightForWidth(width);
    // The clamp keeps a negative height-for-width result from being used as the label's height.
    FDescription->setFixedHeight(std::max(needed, 0));
    // For example, needed 130 leaves the constructor's height of 320, while needed 200 gives 390.
    resize(440, 260 + needed - preset + 60);
}

bool ShowMessageForm(QWidget* owner, const QString& caption, const QString& text, const QString& link) {
    // Returns false without showing anything when a message is already open.
    if (AlreadyOpen(gMessage)) return false;
    TfmMessage dialog(caption, text, link, owner);
    gMessage = &dialog;
    dialog.exec();
    return true;
}

QString RegistrationAcceptedText() {
    return TAccountTexts::tr(
        "Ваша заявка на регистрацию принята.\r\nВ самое ближайшее время мы направим Вам всю информацию, "
        "необходимую для получения доступа к сервису \"Ко-Бревик:Вела\".\r\n\r\nПожалуйста, ожидайте "
        "поступления письма на указанный в заявке адрес электронной почты.\r\n\r\nЕсли при обработке "
        "Вашей заявки у наших менеджеров возникнут вопросы, они свяжутся с Вами по электронной почте или "
        "номеру телефона, указанному в заявке.\r\n\r\nСпасибо!");
}

QString RecoveryAcceptedText() {
    QString text = RegistrationAcceptedText();
    const qsizetype lineEnd = text.indexOf(QStringLiteral("\r\n"));
    // The registration text minus its first line is put after the recovery heading; mid keeps
    // everything from the first "\r\n" onward.
    return TAccountTexts::tr("Ваша заявка на востановление пароля принята.") + text.mid(lineEnd);
}

}  // namespace vela::ui
