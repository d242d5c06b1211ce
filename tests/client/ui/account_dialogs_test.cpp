// The account dialogs on the off-screen platform: the check of each request dialog, the telephone
// limit, the placeholders, the sign-in's settings and auto-submit, product rows, the message dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "PageShots.h"
#include "client/core/ConnectSettings.h"
#include "client/ui/AccountDialogs.h"

namespace vela::ui {
namespace {

// A fake request sink that records every call it gets. ProductNames gives two names for type 0 and
// one for any other type, and the product-row test counts exactly these (2, then 1).
class RecordingRequests : public core::TAccountRequests {
public:
    // Counts calls only; no test here reads the count.
    void LoadProducts() override { ++loads; }
    QStringList ProductNames(int type) override {
        return type == 0 ? QStringList{"Вела:Касса", "Вела:Склад"} : QStringList{"Сканер ШК"};
    }
    // Each accepted submit appends one registration, so the vector's size is the number of
    // requests that got past the dialog's check.
    void SendRegistration(const core::TRegistrationRequest& r) override { registrations.push_back(r); }
    // Recovery submits land here in the same way, one entry per accepted request.
    void SendRecovery(const core::TRecoveryRequest& r) override { recoveries.push_back(r); }
    int loads = 0;
    std::vector<core::TRegistrationRequest> registrations;
    std::vector<core::TRecoveryRequest> recoveries;
};

// SetUp points the global account hooks at this fixture's recorder and counters. TearDown restores
// the connect settings and installs empty hooks, because the installed lambdas capture this
// fixture and must not outlive it.
class AccountDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sign-in tests write login, password and auto-login into the global settings, so a
        // copy is kept for TearDown to put back.
        saved = core::ConnectSettings;
        TAccountHooks hooks;
        hooks.Requests = &requests;
        // Stands in for the real sign-in: it only counts, so a test can check that one press led
        // to exactly one sign-in.
        hooks.SignIn = [this] { ++signIns; };
        // Collects the refusal texts instead of showing a box, so a test can compare the exact
        // message a failed check produced.
        hooks.ShowError = [this](QWidget*, const QString& text) { errors << text; };
        SetAccountHooks(hooks);
    }
    void TearDown() override {
        core::ConnectSettings = saved;
        // An empty hook set leaves no pointer to this fixture's members for any later test.
        SetAccountHooks({});
    }
    core::TConnectSettings saved;
    RecordingRequests requests;
    QStringList errors;
    int signIns = 0;
};

// Each request dialog checks only that its required fields are present. Missing-field lines are
// joined with CRLF and there is no separator after the last one.
TEST_F(AccountDialogsTest, EachRequestDialogListsItsEmptyRequiredFields) {
    TfmRegistration registration;
    TfmRecoveryPassword recovery;
    TfmUserInfoSimple info("Сохранить");
    // Registration needs name, e-mail, telephone and organisation, in that order.
    EXPECT_EQ(
        registration.CheckValues(),
        "Необходимо указать имя.\r\nНеобходимо указать электронную почту.\r\nНеобходимо указать телефон.\r\n"
        "Необходимо указать организацию.");
    // Recovery needs the same fields as registration, minus organisation.
    EXPECT_EQ(
        recovery.CheckValues(),
        "Необходимо указать имя.\r\nНеобходимо указать электронную почту.\r\nНеобходимо указать телефон.");
    // The contact-details dialog runs the same three checks as recovery.
    EXPECT_EQ(info.CheckValues(), recovery.CheckValues());

    // Blanks alone count as empty. An e-mail without "@" passes, because only presence is checked,
    // as the next expectation shows.
    registration.Field("FIO")->setText("   ");
    registration.Field("EMail")->setText("no-at-sign");
    registration.Field("Organisation")->setText("ООО Ромашка");
    EXPECT_EQ(registration.CheckValues(), "Необходимо указать имя.\r\nНеобходимо указать телефон.");
    // A failed check goes to the ShowError hook and sends no request.
    registration.SubmitButton()->click();
    EXPECT_EQ(errors, QStringList{"Необходимо указать имя.\r\nНеобходимо указать телефон."});
    EXPECT_TRUE(requests.registrations.empty());

    // The city carries the asterisk but is not checked.
    EXPECT_TRUE(registration.Field("City")->Placeholder()->text().contains("*"));
    // With name and telephone filled in, all four checks pass. One click then sends exactly one
    // request and accepts the dialog.
    registration.Field("FIO")->setText("Иванов Иван");
    registration.Field("PhoneNumber")->setText("+7 900 000-00-00");
    registration.SubmitButton()->click();
    ASSERT_EQ(requests.registrations.size(), 1u);
    EXPECT_EQ(registration.result(), QDialog::Accepted);
    // The city is sent empty even though its placeholder has a star. The e-mail is sent as typed,
    // and no product rows means an empty product list.
    EXPECT_EQ(requests.registrations[0].City, "");
    EXPECT_EQ(requests.registrations[0].EMail, "no-at-sign");
    EXPECT_TRUE(requests.registrations[0].Products.empty());
}

