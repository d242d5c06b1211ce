// The Debian package: CPack builds vela-client_<version>_amd64.deb from this build tree; its control
// fields name the libraries the programs need and apt can satisfy them; its files are the programs,
// the menu entry, the icon in the hicolor sizes and the AppStream metadata; installed into a throw-away root
// with dpkg the programs run, and removing it leaves that root exactly as it was.
#include "setup_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <regex>

using namespace vela::setup::test;

namespace {

std::string Capture(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), int(buffer.size()), pipe))
        out += buffer.data();
    const int rc = ::pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string Quote(const fs::path& p) {
    return "'" + p.string() + "'";
}

TEST(DebianPackage, BuildsInstallsIntoAThrowAwayRootAndRemovesCleanly) {
    for (const char* program : {"cpack", "dpkg-deb", "dpkg", "dpkg-shlibdeps", "appstreamcli"})
        ASSERT_TRUE(vela::test::HaveProgram(program)) << program;
    vela::test::ScratchDir scratch("package");
    int status = 0;
    const std::string made = Capture("cpack -G DEB -B " + Quote(scratch.path()) + " --config " +
                                         Quote(vela::test::BinaryDir() / "CPackConfig.cmake"),
                                     &status);
    ASSERT_EQ(status, 0) << made;
    fs::path deb;
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        if (entry.path().extension() == ".deb") deb = entry.path();
    ASSERT_FALSE(deb.empty()) << made;
    EXPECT_TRUE(
        std::regex_match(deb.filename().string(), std::regex(R"(vela-client_\d+\.\d+\.\d+_amd64\.deb)")))
        << deb.filename();

    const std::string fields = Capture("dpkg-deb -f " + Quote(deb));
    for (const char* expected :
         {"Package: vela-client\n", "Architecture: amd64\n", "Section: net\n", "Recommends: libspeex1\n"})
        EXPECT_NE(fields.find(expected), std::string::npos) << expected << "\n" << fields;
    const std::string depends = Capture("dpkg-deb -f " + Quote(deb) + " Depends");
    for (const char* library : {"qt6-qpa-plugins", "libc6", "libqt6core6", "libqt6gui6", "libstdc++6"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from " << depends;

    const std::string contents = Capture("dpkg-deb -c " + Quote(deb));
    const struct {
        const char* path;
        const char* mode;
    } files[] = {
        {"./usr/bin/Vela_Client", "-rwxr-xr-x"},
        {"./usr/bin/velactl", "-rwxr-xr-x"},
        {"./usr/bin/vela-chat", "-rwxr-xr-x"},
        {"./usr/bin/vela-sip", "-rwxr-xr-x"},
        {"./usr/share/applications/kobrevik-vela.desktop", "-rw-r--r--"},
        {"./usr/share/icons/hicolor/scalable/apps/vela-client.svg", "-rw-r--r--"},
        {"./usr/share/metainfo/org.example.kobrevik.vela.metainfo.xml", "-rw-r--r--"},
    };
    for (const auto& f : files) {
        const std::regex line(std::string("(^|\n)") + f.mode + R"( root/root +\d+ [^\n]* )" + f.path + "\n");
        EXPECT_TRUE(std::regex_search(contents, line)) << f.path << "\n" << contents;
    }

    // apt resolves every dependency of the package from this machine's archive (simulated: nothing is
    // installed here).
    const std::string simulated = Capture("apt-get -s install " + Quote(deb), &status);
    EXPECT_EQ(status, 0) << simulated;
    EXPECT_NE(simulated.find("Inst vela-client"), std::string::npos) << simulated;

    // A throw-away root with its own package database: install, use, remove.
    const fs::path root = scratch.path() / "root";
    const fs::path admin = root / "var/lib/dpkg";
    fs::create_directories(admin / "info");
    fs::create_directories(admin / "updates");
    WriteText(admin / "status", "");
    const auto before = Snapshot(root);
    const std::string dpkg = "dpkg --instdir=" + Quote(root) + " --admindir=" + Quote(admin) +
                             " --force-depends --force-script-chrootless --force-not-root ";
    const std::string installed = Capture(dpkg + "-i " + Quote(deb), &status);
    ASSERT_EQ(status, 0) << installed;
    EXPECT_TRUE(fs::is_regular_file(root / "usr/bin/Vela_Client"));
    const std::string entry = ReadText(root / "usr/share/applications/kobrevik-vela.desktop");
    EXPECT_NE(entry.find("Name=Ко-Бревик Вела\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=Vela_Client\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Icon=vela-client\n"), std::string::npos) << entry;
    // Software centres: the AppStream metadata is valid and names the menu entry and the icon, which is
    // there in every size desktops look up, each a PNG of that size.
    const fs::path metainfo = root / "usr/share/metainfo/org.example.kobrevik.vela.metainfo.xml";
    const std::string validation =
        Capture("appstreamcli validate --no-net --pedantic " + Quote(metainfo), &status);
    EXPECT_EQ(status, 0) << validation;
    const std::string listing = ReadText(metainfo);
    EXPECT_NE(listing.find("<launchable type=\"desktop-id\">kobrevik-vela.desktop</launchable>"),
              std::string::npos);
    EXPECT_NE(listing.find("<icon type=\"stock\">vela-client</icon>"), std::string::npos);
    std::string version = Capture("dpkg-deb -f " + Quote(deb) + " Version");
    version.erase(version.find_last_not_of('\n') + 1);
    EXPECT_NE(listing.find("<release version=\"" + version + "\""), std::string::npos) << listing;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        const std::string png = ReadText(root / "usr/share/icons/hicolor" / name / "apps/vela-client.png");
        ASSERT_GE(png.size(), 24u) << name;
        EXPECT_EQ(png.substr(1, 3), "PNG") << name;
        const auto be32 = [&png](size_t at) {
            return (unsigned(uint8_t(png[at])) << 24) | (unsigned(uint8_t(png[at + 1])) << 16) |
                   (unsigned(uint8_t(png[at + 2])) << 8) | unsigned(uint8_t(png[at + 3]));
        };
        EXPECT_EQ(be32(16), unsigned(size)) << name;  // width and height of the IHDR chunk
        EXPECT_EQ(be32(20), unsigned(size)) << name;
    }
    const std::string help = Capture(Quote(root / "usr/bin/velactl") + " --help", &status);
    EXPECT_EQ(status, 0) << help;

    const std::string removed = Capture(dpkg + "-r vela-client", &status);
    ASSERT_EQ(status, 0) << removed;
    auto after = Snapshot(root);
    std::erase_if(after, [](const auto& item) { return item.first.rfind("var/lib/dpkg/", 0) == 0; });
    auto beforeFiles = before;
    std::erase_if(beforeFiles, [](const auto& item) { return item.first.rfind("var/lib/dpkg/", 0) == 0; });
    EXPECT_EQ(Difference(beforeFiles, after), "");
}

}  // namespace
