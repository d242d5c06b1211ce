// An Xvfb screen for the screen-sharing tests, with a little Xlib to draw on it, find windows, read
// pixels and play input.
#pragma once

// Before Xlib's macros.
#include "support/XDesktop.h"

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>

namespace vela::test {

class VirtualScreen {
public:
    VirtualScreen() = default;
    ~VirtualScreen();
    // Starts Xvfb at width × height × 24 on a free display and connects to it.
    bool Start(int width, int height, std::string* why);
    // Connects to a display that is already running (started by someone else); false if it cannot.
    bool Attach(const std::string& display);
    const std::string& Name() const { return FAttached.empty() ? FXvfb.Display() : FAttached; }
    ::Display* X() const { return FDisplay; }

    // A borderless window at (0,0) covering width × height, in four coloured quadrants
    // (red, green / blue, white), that listens for button presses.
    Window DrawQuadrants(int width, int height);
    // Paints a rectangle of the window in one colour (0xRRGGBB).
    void Fill(Window window, int x, int y, int width, int height, unsigned long colour);
    // The top-level window whose class name is className, waiting up to the time-out.
    std::optional<Window> WaitForWindowClass(const std::string& className, std::chrono::milliseconds timeout);
    // The pixel at (x, y) of the window as 0xRRGGBB.
    unsigned long Pixel(Window window, int x, int y);
    // A real click (XTest) at the window's (x, y).
    void Click(Window window, int x, int y);
    // Moves the pointer to (x, y) of the window.
    void MovePointer(Window window, int x, int y);
    // Presses and releases the key (a keysym) with the pointer over the window, which has the focus.
    void PressKey(Window window, unsigned long keySym);
    // Resizes a window (no window manager runs here, so it takes the size at once).
    void Resize(Window window, int width, int height);
    // Asks the window to close the way a window manager's close button does (WM_DELETE_WINDOW).
    void AskToClose(Window window);
    // The first button press that reaches the window within the time-out: its (x, y).
    std::optional<std::pair<int, int>> WaitForPress(Window window, std::chrono::milliseconds timeout);
    // The text of the PRIMARY selection (what was last selected with the mouse), empty when none.
    std::string PrimarySelection(std::chrono::milliseconds timeout);

private:
    Xvfb FXvfb;
    std::string FAttached;  // the display given to Attach
    ::Display* FDisplay = nullptr;
};

}  // namespace vela::test