// The table covers every text field of the recovery dialog. Three of them are required and carry
// the red star; three are optional.
TEST_F(AccountDialogsTest, PlaceholdersShowWhileEmptyAndRequiredOnesEndInARedStar) {
    TfmRecoveryPassword recovery;
    struct Row {
        const char* field;
        const char* placeholder;
        bool star;
    } rows[] = {{"FIO", "Введите ФИО", true},
                {"EMail", "Введите адрес электронной почты", true},
                {"PhoneNumber", "Введите номер телефона", true},
                {"Login", "Введите логин", false},
                {"Organisation", "Введите наименование организации", false},
                {"Comment", "Введите комментарий", false}};
    for (const Row& row : rows) {
        TPlaceholderEdit* edit = recovery.Field(row.field);
        ASSERT_NE(edit, nullptr) << row.field;
        EXPECT_TRUE(edit->Placeholder()->text().contains(row.placeholder)) << row.field;
        // The star is detected by its red font markup in the placeholder's rich text, so optional
        // fields must not contain that markup.
        EXPECT_EQ(edit->Placeholder()->text().contains("#ff0000\">*"), row.star) << row.field;
        EXPECT_FALSE(edit->Placeholder()->isHidden()) << row.field;
        // One typed character hides the placeholder, and Backspace back to empty shows it again.
        // Visibility therefore follows the text, not focus.
        QTest::keyClick(edit, Qt::Key_A);
        EXPECT_TRUE(edit->Placeholder()->isHidden()) << row.field;
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_FALSE(edit->Placeholder()->isHidden()) << row.field;
        // Every field needs an accessible name, because screen readers cannot see the placeholder
        // label.
        EXPECT_FALSE(edit->accessibleName().isEmpty()) << row.field;
    }
}

// The telephone field holds at most 50 characters. With 49 ones typed, "234" adds only "2".
TEST_F(AccountDialogsTest, TelephoneIsCutToFiftyCharactersTypedOrPasted) {
    TfmUserInfoSimple info("Отправить");
    TPlaceholderEdit* phone = info.Field("PhoneNumber");
    phone->setText(QString(49, '1'));
    QTest::keyClicks(phone, "234");
    EXPECT_EQ(phone->text(), QString(49, '1') + "2");
    // setText with 80 characters is also cut to 50, so the limit holds for set and pasted text,
    // not only for keystrokes.
    phone->setText(QString(80, '7'));
    EXPECT_EQ(phone->text().size(), 50);
    TfmRegistration registration;
    // The registration dialog's telephone field keeps the same limit.
    registration.Field("PhoneNumber")->setText(QString(60, '5'));
    EXPECT_EQ(registration.Field("PhoneNumber")->text().size(), 50);
}

// The dialog fills its fields from the global settings. Submitting writes the fields back,
// including empty ones, and then calls the sign-in hook once.
TEST_F(AccountDialogsTest, SignInSavesWhatWasTypedAndSignsIn) {
    core::ConnectSettings.FLogin = "old";
    core::ConnectSettings.FPassword = "oldpass";
    core::ConnectSettings.AutoLogin = false;
    TfmAuth auth(false);
    // The sign-in window has a fixed size of 260×278.
    EXPECT_EQ(auth.size(), QSize(260, 278));
    EXPECT_EQ(auth.Login()->text(), "old");
    // A prefilled login hides its placeholder from the start.
    EXPECT_TRUE(auth.Login()->Placeholder()->isHidden());
    EXPECT_EQ(auth.Password()->echoMode(), QLineEdit::Password);
    auth.Login()->setText("");
    auth.Password()->setText("");
    auth.AutoLogin()->setChecked(true);
    auth.show();
    auth.Password()->setFocus();
    // Return in the password field presses the default button, so no click is needed.
    QTest::keyClick(auth.Password(), Qt::Key_Return);  // Enter presses "Войти"
    EXPECT_EQ(signIns, 1);
    // Cleared fields overwrite the saved login and password with empty strings, so the old values
    // are not kept.
    EXPECT_EQ(core::ConnectSettings.FLogin, "");
    EXPECT_EQ(core::ConnectSettings.FPassword, "");
    EXPECT_TRUE(core::ConnectSettings.AutoLogin);
    EXPECT_EQ(auth.result(), QDialog::Accepted);
}

