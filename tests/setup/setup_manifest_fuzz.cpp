// Fuzz target: the installer's manifest as the uninstaller reads it back. Only absolute, clean paths
// are taken, and what is taken survives being written out and read again unchanged.
#include <QByteArray>
#include <QDir>

#include <cstdint>
#include <cstdlib>

#include "setup/SetupFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vela::setup::TManifest;
    const TManifest manifest =
        TManifest::FromText(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    for (const QStringList* list : {&manifest.Files(), &manifest.Folders()})
        for (const QString& path : *list)
            if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path) std::abort();
    const TManifest again = TManifest::FromText(manifest.ToText());
    if (again.Files() != manifest.Files() || again.Folders() != manifest.Folders()) std::abort();
    return 0;
}
