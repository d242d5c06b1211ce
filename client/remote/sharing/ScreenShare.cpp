// libvela_control: shares this X11 screen with one viewer through the relay. The relay link is
// bridged to a local socket pair whose other end libvncserver serves as its only client; the
// consultant's pointer and keys are played back with XTest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <rfb/rfb.h>
#include <cstring>

#include "client/remote/sharing/RelayBridge.h"
#include "client/remote/sharing/SharingSession.h"

namespace vela::sharing {
namespace {

constexpr int kTile = 32;
constexpr long kFrameMicroseconds = 30000;

struct Screen {
    Display* display = nullptr;
    Window root = 0;
    int lastButtons = 0;
};

void OnPointer(int buttonMask, int x, int y, rfbClientPtr client) {
    auto* screen = static_cast<Screen*>(client->screen->screenData);
    XTestFakeMotionEvent(screen->display, -1, x, y, CurrentTime);
    for (int button = 0; button < 8; ++button) {
        const int bit = 1 << button;
        if ((buttonMask & bit) != (screen->lastButtons & bit))
            XTestFakeButtonEvent(screen->display, button + 1, (buttonMask & bit) != 0, CurrentTime);
    }
    screen->lastButtons = buttonMask;
    XFlush(screen->display);
}

void OnKey(rfbBool down, rfbKeySym keySym, rfbClientPtr client) {
    auto* screen = static_cast<Screen*>(client->screen->screenData);
    const KeyCode code = XKeysymToKeycode(screen->display, keySym);
    if (code == 0) return;
    XTestFakeKeyEvent(screen->display, code, down, CurrentTime);
    XFlush(screen->display);
}

void Quiet(const char*, ...) {}

// Copies the tiles of the captured image that differ from the framebuffer and marks them changed.
void UpdateFramebuffer(rfbScreenInfoPtr server, XImage* image) {
    char* frame = server->frameBuffer;
    const int width = server->width, height = server->height;
    for (int ty = 0; ty < height; ty += kTile) {
        for (int tx = 0; tx < width; tx += kTile) {
            const int w = std::min(kTile, width - tx), h = std::min(kTile, height - ty);
            bool changed = false;
            for (int y = ty; y < ty + h && !changed; ++y)
                changed = std::memcmp(frame + (y * width + tx) * 4,
                                      image->data + y * image->bytes_per_line + tx * 4, w * 4) != 0;
            if (!changed) continue;
            for (int y = ty; y < ty + h; ++y)
                std::memcpy(frame + (y * width + tx) * 4, image->data + y * image->bytes_per_line + tx * 4,
                            w * 4);
            rfbMarkRectAsModified(server, tx, ty, tx + w, ty + h);
        }
    }
}

}  // namespace

// Shares this screen with the consultant until either side ends the session.
void SessionBody(SharingSession& self, const SessionTarget& target) {
    Screen screen;
    screen.display = XOpenDisplay(target.display.c_str());
    if (screen.display == nullptr) {
        self.Finish("Удаленный доступ невозможен: экран X11 недоступен");
        return;
    }
    int eventBase, errorBase, major, minor;
    const int depth = DefaultDepth(screen.display, DefaultScreen(screen.display));
    if (!XTestQueryExtension(screen.display, &eventBase, &errorBase, &major, &minor) || depth < 24) {
        XCloseDisplay(screen.display);
        self.Finish(
            "Удаленный доступ невозможен: экран X11 без расширения XTest или с глубиной цвета ниже 24");
        return;
    }
    screen.root = DefaultRootWindow(screen.display);
    const int width = DisplayWidth(screen.display, DefaultScreen(screen.display));
    const int height = DisplayHeight(screen.display, DefaultScreen(screen.display));

    std::string ended = "Удаленное управление завершено";
    try {
        RelayBridge bridge(target, RelayRole::Share, self.Stopping());
        rfbLog = Quiet;
        rfbErr = Quiet;
        rfbScreenInfoPtr server = rfbGetScreen(nullptr, nullptr, width, height, 8, 3, 4);
        server->desktopName = "Vela";
        server->serverFormat.redShift = 16;  // the X server's 0x00RRGGBB pixels as they are
        server->serverFormat.greenShift = 8;
        server->serverFormat.blueShift = 0;
        server->frameBuffer = static_cast<char*>(calloc(static_cast<size_t>(width) * height, 4));
        server->autoPort = FALSE;
        server->port = 0;
        server->ipv6port = 0;
        server->httpPort = 0;
        server->screenData = &screen;
        server->ptrAddEvent = OnPointer;
        server->kbdAddEvent = OnKey;
        server->alwaysShared = TRUE;
        rfbInitServer(server);
        rfbClientPtr client = rfbNewClient(server, bridge.LibrarySocket());
        self.Report("Консультант подключился к Вашему компьютеру", kCodeConnected);
        while (!self.Stopping() && !bridge.RelayEnded() && client != nullptr &&
               server->clientHead != nullptr) {
            if (XImage* image =
                    XGetImage(screen.display, screen.root, 0, 0, width, height, AllPlanes, ZPixmap)) {
                if (image->bits_per_pixel == 32) UpdateFramebuffer(server, image);
                XDestroyImage(image);
            }
            rfbProcessEvents(server, kFrameMicroseconds);
        }
        if (bridge.RelayEnded()) ended = "Консультант завершил удаленное управление";
        bridge.Close();
        rfbShutdownServer(server, TRUE);
        free(server->frameBuffer);
        rfbScreenCleanup(server);
    } catch (const RelayError& e) {
        if (*e.what() != '\0') ended = std::string("Удаленный доступ прерван: ") + e.what();
    }
    XCloseDisplay(screen.display);
    self.Finish(ended);
}

}  // namespace vela::sharing
