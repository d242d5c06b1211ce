// The settings and about dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QUrlQuery>

#include "FakeClientPort.h"
#include "client/core/ConnectSettings.h"
#include "client/ui/AboutDialog.h"
#include "client/ui/SettingsDialog.h"
#include "ui_TfmAbout.h"
#include "ui_TfmSettings.h"

namespace vela::ui {
namespace {

// Collects a combo box's item texts in index order, so a test can compare the whole list at once.
// An empty box gives an empty list.
QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// DeviceEntries returns "нет" alone when there are no devices; otherwise it puts "по умолчанию"
// before the given names. DeviceEntryIndex returns the position of an exact, case-sensitive match.
// Names it does not find ("gone", "", and "b" against "B") all give 0, the first entry.
TEST(DeviceList, DefaultFirstThenTheSystemsDevicesOrNoneAlone) {
    EXPECT_EQ(DeviceEntries({}), QStringList({"нет"}));
    EXPECT_EQ(DeviceEntries({"Встроенный микрофон", "USB Headset"}),
              QStringList({"по умолчанию", "Встроенный микрофон", "USB Headset"}));
    const QStringList entries{"по умолчанию", "A", "B"};
    const std::pair<const char*, int> rows[] = {{"B", 2},    {"A", 1}, {"по умолчанию", 0},
                                                {"gone", 0}, {"", 0},  {"b", 0}};
    for (const auto& [saved, index] : rows)
        EXPECT_EQ(DeviceEntryIndex(entries, saved), index) << saved;
    // In a list that holds only "нет", any saved name falls back to index 0.
    EXPECT_EQ(DeviceEntryIndex({"нет"}, "USB Headset"), 0);
}

// SetUp copies the global ConnectSettings and TearDown restores it, so a test can change the
// global without affecting the next test. The client is a fake port whose calls list records what
// the dialog invoked.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { saved = core::ConnectSettings; }
    void TearDown() override { core::ConnectSettings = saved; }
    core::TConnectSettings saved;
    test::FakeClientPort client;
};

TEST_F(SettingsTest, OpensWithTheSavedChoicesAndSavesTheNewOnes) {
    core::ConnectSettings.AudioIn = "USB Headset";
    core::ConnectSettings.AudioOut = "Removed speakers";
    core::ConnectSettings.ToneVolume = 35;
    // The constructor takes the client and two lists, inputs first and outputs second, as the
    // cbAudioIn items show. The saved AudioOut "Removed speakers" is not among the outputs, so
    // cbAudioOut falls back to index 0, the default entry.
    TfmSettings dialog(&client, {{"Built-in", "USB Headset"}, {"HDMI", "Speakers"}});
    auto* f = dialog.Form();
    EXPECT_EQ(dialog.size(), QSize(462, 335));
    EXPECT_EQ(Items(f->cbAudioIn), QStringList({"по умолчанию", "Built-in", "USB Headset"}));
    EXPECT_EQ(f->cbAudioIn->currentText(), "USB Headset");
    EXPECT_EQ(f->cbAudioOut->currentText(), "по умолчанию");
    // The slider runs from 5 to 100. The label shows the value followed by "%", and it follows the
    // slider when the value changes (80 gives "80%").
    EXPECT_EQ(f->tbVolume->minimum(), 5);
    EXPECT_EQ(f->tbVolume->maximum(), 100);
    EXPECT_EQ(f->tbVolume->value(), 35);
    EXPECT_EQ(f->lbVolume->text(), "35%");

    f->tbVolume->setValue(80);
    EXPECT_EQ(f->lbVolume->text(), "80%");
    // The outputs are "по умолчанию", "HDMI" and "Speakers", so index 2 picks "Speakers", which is
    // checked after saving.
    f->cbAudioOut->setCurrentIndex(2);
    EXPECT_FALSE(f->cbAutoRun->isChecked());
    // Clicking at x=8 and half the height hits the check box's indicator rather than its caption.
    QTest::mouseClick(f->cbAutoRun, Qt::LeftButton, {}, QPoint(8, f->cbAutoRun->height() / 2));
    // Save accepts the dialog, writes the four settings to the global, and calls SaveSettings
    // exactly once on the client.
    QTest::mouseClick(f->btnSave, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(core::ConnectSettings.AudioIn, "USB Headset");
    EXPECT_EQ(core::ConnectSettings.AudioOut, "Speakers");
    EXPECT_EQ(core::ConnectSettings.ToneVolume, 80);
    EXPECT_TRUE(core::ConnectSettings.AutoRun);
    EXPECT_EQ(client.calls, QStringList({"SaveSettings"}));
}

// The fixed-size dialog is filled by its fields: no empty band above the buttons wider than the gap
// between two fields.
TEST_F(SettingsTest, FieldsFillTheDialogDownToTheButtons) {
    TfmSettings dialog(&client, {{"A"}, {"B"}});
    // The dialog is shown and events are processed so the layout has set its final geometry before
    // anything is measured.
    dialog.show();
    QApplication::processEvents();
    auto* f = dialog.Form();
    // Positions are mapped into dialog coordinates because the compared widgets may sit under
    // different parents.
    const auto top = [&](QWidget* w) { return w->mapTo(&dialog, QPoint(0, 0)).y(); };
    const auto bottom = [&](QWidget* w) { return top(w) + w->height(); };
    const int betweenFields = top(f->cbAudioOut) - bottom(f->cbAudioIn);
    const int aboveButtons = top(f->btnSave) - bottom(f->lbPasswordPlace);
    EXPECT_LE(aboveButtons, betweenFields);
    EXPECT_LE(bottom(f->btnSave), dialog.height());
    dialog.close();
}

// One line under the fields says where the password for automatic sign-in is kept, whole.
TEST_F(SettingsTest, SaysWhereThePasswordIsKept) {
    const std::pair<core::TPasswordPlace, const char*> rows[] = {
        {core::TPasswordPlace::SecretStore, "Пароль хранится в связке ключей"},
        {core::TPasswordPlace::SettingsFile, "Пароль в файле настроек (связка ключей недоступна)"},
        {core::TPasswordPlace::None, "Пароль не хранится"},
    };
    for (const auto& [place, text] : rows) {
        core::ConnectSettings.PasswordPlace = place;
        // A fresh dialog is built after each PasswordPlace is set, so each row checks the text
        // that value produces.
        TfmSettings dialog(&client, {{"A"}, {"B"}});
        dialog.show();
        QApplication::processEvents();
        const QLabel* line = dialog.Form()->lbPasswordPlace;
        EXPECT_EQ(line->text(), QString::fromUtf8(text));
        EXPECT_TRUE(line->isVisible());
        // Requiring a width of at least sizeHint means the text is not cut off. The next check
        // keeps the line's bottom at or above the Save button's top.
        EXPECT_GE(line->width(), line->sizeHint().width()) << text;
        EXPECT_LE(line->mapTo(&dialog, QPoint(0, line->height())).y(),
                  dialog.Form()->btnSave->mapTo(&dialog, QPoint(0, 0)).y());
        dialog.close();
    }
}

TEST_F(SettingsTest, WithoutDevicesNoneIsChosenAndSavedAsTheName) {
    TfmSettings dialog(&client, {});
    EXPECT_EQ(Items(dialog.Form()->cbAudioIn), QStringList({"нет"}));
    EXPECT_EQ(Items(dialog.Form()->cbAudioOut), QStringList({"нет"}));
    // With no devices, Save stores the literal "нет" as the device name, not an empty string.
    dialog.Form()->btnSave->click();
    EXPECT_EQ(core::ConnectSettings.AudioIn, "нет");
    EXPECT_EQ(core::ConnectSettings.AudioOut, "нет");
}

TEST_F(SettingsTest, CancelAndEscapeCloseWithoutSavingDiagnosticsOpensOverTheDialog) {
    core::ConnectSettings.ToneVolume = 50;
    {
        TfmSettings dialog(&client, {{"A"}, {"B"}});
        dialog.Form()->tbVolume->setValue(90);
        dialog.Form()->btnCancel->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    {
        TfmSettings dialog(&client, {{"A"}, {"B"}});
        // The dialog must be shown for the Escape key click to reach it.
        dialog.show();
        dialog.Form()->tbVolume->setValue(90);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());

        QWidget* over = nullptr;
        // DiagnosticsOpener returns a replaceable hook by reference. The test records the parent
        // it receives, then resets the hook to nullptr so no later call reaches a lambda that
        // captured a local.
        TfmSettings::DiagnosticsOpener() = [&over](QWidget* parent) { over = parent; };
        dialog.Form()->btnDiagnostics->click();
        EXPECT_EQ(over, &dialog);
        TfmSettings::DiagnosticsOpener() = nullptr;
    }
    // Neither Cancel nor Escape wrote the slider's 90, and neither dialog called the client.
    EXPECT_EQ(core::ConnectSettings.ToneVolume, 50);
    EXPECT_TRUE(client.calls.isEmpty());
}

TEST(About, ShowsProductVersionAndContactLinks) {
    TfmAbout dialog;
    auto* f = dialog.Form();
    EXPECT_EQ(dialog.size(), QSize(500, 375));
    EXPECT_EQ(f->lbProductName->text(), "Ко-Бревик:Вела");
    EXPECT_FALSE(f->lbVersion->text().isEmpty());
    // The version label shows ModuleVersion of an empty string, and that text must not be empty.
    EXPECT_EQ(f->lbVersion->text(), ModuleVersion(QString()));

    std::vector<QUrl> opened;
    // Replacing UrlOpener keeps real links from opening. The hook is reset to a no-op afterwards
    // because the captured vector goes out of scope.
    TfmAbout::UrlOpener() = [&opened](const QUrl& url) { opened.push_back(url); };
    emit f->lbSalesWeb->linkActivated("www.example.org");
    emit f->lbSupportEmail->linkActivated("help@example.org");
    TfmAbout::UrlOpener() = [](const QUrl&) {};
    ASSERT_EQ(opened.size(), 2U);
    EXPECT_EQ(opened[0].toString(), "http://www.example.org");
    EXPECT_EQ(opened[1].scheme(), "mailto");
    EXPECT_EQ(opened[1].path(), "help@example.org");
    const QUrlQuery query(opened[1]);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Ко-Бревик:Вела");
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded),
              QStringLiteral("Программа: %1; Версия программы: %2")
                  .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName(), f->lbVersion->text()));
}

// The mail link keeps an address or subject with "&" or "?" from spilling into other fields.
TEST(About, MailLinkEscapesItsFields) {
    // AboutMailUrl escapes each field, so the "&" and "?" in the subject decode back intact and
    // the query still holds only subject and body.
    const QUrl url = AboutMailUrl("a@b.c", "Вела & Co?", "prog", "1.0");
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Вела & Co?");
    EXPECT_EQ(query.queryItems().size(), 2);
}

TEST(About, AnyReleasedKeyClosesTabMovesOn) {
    TfmAbout dialog;
    dialog.show();
    // Tab only moves the focus; any other released key, here A, closes the dialog, and so does the
    // header close button.
    QTest::keyClick(&dialog, Qt::Key_Tab);
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_A);
    EXPECT_FALSE(dialog.isVisible());
    TfmAbout second;
    second.show();
    second.Form()->btnHeaderClose->click();
    EXPECT_FALSE(second.isVisible());
}

}  // namespace
}  // namespace vela::ui
