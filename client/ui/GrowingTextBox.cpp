/*
 * A read-only, plain-text QTextEdit with no scroll bars fixes its own height to its document's
 * height at the viewport width plus 20 pixels, refitting whenever the text changes or the box is
 * resized.
 */
#include "client/ui/GrowingTextBox.h"

#include <QTextDocument>

#include <cmath>

namespace vela::ui {

TGrowingTextBox::TGrowingTextBox(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setAcceptRichText(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document(), &QTextDocument::contentsChanged, this, &TGrowingTextBox::Fit);
    Fit();
}

int TGrowingTextBox::FittingHeight() const {
    QTextDocument* text = document();
    text->setTextWidth(viewport()->width());
    return static_cast<int>(std::ceil(text->size().height())) + 20;
}

void TGrowingTextBox::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    Fit();
}

void TGrowingTextBox::Fit() {
    const int height = FittingHeight();
    // The height is set only when it differs, so an unchanged fit causes no further resize and no
    // further Fit.
    if (height != this->height()) setFixedHeight(height);
}

}  // namespace vela::ui
