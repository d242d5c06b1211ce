// The callout hint service.
#include "client/ui/CalloutHint.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

#include "client/ui/Looks.h"

namespace vela::ui {

namespace {

const char kHintProperty[] = "velaHint";
const int kDefaultDelayMs = 800;
const int kDefaultDisplayMs = 2000;

// Adapts QTimer to IHintTimer; single-shot, so each Start fires OnTimeout once, and Start on a
// running timer restarts it.
class QtHintTimer final : public IHintTimer {
public:
    QtHintTimer() {
        FTimer.setSingleShot(true);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (OnTimeout) OnTimeout();
        });
    }
    void Start(int intervalMs) override { FTimer.start(intervalMs); }
    void Stop() override { FTimer.stop(); }
    bool IsActive() const override { return FTimer.isActive(); }

private:
    QTimer FTimer;
};

// Rounds up to the device-pixel grid. Example: value 10.2 at scale 1.5 gives ceil(15.3) = 16, and
// 16 / 1.5 = 10.667.
double CeilToScale(double value, double scale) {
    return std::ceil(value * scale) / scale;
}

// One panel serves every control. Enter places it and starts the delay; the first expiry shows it
// and starts the display time; the next expiry, or Leave, hides it. Panel visibility tells the two
// phases apart.
class THintService final : public QObject {
public:
    explicit THintService(std::unique_ptr<IHintTimer> timer) : FTimer(std::move(timer)) {
        FPanel = new TCalloutPanel();
        FPanel->hide();
        FDelay = kDefaultDelayMs;
        FDisplay = kDefaultDisplayMs;
        FTimer->OnTimeout = [this] { OnTimer(); };
    }
    // The panel's parent form may already have deleted it, in which case the QPointer gives null
    // and the delete does nothing.
    ~THintService() override { delete FPanel.data(); }

    void SetSettings(int delay, int display, bool autoLength, const QString& look) {
        FDelay = delay;
        FDisplay = display;
        FAutoLength = autoLength;
        FLook = look;
    }

    void Attach(QWidget* control) {
        // The property keeps a second SetAHint on the same control from installing the filter
        // twice.
        if (control->property("velaHintAttached").toBool()) return;
        control->setProperty("velaHintAttached", true);
        control->installEventFilter(this);
    }

    void Hide() {
        if (!FPanel) return;
        FPanel->hide();
        // Detaching takes the panel out of the form, so it is not drawn there or destroyed with
        // it; the next Enter reparents it.
        FPanel->setParent(nullptr);
    }

