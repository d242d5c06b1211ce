// The data package as an earlier start left it installed, for tests of the real program that are not
// about the package: without it the program's first act is to offer the package download. The
// sharing library is the one the build made (VELA_CONTROL_LIBRARY) when the test is given it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vela::ui::test {

inline void PreinstallDataPackage(const std::filesystem::path& dataHome) {
    namespace fs = std::filesystem;
    const fs::path folder = dataHome / "KoBrevik/Lib";
    fs::create_directories(folder / "VNC");
    const char* library = std::getenv("VELA_CONTROL_LIBRARY");
    if (library != nullptr && *library != '\0')
        fs::copy_file(library, folder / "VNC/libvela_control.so", fs::copy_options::overwrite_existing);
    else
        std::ofstream(folder / "VNC/libvela_control.so") << "not loaded by this test\n";
    std::ofstream(folder / "version.txt") << "3\n";
}

}  // namespace vela::ui::test
