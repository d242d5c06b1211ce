// What the chat page's files share: their translation context, the small buttons and the name
// column's least width.
#pragma once

#include <QCoreApplication>
#include <QPushButton>

namespace vela::ui::chat {

// The texts of the chat page, in one translation context.
struct TChatTexts {
    Q_DECLARE_TR_FUNCTIONS(vela::ui::TFrame_Jabber)
};

// The name column of the message list is never narrower than this.
constexpr int kMinContactWidth = 110;

inline QPushButton* SmallButton(const QString& text, const char* style, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(style));
    button->setAccessibleName(text);
    button->setAutoDefault(false);
    return button;
}

}  // namespace vela::ui::chat
