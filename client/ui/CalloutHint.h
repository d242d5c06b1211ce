// Callout hints: one process-wide panel that shows a control's hint text after a delay and hides
// it after a display time. The timer is replaceable so that tests can drive the clock.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QLabel;

namespace vela::ui {

// The one timer the hint service runs (a single-shot interval timer).
class IHintTimer {
public:
    virtual ~IHintTimer() = default;
    virtual void Start(int intervalMs) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
    // The service's handler, run on every expiry.
    std::function<void()> OnTimeout;
};

// The panel with an arrow at its top or bottom edge.
class TCalloutPanel : public QFrame {
    Q_OBJECT
public:
    explicit TCalloutPanel(QWidget* parent = nullptr);
    QLabel* Text() const { return FText; }
    void SetArrowAtBottom(bool bottom);
    bool ArrowAtBottom() const { return FArrowAtBottom; }

private:
    QLabel* FText;
    bool FArrowAtBottom = false;
};

inline constexpr int kHintTextMargin = 4;
inline constexpr int kHintMinLayoutWidth = 280;
inline constexpr int kHintMsPerCharacter = 45;

// Process-wide service: InitHintSetting at start, DoneHint at the end.
void InitHintSetting(std::unique_ptr<IHintTimer> timer = nullptr);
void DoneHint();
void SetHintSetting(int delayMs, int displayMs, bool autoLength, const QString& lookName);
void SetAHint(QWidget* control, const QString& text);
void HideHint();

// For tests and the windows: the panel (null before InitHintSetting) and the control it is for.
TCalloutPanel* HintPanel();
IHintTimer* HintTimer();

}  // namespace vela::ui