    TCalloutPanel* Panel() const { return FPanel; }
    IHintTimer* Timer() const { return FTimer.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (auto* control = qobject_cast<QWidget*>(watched)) {
            if (event->type() == QEvent::Enter) Enter(control);
            if (event->type() == QEvent::Leave) {
                // Leave hides the panel and cancels whichever phase is pending.
                Hide();
                FTimer->Stop();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Enter(QWidget* control) {
        const QString hint = control->property(kHintProperty).toString();
        if (hint.isEmpty() || !FPanel) return;
        try {
            SetLook(FPanel, FLook);
            QWidget* form = control->window();
            FPanel->setParent(form);
            QLabel* text = FPanel->Text();
            text->setText(hint);
            // The default spot is 2 pixels below the control's bottom-left, in form coordinates.
            QPoint at = control->mapTo(form, QPoint(0, control->height() + 2));

            const QFontMetricsF metrics(text->font());
            const double scale = form->devicePixelRatioF();
            // Wrapping is at least 280 - 8 = 272 pixels wide, so a 100-wide button still gets a
            // wide hint rather than a tall one.
            const int layoutWidth = std::max(control->width(), kHintMinLayoutWidth) - 2 * kHintTextMargin;
            const QRectF laid = metrics.boundingRect(QRectF(0, 0, layoutWidth, INT_MAX / 2),
                                                     Qt::TextWordWrap | Qt::AlignLeft, hint);
            const double fontSize =
                text->font().pointSizeF() > 0 ? text->font().pointSizeF() : text->font().pixelSize();
            const double measuredWidth =
                CeilToScale(laid.width() + 2 * laid.left() + fontSize / 3, scale) + 2 * kHintTextMargin;
            const double measuredHeight = CeilToScale(laid.height(), scale) + 2 * kHintTextMargin;
            const QSize panelSize(static_cast<int>(std::ceil(measuredWidth)) + 2 * kHintTextMargin,
                                  static_cast<int>(std::ceil(measuredHeight)) + 2 * kHintTextMargin);
            // A panel that would cross the form's right edge is shifted left to end 5 pixels short
            // of it.
            if (at.x() + panelSize.width() > form->width()) at.setX(form->width() - panelSize.width() - 5);
            const bool above = at.y() + panelSize.height() > form->height();
            // Above the control it ends 2 pixels over the control's top, so neither the control nor
            // its neighbours in the row are covered.
            if (above) at.setY(control->mapTo(form, QPoint(0, 0)).y() - panelSize.height() - 2);
            // The arrow follows the placement, so it points toward the control whether the panel
            // is above or below.
            FPanel->SetArrowAtBottom(above);
            FPanel->setGeometry(QRect(at, panelSize));
            // Kept for OnTimer, which lengthens the display time by the text length.
            FHintLength = static_cast<int>(hint.size());
            FTimer->Start(FDelay);
        } catch (...) {
            Hide();  // a hint that cannot be placed is not shown; the control keeps working
        }
    }

    void OnTimer() {
        FTimer->Stop();
        if (!FPanel) return;
        if (FPanel->isVisible()) {
            Hide();
            return;
        }
        // With no parent, Hide has already run since Enter, so nothing is shown.
        if (!FPanel->parentWidget()) return;
        FPanel->show();
        FPanel->raise();
        // Example: display 2000 with auto length and a 20-character hint gives 2000 + 45 * 20 =
        // 2900 ms.
        FTimer->Start(FDisplay + (FAutoLength ? kHintMsPerCharacter * FHintLength : 0));
    }

    QPointer<TCalloutPanel> FPanel;
    std::unique_ptr<IHintTimer> FTimer;
    int FDelay = 0;
    int FDisplay = 0;
    bool FAutoLength = false;
    QString FLook;
    int FHintLength = 0;
};

// Created by InitHintSetting and deleted by DoneHint; while it is null the public functions do
// nothing.
THintService* gHints = nullptr;

}  // namespace

TCalloutPanel::TCalloutPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("CalloutPanel"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FText = new QLabel(this);
    FText->setObjectName(QStringLiteral("CalloutText"));
    FText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    FText->setWordWrap(true);
    FText->setContentsMargins(kHintTextMargin, kHintTextMargin, kHintTextMargin, kHintTextMargin);
    // Enter measures with the label's font, so a change here also changes the panel size.
    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(13);
    FText->setFont(font);
    layout->addWidget(FText);
    resize(200, 35);
}

void TCalloutPanel::SetArrowAtBottom(bool bottom) {
    FArrowAtBottom = bottom;
    // The style sheet reads this property to draw the arrow on the matching edge.
    setProperty("arrow", bottom ? QStringLiteral("bottom") : QStringLiteral("top"));
}

void InitHintSetting(std::unique_ptr<IHintTimer> timer) {
    // A second call replaces the whole service, panel and timer included; a null timer means a
    // real QtHintTimer.
    DoneHint();
    gHints = new THintService(timer ? std::move(timer) : std::make_unique<QtHintTimer>());
}

void DoneHint() {
    delete gHints;
    gHints = nullptr;
}

void SetHintSetting(int delayMs, int displayMs, bool autoLength, const QString& lookName) {
    if (gHints) gHints->SetSettings(delayMs, displayMs, autoLength, lookName);
}

void SetAHint(QWidget* control, const QString& text) {
    if (!control) return;
    // The text is read again on every Enter, so a later SetAHint changes the hint without
    // attaching again.
    control->setProperty(kHintProperty, text);
    if (gHints) gHints->Attach(control);
}

void HideHint() {
    if (gHints) gHints->Hide();
}

TCalloutPanel* HintPanel() {
    return gHints ? gHints->Panel() : nullptr;
}
IHintTimer* HintTimer() {
    return gHints ? gHints->Timer() : nullptr;
}

}  // namespace vela::ui
