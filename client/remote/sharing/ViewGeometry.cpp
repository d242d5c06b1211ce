// The viewer's geometry: fit and pixel-for-pixel placement, pointer mapping, edge scrolling.
#include "client/remote/sharing/ViewGeometry.h"

#include <algorithm>
#include <cmath>

namespace vela::sharing {

void ViewGeometry::SetWindow(int width, int height) {
    // Sizes below 1 become 1, so Scale and ToScreen never divide by zero. The scroll is re-clamped
    // because a bigger window leaves less to scroll.
    FWindowW = std::max(1, width);
    FWindowH = std::max(1, height);
    ClampScroll();
}

void ViewGeometry::SetMode(ViewMode mode) {
    FMode = mode;
    ClampScroll();
}

double ViewGeometry::Scale() const {
    if (FMode == ViewMode::OneToOne || FScreenW <= 0 || FScreenH <= 0 || FWindowW <= 0 || FWindowH <= 0)
        return 1.0;
    // The smaller ratio keeps the whole screen visible. For example, 1920×1080 in a 960×720 window
    // gives min(0.5, 0.667) = 0.5, and a window larger than the screen gives a scale above 1.
    return std::min(double(FWindowW) / FScreenW, double(FWindowH) / FScreenH);
}

ViewRect ViewGeometry::Picture() const {
    if (FMode == ViewMode::OneToOne) {
        // A screen smaller than the window sits in its middle; a larger one fills it.
        const int w = std::min(FScreenW, FWindowW), h = std::min(FScreenH, FWindowH);
        return {(FWindowW - w) / 2, (FWindowH - h) / 2, w, h};
    }
    const double scale = Scale();
    const int w = std::max(1, int(std::lround(FScreenW * scale)));
    const int h = std::max(1, int(std::lround(FScreenH * scale)));
    // Continuing the example: 960×540 at (0, 90), leaving black bars above and below.
    return {(FWindowW - w) / 2, (FWindowH - h) / 2, w, h};
}

void ViewGeometry::ToScreen(int windowX, int windowY, int& screenX, int& screenY) const {
    const ViewRect picture = Picture();
    if (FMode == ViewMode::OneToOne) {
        screenX = windowX - picture.x + FScrollX;
        screenY = windowY - picture.y + FScrollY;
    } else {
        // The centre of the window pixel, so that every customer pixel has window pixels of its own.
        screenX = int(std::floor((windowX - picture.x + 0.5) * FScreenW / picture.width));
        screenY = int(std::floor((windowY - picture.y + 0.5) * FScreenH / picture.height));
    }
    screenX = std::clamp(screenX, 0, std::max(0, FScreenW - 1));
    screenY = std::clamp(screenY, 0, std::max(0, FScreenH - 1));
}

bool ViewGeometry::EdgeScroll(int windowX, int windowY, int margin, int step) {
    // At an edge with nothing beyond it, the clamp undoes the step, so the result is false. In a
    // window narrower than twice the margin, both opposite edges fire in the same call.
    if (FMode != ViewMode::OneToOne) return false;
    const int oldX = FScrollX, oldY = FScrollY;
    if (windowX < margin) FScrollX -= step;
    if (windowX >= FWindowW - margin) FScrollX += step;
    if (windowY < margin) FScrollY -= step;
    if (windowY >= FWindowH - margin) FScrollY += step;
    ClampScroll();
    return FScrollX != oldX || FScrollY != oldY;
}

void ViewGeometry::ClampScroll() {
    // The largest scroll is screen minus window, or 0 when the screen fits, so a centred smaller
    // screen never scrolls.
    FScrollX = std::clamp(FScrollX, 0, std::max(0, FScreenW - FWindowW));
    FScrollY = std::clamp(FScrollY, 0, std::max(0, FScreenH - FWindowH));
}

void ViewGeometry::InitialWindow(int screenW, int screenH, int maxW, int maxH, int& width, int& height) {
    width = std::max(1, screenW);
    height = std::max(1, screenH);
    if (width <= maxW && height <= maxH) return;
    // For example, 2560×1440 within 1600×1000 gives min(0.625, 0.694) = 0.625, so the window is
    // 1600×900. Truncation rather than rounding keeps the size within the maximum.
    const double scale = std::min(double(maxW) / width, double(maxH) / height);
    width = std::max(1, int(width * scale));
    height = std::max(1, int(height * scale));
}

}  // namespace vela::sharing
