// The viewer's geometry: where the customer's screen lies in the window and which pixel the pointer
// stands for, fitted and pixel for pixel, and the edge scrolling of the latter.
#include <gtest/gtest.h>

#include "client/remote/sharing/ViewGeometry.h"

namespace vela::sharing {
namespace {

TEST(ViewGeometry, FitKeepsTheAspectAndCentresThePicture) {
    struct Case {
        int screenW, screenH, windowW, windowH;
        ViewRect picture;
    };
    const Case cases[] = {
        {1920, 1080, 960, 540, {0, 0, 960, 540}},     // half, exactly
        {1920, 1080, 960, 700, {0, 80, 960, 540}},    // taller window: bands above and below
        {1280, 1024, 1000, 400, {250, 0, 500, 400}},  // wider window: bands left and right
        {640, 480, 1280, 960, {0, 0, 1280, 960}},     // a small screen grows to the window
    };
    for (const Case& c : cases) {
        ViewGeometry g(c.screenW, c.screenH);
        g.SetWindow(c.windowW, c.windowH);
        const ViewRect p = g.Picture();
        EXPECT_EQ(std::tie(p.x, p.y, p.width, p.height),
                  std::tie(c.picture.x, c.picture.y, c.picture.width, c.picture.height))
            << c.screenW << "x" << c.screenH << " in " << c.windowW << "x" << c.windowH;
    }
}

TEST(ViewGeometry, ThePointerMapsToTheCustomersPixelInEveryMode) {
    struct Case {
        ViewMode mode;
        int windowX, windowY;  // in a 960 × 700 window over a 1920 × 1080 screen
        int scrollRight;       // pixel for pixel: turns of edge scrolling to the right first
        int screenX, screenY;
    };
    const Case cases[] = {
        {ViewMode::Fit, 0, 80, 0, 1, 1},           // the picture's corner (the centre of its pixel)
        {ViewMode::Fit, 480, 350, 0, 961, 541},    // the middle
        {ViewMode::Fit, 959, 619, 0, 1919, 1079},  // the last pixel
        {ViewMode::Fit, 10, 10, 0, 21, 0},         // in the band above: held on the screen
        {ViewMode::Fit, 10, 699, 0, 21, 1079},     // in the band below
        {ViewMode::OneToOne, 100, 200, 0, 100, 200},
        {ViewMode::OneToOne, 500, 350, 2, 532, 350},     // after two steps of 16 to the right
        {ViewMode::OneToOne, 959, 699, 100, 1919, 699},  // scrolled as far as it goes
    };
    for (const Case& c : cases) {
        ViewGeometry g(1920, 1080);
        g.SetWindow(960, 700);
        g.SetMode(c.mode);
        for (int i = 0; i < c.scrollRight; ++i)
            g.EdgeScroll(959, 350, 16, 16);
        int x = -1, y = -1;
        g.ToScreen(c.windowX, c.windowY, x, y);
        EXPECT_EQ(std::make_pair(x, y), std::make_pair(c.screenX, c.screenY))
            << (c.mode == ViewMode::Fit ? "fit " : "1:1 ") << c.windowX << "," << c.windowY;
    }
}

TEST(ViewGeometry, EdgeScrollingStaysWithinTheScreenAndOnlyPixelForPixel) {
    ViewGeometry g(1920, 1080);
    g.SetWindow(960, 700);
    EXPECT_FALSE(g.EdgeScroll(959, 699, 16, 16)) << "a fitted picture does not scroll";
    g.SetMode(ViewMode::OneToOne);
    EXPECT_FALSE(g.EdgeScroll(0, 0, 16, 16)) << "already at the top-left";
    EXPECT_TRUE(g.EdgeScroll(959, 699, 16, 16));
    EXPECT_EQ(std::make_pair(g.ScrollX(), g.ScrollY()), std::make_pair(16, 16));
    for (int i = 0; i < 200; ++i)
        g.EdgeScroll(959, 699, 16, 16);
    EXPECT_EQ(std::make_pair(g.ScrollX(), g.ScrollY()), std::make_pair(960, 380));
    g.SetWindow(1900, 1000);  // a larger window takes the view back
    EXPECT_EQ(std::make_pair(g.ScrollX(), g.ScrollY()), std::make_pair(20, 80));
    g.SetWindow(2000, 1200);  // larger than the screen: centred, nothing to scroll
    const ViewRect p = g.Picture();
    EXPECT_EQ(std::tie(p.x, p.y, p.width, p.height), std::make_tuple(40, 60, 1920, 1080));
    EXPECT_FALSE(g.EdgeScroll(1999, 1199, 16, 16));
}

TEST(ViewGeometry, TheFirstWindowFitsTheConsultantsScreen) {
    int w = 0, h = 0;
    ViewGeometry::InitialWindow(640, 480, 1843, 1036, w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(640, 480));
    ViewGeometry::InitialWindow(3840, 2160, 1843, 1036, w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1841, 1036));
}

}  // namespace
}  // namespace vela::sharing
