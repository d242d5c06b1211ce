// The remote-access code dialog on the off-screen platform: both sides' texts, the code handed back,
// cancel, and only one dialog at a time.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "client/ui/RemoteControlDialog.h"
#include "ui_TfmRemoteControl.h"

namespace vela::ui {
namespace {

// Runs `act` on the dialog once it is open (the dialogs are modal).
void WhenOpen(const std::function<void(TfmRemoteControl&)>& act) {
    QTimer::singleShot(0, [act] {
        TfmRemoteControl* dialog = TfmRemoteControl::Open();
        ASSERT_NE(dialog, nullptr);
        act(*dialog);
    });
}

TEST(RemoteControlDialog, CustomerSeesTheCodeAndConfirms) {
    WhenOpen([](TfmRemoteControl& d) {
        EXPECT_EQ(d.size(), QSize(360, 229));
        EXPECT_EQ(d.windowTitle(), "Удаленный доступ");
        EXPECT_EQ(d.Form()->lbCode->text(), "47 12 85");
        EXPECT_TRUE(d.Form()->edCode->isHidden());
        // The code is read out over the phone: in large digits, whatever the sheet gives other text.
        EXPECT_GE(d.Form()->lbCode->fontInfo().pixelSize(), 2 * d.Form()->lbText->fontInfo().pixelSize());
        EXPECT_LE(d.Form()->lbCode->sizeHint().width(), d.Form()->lbCode->width());
        EXPECT_EQ(
            d.Form()->lbText->text(),
            "Для предоставления удаленного доступа к Вашему компьютеру сообщите консультанту код доступа "
            "и нажмите \"Подтердить\".");
        QTest::mouseClick(d.Form()->btnConfirm, Qt::LeftButton);
    });
    EXPECT_TRUE(ShowRemoteControlForm("47 12 85"));
    EXPECT_EQ(TfmRemoteControl::Open(), nullptr);
}

TEST(RemoteControlDialog, OperatorTypesTheCodeOrCancels) {
    WhenOpen([](TfmRemoteControl& d) {
        EXPECT_TRUE(d.Form()->lbCode->isHidden());
        EXPECT_EQ(d.Form()->lbText->text(),
                  "Пользователь готов предоставить удаленный доступ к своему компьютеру. Для получения "
                  "удаленного доступа нажмите \"Подтвердить\"");
        QTest::keyClicks(d.Form()->edCode, "47 12 85");
        QTest::mouseClick(d.Form()->btnConfirm, Qt::LeftButton);
    });
    QString code = "stale";
    EXPECT_TRUE(ShowRemoteControlFormOnOperator(code));
    EXPECT_EQ(code, "47 12 85");

    WhenOpen([](TfmRemoteControl& d) {
        QTest::keyClicks(d.Form()->edCode, "11 22 33");
        QTest::mouseClick(d.Form()->btnCancel, Qt::LeftButton);
    });
    EXPECT_FALSE(ShowRemoteControlFormOnOperator(code));

    // Asked again after a wrong code: the notice says why, in place of the invitation.
    WhenOpen([](TfmRemoteControl& d) {
        EXPECT_EQ(d.Form()->lbText->text(), "Код доступа неверен.");
        EXPECT_TRUE(d.Form()->edCode->text().isEmpty());
        QTest::keyClicks(d.Form()->edCode, "47 12 86");
        QTest::mouseClick(d.Form()->btnConfirm, Qt::LeftButton);
    });
    EXPECT_TRUE(ShowRemoteControlFormOnOperator(code, nullptr, "Код доступа неверен."));
    EXPECT_EQ(code, "47 12 86");
}

TEST(RemoteControlDialog, ASecondRequestWhileOneIsOpenIsRefusedAtOnce) {
    bool second = true;
    QString code;
    WhenOpen([&](TfmRemoteControl& d) {
        second = ShowRemoteControlFormOnOperator(code);  // returns at once, nothing opened
        EXPECT_EQ(TfmRemoteControl::Open(), &d);
        d.reject();
    });
    EXPECT_FALSE(ShowRemoteControlForm("10 20 30"));
    EXPECT_FALSE(second);
}

}  // namespace
}  // namespace vela::ui
