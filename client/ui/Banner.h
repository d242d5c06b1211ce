// TfmBanner: the small always-on-top window in the bottom-right corner that stands in for the
// hidden main window — account row, lamps, one-click call, the current call and the latest event.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <memory>

#include "client/ui/BaseForm.h"
#include "client/ui/ViewMode.h"

namespace Ui {
class TfmBanner;
}

namespace vela::core {
class TClientPort;
}

namespace vela::ui {

// What the banner needs of the window that owns it: its view and its actions.
class IBannerOwner {
public:
    virtual ~IBannerOwner() = default;
    virtual void SetViewMode(TViewMode value) = 0;
    virtual QAction* Action(const char* name) const = 0;
};

inline constexpr int kBannerWidth = 430;
inline constexpr int kBannerHeight = 280;

// The duration label's text: "NN:ss" up to one hour, "h:NN:ss" beyond.
QString FormatCallDuration(qint64 elapsedMs);

class TfmBanner : public TBaseForm {
    Q_OBJECT
public:
    TfmBanner(QWidget* ownerWindow, IBannerOwner* owner, core::TClientPort* client);
    ~TfmBanner() override;

    void UpdateStatus(core::TClientPort* client);
    void SetBannerViewMode(TBannerViewMode mode);
    TBannerViewMode BannerViewMode() const { return FBannerViewMode; }
    void SetMessage(const QString& text);
    Ui::TfmBanner* Form() const { return ui.get(); }
    // Runs the call-duration tick now (the timer does it every second).
    void TickDuration();
    bool DurationTimerActive() const { return FDurationTimer.isActive(); }
    bool FirstFrameDrawn() const { return FFirstFrameDrawn; }

signals:
    void FirstFrame();  // the banner has been drawn once

protected:
    void BackgroundDoubleClicked() override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OpenMain(TViewMode mode);
    void ApplyBodyVisibility();

    std::unique_ptr<Ui::TfmBanner> ui;
    IBannerOwner* FOwner;
    QPointer<core::TClientPort> FClient;
    TBannerViewMode FBannerViewMode = bvm_None;
    QTimer FDurationTimer;
    bool FHasPhoto = false;
    bool FFirstFrameDrawn = false;
};

// The one banner of the process.
bool BannerIsShow();
void BannerShow(QWidget* ownerWindow, IBannerOwner* owner, core::TClientPort* client);
void BannerHide();
void BannerUpdateStatus(core::TClientPort* client);
void BannerSetMessage(const QString& text);
void BannerSetViewMode(TBannerViewMode mode);
TfmBanner* CurrentBanner();

}  // namespace vela::ui