// The sign-in waits for the server with the events running; a second click on "Войти" meanwhile (the
// second half of a double click) does not start a sign-in inside the first.
TEST_F(AccountDialogsTest, AClickWhileSigningInDoesNotSignInAgain) {
    core::ConnectSettings.FLogin = "ivanov";
    TfmAuth auth(false);
    auth.show();
    TAccountHooks hooks;
    hooks.Requests = &requests;
    hooks.ShowError = [this](QWidget*, const QString& text) { errors << text; };
    // The replacement hook clicks "Войти" again while the first sign-in is still inside the hook.
    // The dialog must ignore that nested click: one sign-in, no error, and the dialog still ends
    // up accepted.
    hooks.SignIn = [&] {
        ++signIns;
        if (signIns == 1) QTest::mouseClick(auth.SignInButton(), Qt::LeftButton);
    };
    SetAccountHooks(hooks);
    // The hooks were replaced after the dialog was built, so this click uses the re-entrant hook.
    QTest::mouseClick(auth.SignInButton(), Qt::LeftButton);
    EXPECT_EQ(signIns, 1);
    EXPECT_EQ(auth.result(), QDialog::Accepted);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(" | ").toStdString();
}

// TfmAuth(true) starts a timer that presses "Войти" by itself. Nothing happens until the event
// loop runs, which is why signIns is still 0 before the wait.
TEST_F(AccountDialogsTest, AutoSubmitPressesSignInAfterHalfASecond) {
    core::ConnectSettings.FLogin = "ivanov";
    TfmAuth auth(true);
    QSignalSpy accepted(&auth, &QDialog::accepted);
    EXPECT_EQ(signIns, 0);
    // The spy's wait runs the event loop; the timer fires within it and accepts the dialog.
    EXPECT_TRUE(accepted.wait(10000));
    EXPECT_EQ(signIns, 1);
}

// Each product row picks a type and fills its name list from ProductNames(type). Every row is
// sent, chosen or not.
TEST_F(AccountDialogsTest, ProductRowsOfferKnownNamesAndSendTheirType) {
    TfmRegistration registration;
    TFrame_ProductItem* first = registration.AddProduct();
    TFrame_ProductItem* second = registration.AddProduct();
    EXPECT_TRUE(first->objectName().startsWith("Product_"));
    // A new row has type -1 until a type is picked.
    EXPECT_EQ(first->GetProdObjectType(), -1);
    EXPECT_EQ(first->TypeBox()->itemText(0), "Программное обеспечение");
    EXPECT_EQ(first->TypeBox()->itemText(1), "Торговое оборудование");
    // Choosing type 0 loads the fake's two names; switching to type 1 replaces them with its
    // single name.
    first->TypeBox()->setCurrentIndex(0);
    EXPECT_EQ(first->NameBox()->count(), 2);
    EXPECT_EQ(first->NameBox()->itemText(1), "Вела:Склад");
    first->TypeBox()->setCurrentIndex(1);
    EXPECT_EQ(first->NameBox()->count(), 1);
    first->NameBox()->setEditText("Сканер ШК");
    first->NumberEdit()->setText("SN-1");
    TFrame_ProductItem* third = registration.AddProduct();
    // The delete button schedules the row's removal. Pending deferred deletes are flushed next so
    // the row is gone before Products() is counted.
    third->DeleteButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(registration.Products().size(), 2);
    for (const char* f : {"FIO", "EMail", "PhoneNumber", "Organisation"})
        registration.Field(f)->setText("x");
    registration.SubmitButton()->click();
    ASSERT_EQ(requests.registrations.size(), 1u);
    const auto& products = requests.registrations[0].Products;
    ASSERT_EQ(products.size(), 2u);
    // Rows go out in the order they were added. The edited first row carries type 1, its typed
    // name and serial.
    EXPECT_EQ(products[0].ObjectType, 1);
    EXPECT_EQ(products[0].Name, "Сканер ШК");
    EXPECT_EQ(products[0].RegNumber, "SN-1");
    // The untouched second row is still sent, with type -1 and an empty name.
    EXPECT_EQ(products[1].ObjectType, -1);
    EXPECT_EQ(products[1].Name, "");
    (void)second;
}

