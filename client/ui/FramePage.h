// TFrame_Page: the page-switching shell shared by the chat, services, news and statistics frames —
// a denied page for visitors who are not signed in, a list page and a history page.
#pragma once

#include <QStackedWidget>

class QLabel;
class QToolButton;

namespace vela::ui {

enum TFramePage { fpDenied = 0, fpList = 1, fpHistory = 2 };

class TFrame_Page : public QStackedWidget {
    Q_OBJECT
public:
    explicit TFrame_Page(QWidget* parent = nullptr);

    // The caption of the list page (what the frame shows when it has content); none when empty.
    void SetCaption(const QString& caption);
    // The denied page's two links: "авторизуйтесь" and "зарегистрируйтесь".
    void BindDeniedActions(QAction* login, QAction* registration);

    void ShowPage(TFramePage page) { setCurrentIndex(page); }
    TFramePage Page() const { return static_cast<TFramePage>(currentIndex()); }

    // The list is reloaded the next time it is displayed.
    void NeedUpdate() { FNeedUpdate = true; }
    bool NeedsUpdate() const { return FNeedUpdate; }
    void UpdateStatus() {}

private:
    QLabel* FCaption;
    QToolButton* FLogin;
    QToolButton* FRegistration;
    bool FNeedUpdate = true;
};

}  // namespace vela::ui
