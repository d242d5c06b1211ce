/*
 * A plain-text label draws its text cut to its width with a trailing ellipsis and, after each
 * resize, makes the whole text its callout hint when cut and clears the hint when it fits;
 * HintLabelsTooNarrow gives ordinary labels of a page the same hint from the same width test.
 */
#include "client/ui/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

#include "client/ui/CalloutHint.h"

namespace vela::ui {

TElidedLabel::TElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
}

bool TElidedLabel::Elided() const {
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

void TElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, int(alignment() | Qt::TextSingleLine), palette(), isEnabled(),
                          shown, foregroundRole());
}

void TElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    UpdateHint();
}

void TElidedLabel::UpdateHint() {
    SetAHint(this, Elided() ? text() : QString());
}

void HintLabelsTooNarrow(QWidget* page) {
    for (QLabel* label : page->findChildren<QLabel*>()) {
        // Word-wrapped labels break their text over lines instead of cutting it, so they are
        // skipped, as are labels hidden within the page.
        if (!label->isVisibleTo(page) || label->wordWrap()) continue;
        const bool narrow =
            label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width();
        SetAHint(label, narrow ? label->text() : QString());
    }
}

}  // namespace vela::ui
