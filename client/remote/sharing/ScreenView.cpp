// libvela_viewer: shows the customer's screen in an X11 window, fitted to the window or pixel for pixel
// (F8 switches; near an edge the pointer scrolls), and sends the consultant's pointer and keys back.
// libvncclient speaks over a local socket pair bridged to the relay link.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>
#include <rfb/rfbclient.h>
#include <cmath>
#include <cstring>

#include "client/remote/sharing/RelayBridge.h"
#include "client/remote/sharing/SharingSession.h"
#include "client/remote/sharing/ViewGeometry.h"

namespace vela::sharing {
namespace {

constexpr int kEdgeMargin = 16;  // pixels at the window's edge where the pointer scrolls the view
constexpr int kEdgeStep = 16;    // pixels the view moves per turn of the loop (at most every 20 ms)

struct Viewer {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XImage* image = nullptr;
    Pixmap frame = 0;  // the customer's screen as last received, on the X server
    Picture framePicture = 0, windowPicture = 0;
    ViewGeometry geometry{1, 1};
    bool pointerInside = false;
    int pointerX = 0, pointerY = 0;
    int dirtyX1 = 0, dirtyY1 = 0, dirtyX2 = 0, dirtyY2 = 0;  // empty when x1 >= x2
};

int gTag;  // client data key

void OnUpdate(rfbClient* client, int x, int y, int w, int h) {
    auto* viewer = static_cast<Viewer*>(rfbClientGetClientData(client, &gTag));
    if (viewer->dirtyX1 >= viewer->dirtyX2) {
        viewer->dirtyX1 = x, viewer->dirtyY1 = y, viewer->dirtyX2 = x + w, viewer->dirtyY2 = y + h;
        return;
    }
    viewer->dirtyX1 = std::min(viewer->dirtyX1, x);
    viewer->dirtyY1 = std::min(viewer->dirtyY1, y);
    viewer->dirtyX2 = std::max(viewer->dirtyX2, x + w);
    viewer->dirtyY2 = std::max(viewer->dirtyY2, y + h);
}

// Shows the part of the customer's screen (x, y, w, h in its pixels) where the window shows it.
void Present(Viewer& viewer, int x, int y, int w, int h) {
    const ViewRect picture = viewer.geometry.Picture();
    if (viewer.geometry.Mode() == ViewMode::OneToOne) {
        const int dx = picture.x + x - viewer.geometry.ScrollX(),
                  dy = picture.y + y - viewer.geometry.ScrollY();
        XCopyArea(viewer.display, viewer.frame, viewer.window, viewer.gc, x, y, w, h, dx, dy);
        return;
    }
    // Scaled: the window pixels this area reaches, one more on each side for the filter's blending.
    const double sx = double(picture.width) / viewer.geometry.ScreenWidth();
    const double sy = double(picture.height) / viewer.geometry.ScreenHeight();
    const int x1 = std::max(0, int(std::floor(x * sx)) - 1), y1 = std::max(0, int(std::floor(y * sy)) - 1);
    const int x2 = std::min(picture.width, int(std::ceil((x + w) * sx)) + 1);
    const int y2 = std::min(picture.height, int(std::ceil((y + h) * sy)) + 1);
    if (x2 <= x1 || y2 <= y1) return;
    XRenderComposite(viewer.display, PictOpSrc, viewer.framePicture, None, viewer.windowPicture, x1, y1, 0, 0,
                     picture.x + x1, picture.y + y1, x2 - x1, y2 - y1);
}

// The framebuffer's changed area goes to the server's copy, then to the window.
void Paint(Viewer& viewer, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    XPutImage(viewer.display, viewer.frame, viewer.gc, viewer.image, x, y, x, y, w, h);
    Present(viewer, x, y, w, h);
    XFlush(viewer.display);
}

// After a resize, a switch of mode or a scroll: the scale, the black margins and the whole picture.
void PresentAll(Viewer& viewer) {
    const ViewRect picture = viewer.geometry.Picture();
    const double sx = double(viewer.geometry.ScreenWidth()) / picture.width;
    const double sy = double(viewer.geometry.ScreenHeight()) / picture.height;
    XTransform transform{};
    transform.matrix[0][0] = XDoubleToFixed(sx);
    transform.matrix[1][1] = XDoubleToFixed(sy);
    transform.matrix[2][2] = XDoubleToFixed(1.0);
    XRenderSetPictureTransform(viewer.display, viewer.framePicture, &transform);
    XClearWindow(viewer.display, viewer.window);
    Present(viewer, 0, 0, viewer.geometry.ScreenWidth(), viewer.geometry.ScreenHeight());
    XFlush(viewer.display);
}

void Quiet(const char*, ...) {}

int ButtonMask(unsigned int state) {
    return ((state & Button1Mask) ? 1 : 0) | ((state & Button2Mask) ? 2 : 0) |
           ((state & Button3Mask) ? 4 : 0);
}

int ButtonBit(unsigned int button) {
    return button >= 1 && button <= 8 ? 1 << (button - 1) : 0;
}

// Handles the window's pending events; false once the window was closed.
bool HandleWindowEvents(Viewer& viewer, rfbClient* client, Atom deleteWindow) {
    while (XPending(viewer.display) > 0) {
        XEvent event;
        XNextEvent(viewer.display, &event);
        switch (event.type) {
            case Expose:
                if (event.xexpose.count == 0) PresentAll(viewer);
                break;
            case ConfigureNotify:
                viewer.geometry.SetWindow(event.xconfigure.width, event.xconfigure.height);
                PresentAll(viewer);
                break;
            case EnterNotify:
            case LeaveNotify:
                viewer.pointerInside = event.type == EnterNotify;
                viewer.pointerX = event.xcrossing.x, viewer.pointerY = event.xcrossing.y;
                break;
            case MotionNotify: {
                viewer.pointerInside = true;
                viewer.pointerX = event.xmotion.x, viewer.pointerY = event.xmotion.y;
                int x = 0, y = 0;
                viewer.geometry.ToScreen(event.xmotion.x, event.xmotion.y, x, y);
                SendPointerEvent(client, x, y, ButtonMask(event.xmotion.state));
                break;
            }
            case ButtonPress:
            case ButtonRelease: {
                int x = 0, y = 0;
                viewer.geometry.ToScreen(event.xbutton.x, event.xbutton.y, x, y);
                const int held = ButtonMask(event.xbutton.state);
                const int bit = ButtonBit(event.xbutton.button);
                SendPointerEvent(client, x, y, event.type == ButtonPress ? held | bit : held & ~bit);
                break;
            }
            case KeyPress:
            case KeyRelease: {
                const KeySym keySym = XLookupKeysym(&event.xkey, (event.xkey.state & ShiftMask) ? 1 : 0);
                if (keySym == XK_F8) {  // the viewer's own key: fitted or pixel for pixel
                    if (event.type == KeyPress) {
                        viewer.geometry.SetMode(viewer.geometry.Mode() == ViewMode::Fit ? ViewMode::OneToOne
                                                                                        : ViewMode::Fit);
                        PresentAll(viewer);
                    }
                    break;
                }
                if (keySym != NoSymbol)
                    SendKeyEvent(client, static_cast<uint32_t>(keySym), event.type == KeyPress);
                break;
            }
            case ClientMessage:
                if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

// The window starts with the customer's screen, made smaller to fit nine tenths of the consultant's.
Window OpenWindow(Viewer& viewer, int screenWidth, int screenHeight, Atom& deleteWindow) {
    Display* d = viewer.display;
    const int screen = DefaultScreen(d);
    int width = 0, height = 0;
    ViewGeometry::InitialWindow(screenWidth, screenHeight, DisplayWidth(d, screen) * 9 / 10,
                                DisplayHeight(d, screen) * 9 / 10, width, height);
    viewer.geometry.SetWindow(width, height);
    const Window window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, width, height, 0,
                                              BlackPixel(d, screen), BlackPixel(d, screen));
    // The title in UTF-8 as window managers and tools read it (_NET_WM_NAME), and as WM_NAME too: the
    // host program's locale may be one in which Xlib cannot convert it.
    static const char kTitle[] = "Удаленный доступ";
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME", "WM_NAME", "WM_ICON_NAME"})
        XChangeProperty(d, window, XInternAtom(d, name, False), utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kTitle), sizeof kTitle - 1);
    XClassHint hint{const_cast<char*>("vela-viewer"), const_cast<char*>("VelaViewer")};
    XSetClassHint(d, window, &hint);
    XSelectInput(d, window,
                 ExposureMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                     KeyReleaseMask | StructureNotifyMask | EnterWindowMask | LeaveWindowMask);
    deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, window, &deleteWindow, 1);
    XMapRaised(d, window);
    XFlush(d);
    return window;
}

}  // namespace

// Shows the customer's screen until either side ends the session.
void SessionBody(SharingSession& self, const SessionTarget& target) {
    Viewer viewer;
    viewer.display = XOpenDisplay(target.display.c_str());
    if (viewer.display == nullptr) {
        self.Finish("Удаленный доступ невозможен: экран X11 недоступен");
        return;
    }
    std::string ended = "Удаленное управление завершено";
    try {
        RelayBridge bridge(target, RelayRole::View, self.Stopping());
        rfbClientLog = Quiet;
        rfbClientErr = Quiet;
        rfbClient* client = rfbGetClient(8, 3, 4);
        client->format.redShift = 16;  // X's 0x00RRGGBB, so the framebuffer is the window's image
        client->format.greenShift = 8;
        client->format.blueShift = 0;
        client->GotFrameBufferUpdate = OnUpdate;
        client->canHandleNewFBSize = FALSE;
        client->sock = bridge.LibrarySocket();
        rfbClientSetClientData(client, &gTag, &viewer);
        bool ok = InitialiseRFBConnection(client);
        if (ok) {
            client->width = client->si.framebufferWidth;
            client->height = client->si.framebufferHeight;
            // The area the automatic incremental requests ask for: the whole screen.
            client->updateRect = {0, 0, client->width, client->height};
            ok = client->MallocFrameBuffer(client) && SetFormatAndEncodings(client) &&
                 SendFramebufferUpdateRequest(client, 0, 0, client->width, client->height, FALSE);
        }
        if (ok) {
            Atom deleteWindow;
            viewer.geometry = ViewGeometry(client->width, client->height);
            viewer.window = OpenWindow(viewer, client->width, client->height, deleteWindow);
            viewer.gc = XCreateGC(viewer.display, viewer.window, 0, nullptr);
            const int screen = DefaultScreen(viewer.display);
            Visual* visual = DefaultVisual(viewer.display, screen);
            const int depth = DefaultDepth(viewer.display, screen);
            viewer.image = XCreateImage(viewer.display, visual, depth, ZPixmap, 0,
                                        reinterpret_cast<char*>(client->frameBuffer), client->width,
                                        client->height, 32, client->width * 4);
            viewer.frame = XCreatePixmap(viewer.display, viewer.window, client->width, client->height, depth);
            XSetForeground(viewer.display, viewer.gc, BlackPixel(viewer.display, screen));
            XFillRectangle(viewer.display, viewer.frame, viewer.gc, 0, 0, client->width, client->height);
            XRenderPictFormat* format = XRenderFindVisualFormat(viewer.display, visual);
            viewer.framePicture = XRenderCreatePicture(viewer.display, viewer.frame, format, 0, nullptr);
            viewer.windowPicture = XRenderCreatePicture(viewer.display, viewer.window, format, 0, nullptr);
            XRenderSetPictureFilter(viewer.display, viewer.framePicture, FilterBilinear, nullptr, 0);
            self.Report("Подключение к компьютеру пользователя установлено", kCodeConnected);
            while (!self.Stopping()) {
                if (!HandleWindowEvents(viewer, client, deleteWindow)) {
                    ended = "Консультант закрыл окно удаленного доступа";
                    break;
                }
                const int waited = WaitForMessage(client, 20000);
                if (waited < 0) break;
                if (waited > 0 && !HandleRFBServerMessage(client)) {
                    ended = "Пользователь завершил удаленный доступ";
                    break;
                }
                if (viewer.pointerInside &&
                    viewer.geometry.EdgeScroll(viewer.pointerX, viewer.pointerY, kEdgeMargin, kEdgeStep))
                    PresentAll(viewer);
                if (viewer.dirtyX1 < viewer.dirtyX2) {
                    Paint(viewer, viewer.dirtyX1, viewer.dirtyY1, viewer.dirtyX2 - viewer.dirtyX1,
                          viewer.dirtyY2 - viewer.dirtyY1);
                    viewer.dirtyX1 = viewer.dirtyX2 = 0;
                }
            }
            viewer.image->data = nullptr;  // the framebuffer belongs to the client
            XDestroyImage(viewer.image);
            XRenderFreePicture(viewer.display, viewer.windowPicture);
            XRenderFreePicture(viewer.display, viewer.framePicture);
            XFreePixmap(viewer.display, viewer.frame);
            XFreeGC(viewer.display, viewer.gc);
            XDestroyWindow(viewer.display, viewer.window);
        } else {
            ended = "Удаленный доступ прерван: экран пользователя не ответил";
        }
        bridge.Close();
        free(client->frameBuffer);
        client->frameBuffer = nullptr;
        rfbClientCleanup(client);  // closes the library socket
    } catch (const RelayError& e) {
        if (*e.what() != '\0') ended = std::string("Удаленный доступ прерван: ") + e.what();
    }
    XCloseDisplay(viewer.display);
    self.Finish(ended);
}

}  // namespace vela::sharing
