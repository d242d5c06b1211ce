// A data package folder for window tests: empty (nothing installed) or holding what an installed
// package leaves (the screen-sharing library and version.txt). The package folder is set back to
// none when the fixture goes.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "client/store/VelaDataSupport.h"

namespace vela::ui::test {

class PackageFolder {
public:
    explicit PackageFolder(bool installed = true) {
        store::VelaDataSupport::SetPath(FDir.filePath(QStringLiteral("Lib")));
        if (installed) Install();
    }
    ~PackageFolder() { store::VelaDataSupport::SetPath(QString()); }
    PackageFolder(const PackageFolder&) = delete;
    PackageFolder& operator=(const PackageFolder&) = delete;

    void Install() {
        QDir(store::VelaDataSupport::Path()).mkpath(QStringLiteral("VNC"));
        Write(store::VelaDataSupport::VNCClientDllName(), "ELF");
        Write(store::VelaDataSupport::VersionFileName(), "3\n");
    }

private:
    static void Write(const QString& name, const QByteArray& data) {
        QFile file(name);
        if (file.open(QIODevice::WriteOnly)) file.write(data);
    }
    QTemporaryDir FDir;
};

}  // namespace vela::ui::test
