// VelaDataSupport: the optional data package (the screen-sharing libraries, with a slot for a web
// renderer) in a per-user folder — where it is, whether and in which version it is installed, and its
// installation from a package the loader supplies. A package is installed only when its signature
// verifies and every archive entry stays inside the folder; it is unpacked beside the folder first
// and moved in only when whole, so a failed installation leaves the folder as it was.
#pragma once

#include <QByteArray>
#include <QString>

namespace vela::store {

enum TVelaDateSupportState { cssNone = 0, cssLoading = 1, cssInstalling = 2 };

// The supplier of the package (the main window).
class IVelaDataSupportLoader {
public:
    virtual ~IVelaDataSupportLoader() = default;
    virtual int ServerVersion() = 0;
    // Appends the whole signed package to `package`.
    virtual void ServerLoad(QByteArray& package) = 0;
    virtual void BeginInstall() = 0;
    virtual void EndInstall() = 0;
};

class VelaDataSupport {
public:
    VelaDataSupport() = delete;

    // Sets the folder; environment references ($HOME, ${XDG_DATA_HOME}) are expanded and the folder
    // is made when missing. Empty: the libraries are looked for next to the program.
    static void SetPath(const QString& path);
    // The folder at start-up: "KoBrevik/Lib/" in the user's own data folder.
    static QString DefaultPath();
    static QString Path() { return FPath; }
    static void SetLoader(IVelaDataSupportLoader* loader) { Loader = loader; }
    // The PackageKey setting (hex); blank: the environment's key or the one built in.
    static void SetPackageKey(const QString& setting) { FPackageKey = setting; }

    // Where a web renderer library would go. The news view is built into the client, so nothing loads
    // it; the package's slot carries a note instead.
    static QString ChromiumDllName();
    static QString VNCClientDllName();
    // The consultant's screen viewer, in the package's VNC/ folder beside the sharing library.
    static QString VNCViewerDllName();
    static QString VersionFileName();
    // True when the package's screen-sharing library is in place.
    static bool IsInstalled();
    static bool IsInstalling() { return FState != cssNone; }
    static TVelaDateSupportState State() { return FState; }
    static int LocalVersion();
    static int ServerVersion();

    // Downloads and installs when the package is missing or older than the server's. Throws on failure.
    static void CheckAndInstall();
    // Verifies and unpacks a signed package into the folder; an empty one does nothing. Throws
    // TPackageError, with nothing written, for a bad signature or an unsafe entry.
    static void Install(const QByteArray& package);

private:
    static inline QString FPath;
    static inline QString FPackageKey;
    static inline TVelaDateSupportState FState = cssNone;
    static inline IVelaDataSupportLoader* Loader = nullptr;
};

}  // namespace vela::store
