// Where the customer's screen lies in the viewer's window: fitted to the window with its aspect kept,
// or pixel for pixel with a scrolled viewport; and which of the customer's pixels a point of the window
// stands for. No I/O here.
#pragma once

namespace vela::sharing {

enum class ViewMode { Fit, OneToOne };

struct ViewRect {
    int x = 0, y = 0, width = 0, height = 0;
};

class ViewGeometry {
public:
    ViewGeometry(int screenWidth, int screenHeight) : FScreenW(screenWidth), FScreenH(screenHeight) {}

    int ScreenWidth() const { return FScreenW; }
    int ScreenHeight() const { return FScreenH; }
    void SetWindow(int width, int height);
    void SetMode(ViewMode mode);
    ViewMode Mode() const { return FMode; }
    // Window pixels per customer pixel: below 1 when the window is smaller than the screen.
    double Scale() const;
    // The part of the window the picture covers (the rest stays black).
    ViewRect Picture() const;
    // The customer's pixel under a point of the window, held inside the customer's screen.
    void ToScreen(int windowX, int windowY, int& screenX, int& screenY) const;
    // Pixel for pixel: the customer's pixel shown at the window's top-left corner of the picture.
    int ScrollX() const { return FScrollX; }
    int ScrollY() const { return FScrollY; }
    // Pixel for pixel: a pointer within `margin` of an edge the picture extends past moves the view
    // by `step` toward it. True when the view moved.
    bool EdgeScroll(int windowX, int windowY, int margin, int step);
    // The window's first size: the screen, made smaller with its aspect kept to fit within maxW × maxH.
    static void InitialWindow(int screenW, int screenH, int maxW, int maxH, int& width, int& height);

private:
    void ClampScroll();

    int FScreenW, FScreenH;
    int FWindowW = 0, FWindowH = 0;
    ViewMode FMode = ViewMode::Fit;
    int FScrollX = 0, FScrollY = 0;
};

}  // namespace vela::sharing
