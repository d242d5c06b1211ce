// TGrowingTextBox: a read-only text box as tall as its text (the text's height plus 20 pixels) at
// whatever width it is given, so a page that holds it scrolls instead of the box.
#pragma once

#include <QTextEdit>

namespace vela::ui {

class TGrowingTextBox : public QTextEdit {
    Q_OBJECT
public:
    explicit TGrowingTextBox(QWidget* parent = nullptr);
    // The height the text needs at the present width, plus the margin.
    int FittingHeight() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Fit();
};

}  // namespace vela::ui
