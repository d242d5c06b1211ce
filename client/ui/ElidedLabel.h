// TElidedLabel: a one-line label that ends its text with "…" when the text is wider than the label,
// and then gives the whole text as its callout hint (the hint is empty while the text fits).
#pragma once

#include <QLabel>

namespace vela::ui {

class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit TElidedLabel(const QString& text, QWidget* parent = nullptr);
    // True while the text is wider than the label.
    bool Elided() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateHint();
};

// Gives each label of the page whose text does not fit its width the whole text as its callout
// hint, and clears the hint of those whose text fits.
void HintLabelsTooNarrow(QWidget* page);

}  // namespace vela::ui
