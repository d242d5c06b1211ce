// Fuzz target: the installer's option files. The input up to its first zero byte is the
// "IncludedSetup*.ini" beside the installer, the rest (when there is a zero byte) its
// "SetupSettings.ini". Reading them must not crash, and the product names are never empty.
#include <unistd.h>

#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "setup/SetupOptions.h"

namespace {

// The scratch folder of this process, removed when it ends: a run leaves nothing behind.
struct ScratchFolder {
    std::string dir = std::filesystem::temp_directory_path() / "vela-setup-options-fuzz-XXXXXX";
    bool made = ::mkdtemp(dir.data()) != nullptr;
    ~ScratchFolder() {
        std::error_code ec;
        if (made) std::filesystem::remove_all(dir, ec);
    }
};

bool WriteFile(const QString& path, const char* data, size_t size) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return out.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchFolder scratch;
    if (!scratch.made) return 0;
    // A folder per round keeps QSettings' per-file cache out of the way.
    static int round = 0;
    const std::filesystem::path folder = std::filesystem::path(scratch.dir) / std::to_string(++round % 64);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directory(folder, ec);
    if (ec) return 0;
    const QString dir = QString::fromStdString(folder.string());
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* zero = size ? std::memchr(bytes, 0, size) : nullptr;
    const size_t first = zero ? size_t(static_cast<const char*>(zero) - bytes) : size;
    if (!WriteFile(dir + QStringLiteral("/IncludedSetup1.ini"), bytes, first)) return 0;
    if (zero && !WriteFile(dir + QStringLiteral("/SetupSettings.ini"), bytes + first + 1, size - first - 1))
        return 0;
    const vela::setup::TSetupOptions options = vela::setup::ReadSetupOptions(dir);
    if (options.ProdName.isEmpty() || options.ProdNameR.isEmpty()) std::abort();
    (void)vela::setup::CaptionText(options.Page1Title, options.ProdName, options.ProdNameR);
    (void)vela::setup::ControlText(options.Page1Title, options.ProdName, options.ProdNameR);
    return 0;
}
