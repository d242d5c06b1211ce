// libvela_viewer: shows the customer's screen in an X11 window and sends the consultant's pointer and
// keys back. libvncclient speaks over a local socket pair bridged to the relay link.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <rfb/rfbclient.h>
#include <cstring>

#include "client/remote/sharing/RelayBridge.h"
#include "client/remote/sharing/SharingSession.h"

namespace vela::sharing {
namespace {

struct Viewer {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XImage* image = nullptr;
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

void Paint(Viewer& viewer, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    XPutImage(viewer.display, viewer.window, viewer.gc, viewer.image, x, y, x, y, w, h);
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
                Paint(viewer, event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height);
                break;
            case MotionNotify:
                SendPointerEvent(client, event.xmotion.x, event.xmotion.y, ButtonMask(event.xmotion.state));
                break;
            case ButtonPress:
                SendPointerEvent(client, event.xbutton.x, event.xbutton.y,
                                 ButtonMask(event.xbutton.state) | ButtonBit(event.xbutton.button));
                break;
            case ButtonRelease:
                SendPointerEvent(client, event.xbutton.x, event.xbutton.y,
                                 ButtonMask(event.xbutton.state) & ~ButtonBit(event.xbutton.button));
                break;
            case KeyPress:
            case KeyRelease: {
                const KeySym keySym = XLookupKeysym(&event.xkey, (event.xkey.state & ShiftMask) ? 1 : 0);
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

Window OpenWindow(Viewer& viewer, int width, int height, Atom& deleteWindow) {
    Display* d = viewer.display;
    const int screen = DefaultScreen(d);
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
                     KeyReleaseMask | StructureNotifyMask);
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
            viewer.window = OpenWindow(viewer, client->width, client->height, deleteWindow);
            viewer.gc = XCreateGC(viewer.display, viewer.window, 0, nullptr);
            const int screen = DefaultScreen(viewer.display);
            viewer.image = XCreateImage(viewer.display, DefaultVisual(viewer.display, screen),
                                        DefaultDepth(viewer.display, screen), ZPixmap, 0,
                                        reinterpret_cast<char*>(client->frameBuffer), client->width,
                                        client->height, 32, client->width * 4);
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
                if (viewer.dirtyX1 < viewer.dirtyX2) {
                    Paint(viewer, viewer.dirtyX1, viewer.dirtyY1, viewer.dirtyX2 - viewer.dirtyX1,
                          viewer.dirtyY2 - viewer.dirtyY1);
                    viewer.dirtyX1 = viewer.dirtyX2 = 0;
                }
            }
            viewer.image->data = nullptr;  // the framebuffer belongs to the client
            XDestroyImage(viewer.image);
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