// A message dialog hides its link when the URL is empty, and grows taller for longer text.
TEST_F(AccountDialogsTest, MessageFitsItsTextShowsTheLinkOnlyWhenGivenAndOpensOnce) {
    TfmMessage shortOne("Регистрация", "Готово.", "");
    TfmMessage longOne("Регистрация", RegistrationAcceptedText(), "https://example.org/update");
    EXPECT_TRUE(shortOne.Link()->isHidden());
    EXPECT_FALSE(longOne.Link()->isHidden());
    EXPECT_GT(longOne.height(), shortOne.height());
    EXPECT_EQ(longOne.CloseDialogButton()->text(), "Закрыть");

    // The single-shot runs inside the first message's modal loop. A second ShowMessageForm there
    // returns false while one is open; the callback then closes the open one so the outer call can
    // return true.
    bool second = true;
    QTimer::singleShot(0, [&] {
        second = ShowMessageForm(nullptr, "B", "b", "");
        if (fmMessage()) fmMessage()->CloseDialogButton()->click();
    });
    EXPECT_TRUE(ShowMessageForm(nullptr, "A", "a", ""));
    EXPECT_FALSE(second);
    // The start of the recovery text is pinned exactly as the code returns it.
    EXPECT_TRUE(RecoveryAcceptedText().startsWith("Ваша заявка на востановление пароля принята.\r\nВ самое"));
}

// ShowUserInfoSimpleForm runs modally, so the dialog is driven from a single-shot that fires
// inside its loop.
TEST_F(AccountDialogsTest, ContactDetailsReturnWhatWasTypedAfterTheCheck) {
    QString name, email, phone;
    QTimer::singleShot(0, [this] {
        auto* dialog = qobject_cast<TfmUserInfoSimple*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The empty form is refused: one error text, and the dialog stays open.
        dialog->SubmitButton()->click();  // empty: refused, stays open
        EXPECT_EQ(errors.size(), 1);
        dialog->Field("FIO")->setText("Иванов");
        dialog->Field("EMail")->setText("i@example.org");
        dialog->Field("PhoneNumber")->setText("123");
        dialog->SubmitButton()->click();
    });
    // Returns true once the check passes, and copies the three typed values into the
    // out-parameters.
    EXPECT_TRUE(ShowUserInfoSimpleForm("Отправить отчет", name, email, phone));
    EXPECT_EQ(name, "Иванов");
    EXPECT_EQ(email, "i@example.org");
    EXPECT_EQ(phone, "123");
}

// Shows each dialog, saves its picture and checks that every focusable control has an accessible
// name.
TEST_F(AccountDialogsTest, ScreenshotsOfEachDialog) {
    core::ConnectSettings.FLogin = "";
    TfmAuth auth(false);
    TfmRegistration registration;
    registration.AddProduct();
    TfmRecoveryPassword recovery;
    TfmUserInfoSimple info("Сохранить");
    TfmMessage message("Регистрация", RegistrationAcceptedText(), "");
    const std::pair<QWidget*, const char*> shots[] = {{&auth, "dialog_auth"},
                                                      {&registration, "dialog_registration"},
                                                      {&recovery, "dialog_recovery"},
                                                      {&info, "dialog_userinfo"},
                                                      {&message, "dialog_message"}};
    for (const auto& [dialog, name] : shots) {
        dialog->show();
        // Processing events lays the dialog out before it is grabbed.
        QApplication::processEvents();
        EXPECT_FALSE(test::SaveShot(dialog, name).isEmpty());
        // Every focusable control has a name for assistive technology.
        for (QWidget* child : dialog->findChildren<QWidget*>()) {
            // A child passes if it cannot take Tab focus or is hidden within the dialog. Scroll
            // areas and scroll bars also pass, as do a combo box's own children, for which the
            // combo box itself speaks. Any other child must have a non-empty accessible name.
            const bool named = !(child->focusPolicy() & Qt::TabFocus) || !child->isVisibleTo(dialog) ||
                               child->inherits("QAbstractScrollArea") || child->inherits("QScrollBar") ||
                               qobject_cast<QComboBox*>(child->parentWidget()) != nullptr ||
                               !child->accessibleName().isEmpty();
            EXPECT_TRUE(named) << name << " " << child->metaObject()->className();
        }
    }
}

}  // namespace
}  // namespace vela::ui
