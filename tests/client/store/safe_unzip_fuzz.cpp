// Fuzz target: any bytes as the data package's zip archive, extracted into a fresh folder. Nothing
// may land outside that folder, and no symbolic link may be made inside it.
#include <unistd.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/store/PackageSignature.h"
#include "client/store/SafeUnzip.h"

namespace fs = std::filesystem;

namespace {

// The scratch folder of this process, removed when it ends: a run leaves nothing behind.
struct ScratchFolder {
    std::string dir = fs::temp_directory_path() / "vela-unzip-fuzz-XXXXXX";
    bool made = ::mkdtemp(dir.data()) != nullptr;
    ~ScratchFolder() {
        std::error_code ec;
        if (made) fs::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchFolder scratch;
    if (!scratch.made) return 0;
    // The archive goes into <scratch>/a/b/target: an entry that climbs out lands in a or b.
    const fs::path target = fs::path(scratch.dir) / "a" / "b" / "target";
    std::error_code ec;
    fs::remove_all(fs::path(scratch.dir) / "a", ec);
    fs::create_directories(target, ec);
    if (ec) return 0;
    try {
        vela::store::ExtractZipSafely(
            QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
            QString::fromStdString(target.string()));
    } catch (const vela::store::TPackageError&) {
    }
    // Only the target folder may be beside the scratch folder's own levels.
    for (const fs::path& level : {fs::path(scratch.dir), fs::path(scratch.dir) / "a", target.parent_path()}) {
        for (const fs::directory_entry& entry : fs::directory_iterator(level, ec))
            if (entry.path() != fs::path(scratch.dir) / "a" && entry.path() != target.parent_path() &&
                entry.path() != target)
                std::abort();
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(target, ec))
        if (entry.is_symlink()) std::abort();
    return 0;
}
