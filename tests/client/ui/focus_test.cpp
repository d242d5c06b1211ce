// Keyboard and screen-reader use of the dialogs: the sign-in dialog opens in the login field and
// tabs through its controls in reading order; every control the keyboard reaches has a name a
// screen reader reads and draws differently while it has the focus.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "FakeClientPort.h"
#include "client/core/ConnectSettings.h"
#include "client/ui/AboutDialog.h"
#include "client/ui/AccountDialogs.h"
#include "client/ui/DiagnosticsWindow.h"
#include "client/ui/RemoteControlDialog.h"
#include "client/ui/SettingsDialog.h"
#include "client/ui/UpdateWindow.h"

namespace vela::ui {
namespace {

QString Name(const QWidget* w) {
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// Shows the window and makes it the active one, as the window manager would on opening it.
void Activate(QWidget* window) {
    window->show();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// The controls Tab visits, in order, starting from the one that has the focus.
std::vector<QWidget*> TabChain(QWidget* window) {
    std::vector<QWidget*> chain;
    QWidget* first = QApplication::focusWidget();
    for (QWidget* w = first; w != nullptr && chain.size() < 64;) {
        if (chain.empty() || chain.back() != w) chain.push_back(w);  // Tab also steps through a label's link
        QTest::keyClick(w, Qt::Key_Tab);
        w = QApplication::focusWidget();
        if (w == first || w == nullptr || w->window() != window) break;
    }
    return chain;
}

TEST(Focus, SignInOpensInTheLoginAndTabsInReadingOrder) {
    const core::TConnectSettings saved = core::ConnectSettings;
    core::ConnectSettings.FLogin = QStringLiteral("ivanov");
    TfmAuth auth(false);
    Activate(&auth);
    EXPECT_EQ(QApplication::focusWidget(), auth.Login());
    const std::vector<QWidget*> expected{auth.Login(),        auth.Password(),   auth.AutoLogin(),
                                         auth.SignInButton(), auth.ForgotLink(), auth.RegistrationButton(),
                                         auth.CloseButton()};
    EXPECT_EQ(TabChain(&auth), expected);
    core::ConnectSettings = saved;
}

struct Windows {
    Windows() {
        windows.push_back(std::make_unique<TfmAuth>(false));
        windows.push_back(std::make_unique<TfmRegistration>());
        windows.push_back(std::make_unique<TfmRecoveryPassword>());
        windows.push_back(std::make_unique<TfmUserInfoSimple>(QStringLiteral("Отправить")));
        windows.push_back(std::make_unique<TfmMessage>(QStringLiteral("Регистрация"), QStringLiteral("Текст"),
                                                       QStringLiteral("https://example.org/")));
        windows.push_back(std::make_unique<TfmSettings>(&client, TAudioDeviceNames{{"A"}, {"B"}}));
        windows.push_back(std::make_unique<TfmAbout>());
        windows.push_back(std::make_unique<TfmRemoteControl>(false, QStringLiteral("1234")));
        windows.push_back(std::make_unique<TfmRemoteControl>(true, QString()));
        windows.push_back(std::make_unique<TfmUpdate>(TUpdateEnvironment{}, false, nullptr));
        windows.push_back(std::make_unique<TfmDiagnostics>(TDiagnosticsEnvironment{}));
        for (auto& window : windows)
            window->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    test::FakeClientPort client;
    std::vector<std::unique_ptr<QWidget>> windows;
};

// What the keyboard reaches: visible, enabled controls that take the focus by Tab.
std::vector<QWidget*> Reachable(QWidget* window) {
    std::vector<QWidget*> controls;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            w->focusProxy() == nullptr)
            controls.push_back(w);
    return controls;
}

TEST(Focus, EveryReachableControlIsNamedAndShowsItsFocus) {
    Windows all;
    for (auto& window : all.windows) {
        Activate(window.get());
        const std::vector<QWidget*> controls = Reachable(window.get());
        EXPECT_FALSE(controls.empty()) << Name(window.get()).toStdString();
        for (QWidget* w : controls) {
            const std::string where = Name(window.get()).toStdString() + "/" + Name(w).toStdString();
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(accessible, nullptr) << where;
            EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
                << where << " named \"" << w->accessibleName().toStdString() << "\"";

            w->clearFocus();
            QApplication::processEvents();
            const QImage plain = w->grab().toImage();
            w->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            ASSERT_TRUE(w->hasFocus()) << where;
            const QImage focused = w->grab().toImage();
            EXPECT_NE(plain, focused) << where << " looks the same with and without the focus";
        }
        window->hide();
    }
}

}  // namespace
}  // namespace vela::ui
