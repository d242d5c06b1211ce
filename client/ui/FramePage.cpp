// Page shell of the information and chat frames.
#include "client/ui/FramePage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace vela::ui {

// The three pages are added in the order of TFramePage, so the enum values are also the stack
// indices: denied 0, list 1, history 2; ShowPage and Page() rely on this order.
TFrame_Page::TFrame_Page(QWidget* parent) : QStackedWidget(parent) {
    auto* denied = new QWidget(this);
    denied->setObjectName(QStringLiteral("pageDenied"));
    auto* deniedLayout = new QVBoxLayout(denied);
    auto* text = new QLabel(tr("Чтобы увидеть этот раздел,"), denied);
    text->setObjectName(QStringLiteral("lbDenied"));
    text->setAlignment(Qt::AlignCenter);
    auto* links = new QHBoxLayout();
    FLogin = new QToolButton(denied);
    FLogin->setObjectName(QStringLiteral("btnDeniedLogin"));
    // The tool buttons get no text here; BindDeniedActions gives them their actions, and they take
    // their texts and triggers from those.
    FLogin->setProperty("look", QStringLiteral("vela_Button_Link"));
    auto* orLabel = new QLabel(tr("или"), denied);
    FRegistration = new QToolButton(denied);
    FRegistration->setObjectName(QStringLiteral("btnDeniedRegistration"));
    FRegistration->setProperty("look", QStringLiteral("vela_Button_Link"));
    links->addStretch();
    links->addWidget(FLogin);
    links->addWidget(orLabel);
    links->addWidget(FRegistration);
    links->addStretch();
    deniedLayout->addStretch();
    deniedLayout->addWidget(text);
    deniedLayout->addLayout(links);
    deniedLayout->addStretch();
    addWidget(denied);

    auto* list = new QWidget(this);
    list->setObjectName(QStringLiteral("pageList"));
    auto* listLayout = new QVBoxLayout(list);
    FCaption = new QLabel(list);
    FCaption->setObjectName(QStringLiteral("lbCaption"));
    FCaption->setAlignment(Qt::AlignCenter);
    FCaption->hide();  // until a caption is set
    listLayout->addWidget(FCaption);
    addWidget(list);

    auto* history = new QWidget(this);
    history->setObjectName(QStringLiteral("pageHistory"));
    auto* historyLayout = new QVBoxLayout(history);
    auto* historyCaption = new QLabel(tr("История звонков и сообщений"), history);
    historyCaption->setObjectName(QStringLiteral("lbHistoryCaption"));
    historyCaption->setAlignment(Qt::AlignCenter);
    historyLayout->addWidget(historyCaption);
    addWidget(history);

    // A new shell starts on the denied page, whatever the sign-in state, until a caller switches
    // it.
    setCurrentIndex(fpDenied);
}

void TFrame_Page::SetCaption(const QString& caption) {
    FCaption->setText(caption);
    // An empty caption hides the label, so the list page keeps no blank line at its top.
    FCaption->setVisible(!caption.isEmpty());
}

// The actions are not owned here; each button follows its action's text, enabled state and trigger
// until another default action is set.
void TFrame_Page::BindDeniedActions(QAction* login, QAction* registration) {
    FLogin->setDefaultAction(login);
    FRegistration->setDefaultAction(registration);
}

}  // namespace vela::ui
