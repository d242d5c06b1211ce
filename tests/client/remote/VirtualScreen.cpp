// VirtualScreen: Xvfb started by the test, driven through Xlib and XTest.
#include "client/remote/VirtualScreen.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <thread>

namespace vela::test {

using namespace std::chrono_literals;

namespace {

// The windows looked at belong to other processes and may go at any moment, between listing them and
// reading their properties: such a request fails with BadWindow, which Xlib's default handler would
// answer by ending the test program. The request simply finds nothing.
int IgnoreVanishedWindows(Display*, XErrorEvent* error) {
    if (error->error_code != BadWindow && error->error_code != BadDrawable)
        std::fprintf(stderr, "X error %d (request %d)\n", error->error_code, error->request_code);
    return 0;
}

}  // namespace

VirtualScreen::~VirtualScreen() {
    if (FDisplay != nullptr) XCloseDisplay(FDisplay);
    FXvfb.Stop();
}

bool VirtualScreen::Start(int width, int height, std::string* why) {
    if (!FXvfb.Start(width, height, why)) return false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((FDisplay = XOpenDisplay(Name().c_str())) == nullptr) {
        if (std::chrono::steady_clock::now() > deadline || !FXvfb.Running())
            return *why = "Xvfb " + Name() + " did not come up", false;
        std::this_thread::sleep_for(50ms);
    }
    XSetErrorHandler(IgnoreVanishedWindows);
    return true;
}

bool VirtualScreen::Attach(const std::string& display) {
    FAttached = display;
    FDisplay = XOpenDisplay(display.c_str());
    if (FDisplay != nullptr) XSetErrorHandler(IgnoreVanishedWindows);
    return FDisplay != nullptr;
}

Window VirtualScreen::DrawQuadrants(int width, int height) {
    const int screen = DefaultScreen(FDisplay);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ExposureMask;
    const Window window =
        XCreateWindow(FDisplay, RootWindow(FDisplay, screen), 0, 0, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    // The quadrants are the window's background, so the server repaints them wherever another window
    // uncovers them.
    const Pixmap background = XCreatePixmap(FDisplay, window, width, height, DefaultDepth(FDisplay, screen));
    GC gc = XCreateGC(FDisplay, background, 0, nullptr);
    const unsigned long colours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
    for (int q = 0; q < 4; ++q) {
        XSetForeground(FDisplay, gc, colours[q]);
        XFillRectangle(FDisplay, background, gc, (q % 2) * width / 2, (q / 2) * height / 2, width / 2,
                       height / 2);
    }
    XFreeGC(FDisplay, gc);
    XSetWindowBackgroundPixmap(FDisplay, window, background);
    XFreePixmap(FDisplay, background);
    XMapRaised(FDisplay, window);
    XClearWindow(FDisplay, window);
    XSync(FDisplay, False);
    return window;
}

void VirtualScreen::Fill(Window window, int x, int y, int width, int height, unsigned long colour) {
    GC gc = XCreateGC(FDisplay, window, 0, nullptr);
    XSetForeground(FDisplay, gc, colour);
    XFillRectangle(FDisplay, window, gc, x, y, width, height);
    XFreeGC(FDisplay, gc);
    XSync(FDisplay, False);
}

std::optional<Window> VirtualScreen::WaitForWindowClass(const std::string& className,
                                                        std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        XQueryTree(FDisplay, DefaultRootWindow(FDisplay), &root, &parent, &children, &count);
        std::optional<Window> found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XClassHint hint{};
            if (XGetClassHint(FDisplay, children[i], &hint) != 0) {
                if (hint.res_name != nullptr && className == hint.res_name) {
                    XWindowAttributes a;
                    if (XGetWindowAttributes(FDisplay, children[i], &a) && a.map_state == IsViewable)
                        found = children[i];
                }
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        if (children != nullptr) XFree(children);
        if (found) return found;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

unsigned long VirtualScreen::Pixel(Window window, int x, int y) {
    XImage* image = XGetImage(FDisplay, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return ~0UL;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

void VirtualScreen::Click(Window window, int x, int y) {
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(FDisplay, window, DefaultRootWindow(FDisplay), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(FDisplay, -1, rootX, rootY, CurrentTime);
    XSync(FDisplay, False);
    XTestFakeButtonEvent(FDisplay, 1, True, CurrentTime);
    XTestFakeButtonEvent(FDisplay, 1, False, CurrentTime);
    XSync(FDisplay, False);
}

void VirtualScreen::MovePointer(Window window, int x, int y) {
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(FDisplay, window, DefaultRootWindow(FDisplay), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(FDisplay, -1, rootX, rootY, CurrentTime);
    XSync(FDisplay, False);
}

void VirtualScreen::PressKey(Window window, unsigned long keySym) {
    const KeyCode code = XKeysymToKeycode(FDisplay, keySym);
    XSetInputFocus(FDisplay, window, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(FDisplay, code, True, CurrentTime);
    XTestFakeKeyEvent(FDisplay, code, False, CurrentTime);
    XSync(FDisplay, False);
}

void VirtualScreen::Resize(Window window, int width, int height) {
    XResizeWindow(FDisplay, window, width, height);
    XSync(FDisplay, False);
}

void VirtualScreen::AskToClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(FDisplay, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(FDisplay, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(FDisplay, window, False, NoEventMask, &event);
    XSync(FDisplay, False);
}

std::optional<std::pair<int, int>> VirtualScreen::WaitForPress(Window window,
                                                               std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        XEvent event;
        while (XCheckWindowEvent(FDisplay, window, ButtonPressMask, &event))
            return std::make_pair(event.xbutton.x, event.xbutton.y);
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::string VirtualScreen::PrimarySelection(std::chrono::milliseconds timeout) {
    const Window requestor = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, 1, 1, 0, 0, 0);
    const Atom utf8 = XInternAtom(FDisplay, "UTF8_STRING", False);
    const Atom target = XInternAtom(FDisplay, "VELA_TEST_SELECTION", False);
    XConvertSelection(FDisplay, XA_PRIMARY, utf8, target, requestor, CurrentTime);
    XFlush(FDisplay);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    XEvent event;
    while (!XCheckTypedWindowEvent(FDisplay, requestor, SelectionNotify, &event)) {
        if (std::chrono::steady_clock::now() > deadline) {
            XDestroyWindow(FDisplay, requestor);
            return text;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (event.xselection.property != None) {
        Atom type;
        int format;
        unsigned long count, left;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(FDisplay, requestor, target, 0, 4096, True, AnyPropertyType, &type, &format,
                               &count, &left, &data) == Success &&
            data != nullptr) {
            text.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
    }
    XDestroyWindow(FDisplay, requestor);
    return text;
}

}  // namespace vela::test
