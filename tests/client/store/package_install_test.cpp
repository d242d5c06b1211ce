// The data package: only a package signed with the publisher's key and whose entries all stay inside
// the package folder is unpacked; otherwise nothing is written. The installation rules of the folder.
#include <gtest/gtest.h>

#include <minizip/zip.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include "client/store/PackageSignature.h"
#include "client/store/SafeUnzip.h"
#include "client/store/VelaDataSupport.h"

namespace vela::store {
namespace {

struct ZipEntry {
    std::string name;
    std::string data;
    bool link = false;
};

QByteArray MakeZip(const std::vector<ZipEntry>& entries) {
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    file.close();
    zipFile zip = zipOpen64(QFile::encodeName(file.fileName()).constData(), APPEND_STATUS_CREATE);
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        if (e.link) info.external_fa = static_cast<uLong>(S_IFLNK | 0777) << 16;
        zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0,
                                -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0, 0);
        zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    QFile in(file.fileName());
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    return in.readAll();
}

const std::vector<ZipEntry> kGoodEntries = {
    {"version.txt", "12\n"}, {"VNC/libvela_control.so", "ELF"}, {"Chromium_Lib/libcef.so", "ELF"}};

class CountingLoader : public IVelaDataSupportLoader {
public:
    int ServerVersion() override { return version; }
    void ServerLoad(QByteArray& out) override {
        ++loads;
        out += package;
    }
    void BeginInstall() override { ++begins; }
    void EndInstall() override { ++ends; }
    int version = 12, loads = 0, begins = 0, ends = 0;
    QByteArray package;
};

class Package : public ::testing::Test {
protected:
    void SetUp() override {
        key = NewPackageSigningKey();
        qputenv("VELA_PACKAGE_PUBLIC_KEY", PackagePublicKeyOf(key).toHex());
        VelaDataSupport::SetPath(folder.path() + "/Lib");
        VelaDataSupport::SetLoader(&loader);
    }
    void TearDown() override {
        VelaDataSupport::SetLoader(nullptr);
        qunsetenv("VELA_PACKAGE_PUBLIC_KEY");
    }
    QStringList Written() const {
        QStringList files;
        QDirIterator it(folder.path(), QDir::Files | QDir::System | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(folder.path()).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    QTemporaryDir folder;
    QByteArray key;
    CountingLoader loader;
};

TEST_F(Package, ASignedPackageIsUnpackedWithItsFolders) {
    VelaDataSupport::Install(SignPackage(MakeZip(kGoodEntries), key));
    EXPECT_EQ(Written(),
              (QStringList{"Lib/Chromium_Lib/libcef.so", "Lib/VNC/libvela_control.so", "Lib/version.txt"}));
    EXPECT_TRUE(VelaDataSupport::IsInstalled());
    EXPECT_EQ(VelaDataSupport::LocalVersion(), 12);
    EXPECT_EQ(VelaDataSupport::VNCClientDllName(), folder.path() + "/Lib/VNC/libvela_control.so");
    EXPECT_EQ(loader.begins, 1);
    EXPECT_EQ(loader.ends, 1);
}

TEST_F(Package, RefusedPackagesWriteNothing) {
    const QByteArray otherKey = NewPackageSigningKey();
    QByteArray tampered = SignPackage(MakeZip(kGoodEntries), key);
    tampered[40] = static_cast<char>(tampered[40] ^ 1);
    struct Row {
        const char* what;
        QByteArray package;
    };
    const auto withEntry = [&](ZipEntry extra) {
        auto entries = kGoodEntries;
        entries.push_back(std::move(extra));
        return SignPackage(MakeZip(entries), key);
    };
    const Row rows[] = {
        {"signed with another key", SignPackage(MakeZip(kGoodEntries), otherKey)},
        {"one byte changed", tampered},
        {"no signature", MakeZip(kGoodEntries)},
        {"marker cut short", SignPackage(MakeZip(kGoodEntries), key).chopped(1)},
        {"parent step", withEntry({"../evil.sh", "x"})},
        {"parent step inside", withEntry({"VNC/../../evil.sh", "x"})},
        {"absolute name", withEntry({"/tmp/evil.sh", "x"})},
        {"drive letter", withEntry({"C:/evil.sh", "x"})},
        {"backslash", withEntry({"..\\evil.sh", "x"})},
        {"symbolic link", withEntry({"VNC/link", "/etc/passwd", true})},
    };
    for (const Row& row : rows) {
        EXPECT_THROW(VelaDataSupport::Install(row.package), TPackageError) << row.what;
        EXPECT_TRUE(Written().isEmpty()) << row.what << ": " << Written().join(",").toStdString();
        EXPECT_EQ(VelaDataSupport::State(), cssNone);
    }
    QDir parent(folder.path());
    EXPECT_FALSE(parent.exists("evil.sh"));
}

// The key comes from the PackageKey setting first, then from the environment, then built in.
TEST(PackageKey, SettingThenEnvironmentThenBuiltIn) {
    const QByteArray settingKey(32, '\x07');
    const QByteArray environmentKey(32, '\x09');
    qunsetenv(kPackageKeyEnv);
    const QByteArray builtIn = PackagePublicKey();
    ASSERT_EQ(builtIn.size(), 32);
    qputenv(kPackageKeyEnv, environmentKey.toHex());
    struct Row {
        const char* what;
        QString setting;
        QByteArray expected;
    } rows[] = {
        {"setting", QString::fromLatin1(settingKey.toHex()), settingKey},
        {"setting, upper case and spaces", "  " + QString::fromLatin1(settingKey.toHex()).toUpper() + " ",
         settingKey},
        {"blank setting", QStringLiteral("   "), environmentKey},
        {"no setting", QString(), environmentKey},
        {"setting too short", QStringLiteral("0707"), QByteArray()},
        {"setting not hex", QString(64, QLatin1Char('z')), QByteArray()},
        {"setting with a stray character", QString::fromLatin1(settingKey.toHex()).replace(10, 1, "-"),
         QByteArray()},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PackagePublicKey(row.setting).toHex(), row.expected.toHex()) << row.what;
    qunsetenv(kPackageKeyEnv);
    EXPECT_EQ(PackagePublicKey(QString()), builtIn);
}

TEST_F(Package, ThePackageKeySettingOutranksTheEnvironment) {
    const QByteArray settingKey = NewPackageSigningKey();
    VelaDataSupport::SetPackageKey(QString::fromLatin1(PackagePublicKeyOf(settingKey).toHex()));
    // Signed with the environment's key only: refused while the setting names another one.
    EXPECT_THROW(VelaDataSupport::Install(SignPackage(MakeZip(kGoodEntries), key)), TPackageError);
    EXPECT_TRUE(Written().isEmpty());
    VelaDataSupport::Install(SignPackage(MakeZip(kGoodEntries), settingKey));
    EXPECT_TRUE(VelaDataSupport::IsInstalled());
    VelaDataSupport::SetPackageKey(QString());
}

TEST_F(Package, CheckAndInstallFetchesOnlyWhenNeeded) {
    loader.package = SignPackage(MakeZip(kGoodEntries), key);
    struct Step {
        const char* what;
        int serverVersion;
        int loadsAfter;
    };
    const Step steps[] = {
        {"missing: fetched whatever the server says", 0, 1},
        {"same version: nothing", 12, 1},
        {"server offers none: nothing", -1, 1},
        {"newer on the server: fetched", 13, 2},
    };
    for (const Step& s : steps) {
        loader.version = s.serverVersion;
        VelaDataSupport::CheckAndInstall();
        EXPECT_EQ(loader.loads, s.loadsAfter) << s.what;
        EXPECT_FALSE(VelaDataSupport::IsInstalling()) << s.what;
    }
    QFile::remove(VelaDataSupport::VersionFileName());
    EXPECT_EQ(VelaDataSupport::LocalVersion(), -1);

    // An empty package changes nothing and calls no notification.
    QDir(folder.path() + "/Lib").removeRecursively();
    loader.package.clear();
    loader.begins = loader.ends = 0;
    VelaDataSupport::CheckAndInstall();
    EXPECT_EQ(loader.begins + loader.ends, 0);
    EXPECT_FALSE(VelaDataSupport::IsInstalled());
}

// A signed archive whose last entry is damaged: unpacking fails part way, and neither a first
// installation nor an installed older version is left half written.
TEST_F(Package, ADamagedEntryLeavesTheFolderAsItWas) {
    const std::string big(4000, 'x');
    QByteArray archive = MakeZip({{"version.txt", "13\n"}, {"VNC/libvela_control.so", "NEW" + big}});
    const qsizetype header = archive.indexOf("VNC/libvela_control.so");
    ASSERT_GT(header, 0);
    archive[header + 40] = static_cast<char>(archive[header + 40] ^ 0x55);  // inside the deflated data
    const QByteArray damaged = SignPackage(archive, key);

    EXPECT_THROW(VelaDataSupport::Install(damaged), TPackageError);
    EXPECT_TRUE(Written().isEmpty()) << Written().join(",").toStdString();
    EXPECT_FALSE(VelaDataSupport::IsInstalled());

    VelaDataSupport::Install(SignPackage(MakeZip(kGoodEntries), key));
    const QStringList before = Written();
    EXPECT_THROW(VelaDataSupport::Install(damaged), TPackageError);
    EXPECT_EQ(Written(), before);
    EXPECT_EQ(VelaDataSupport::LocalVersion(), 12);
    QFile library(VelaDataSupport::VNCClientDllName());
    ASSERT_TRUE(library.open(QIODevice::ReadOnly));
    EXPECT_EQ(library.readAll(), QByteArray("ELF"));
    EXPECT_EQ(loader.begins, loader.ends);
}

// Installed means the screen-sharing library is there; the web renderer's slot is not asked.
TEST_F(Package, InstalledFollowsTheScreenSharingLibrary) {
    VelaDataSupport::Install(
        SignPackage(MakeZip({{"version.txt", "3\n"}, {"VNC/libvela_control.so", "ELF"}}), key));
    EXPECT_TRUE(VelaDataSupport::IsInstalled());
    EXPECT_EQ(VelaDataSupport::LocalVersion(), 3);
    QFile::remove(VelaDataSupport::VNCClientDllName());
    EXPECT_FALSE(VelaDataSupport::IsInstalled());
    EXPECT_EQ(VelaDataSupport::LocalVersion(), -1);
}

TEST(PackageEntryNames, OnlyNamesInsideTheFolderPass) {
    for (const char* good : {"a", "VNC/libvela_control.so", "dir/", "a/b/c.txt", "..a", "a..b/c"})
        EXPECT_TRUE(IsSafeEntryName(good)) << good;
    for (const char* bad : {"", "/a", "../a", "a/../b", "a/..", ".", "./a", "a//b", "C:a", "a\\b"})
        EXPECT_FALSE(IsSafeEntryName(bad)) << bad;
}

}  // namespace
}  // namespace vela::store

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
