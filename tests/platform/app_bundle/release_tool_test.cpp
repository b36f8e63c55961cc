#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/app_bundle/libarchive_unarchiver.h"
#include "platform/app_bundle/sodium_code_signing.h"
#include "support/bundle.h"
#include "support/file_tree.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

test::RunResult release(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZELVO_RELEASE_TOOL);
    return test::run(arguments);
}

// The key id keygen reports.
std::string newKey(const std::string& keyFile) {
    const auto made = release({"keygen", keyFile});
    EXPECT_TRUE(made.ok()) << made.err;
    const std::string prefix = "key id ";
    const auto start = made.out.find(prefix);
    if (start == std::string::npos) return "";
    return made.out.substr(start + prefix.size(), made.out.find('\n', start) - start - prefix.size());
}

TEST(ReleaseTool, SignsACopyOfTheBuiltBundleAndPacksAReleaseThatUnpacksAndVerifies) {
    test::TempDir dir;
    const std::string bundle = test::makeBundleCopy(dir.file("build"), {{"CFBundleShortVersionString", "1.0.1"}});
    const std::string key = dir.file("release.key"), releases = dir.file("releases");
    const std::string keyId = newKey(key);
    ASSERT_EQ(keyId.size(), 16u);

    const auto signedNow = release({"sign", key, bundle});
    ASSERT_TRUE(signedNow.ok()) << signedNow.err;
    const auto packed = release({"pack", bundle, releases});
    ASSERT_TRUE(packed.ok()) << packed.err;
    EXPECT_EQ(test::readFile(releases + "/version.txt"), "1.0.1\n");

    const std::string folder = dir.file("unpacked");
    fs::create_directory(folder);
    const auto error = linux_platform::LibarchiveUnarchiver().extractZip(releases + "/Zelvo.zip", folder);
    ASSERT_FALSE(error) << error->message;
    EXPECT_EQ(fs::directory_iterator(folder)->path().filename(), "Zelvo.app") << "the bundle alone at the top";
    const std::string unpacked = folder + "/Zelvo.app";
    EXPECT_EQ(test::readFile(unpacked + "/bin/zelvo"), test::readFile(bundle + "/bin/zelvo"));

    const auto info = nlohmann::json::parse(test::readFile(bundle + "/Info.json"));
    linux_platform::SodiumCodeSigning signing(bundle);
    EXPECT_EQ(signing.signerKeyId(bundle), keyId);
    EXPECT_EQ(signing.signerKeyId(unpacked), keyId);
    const auto valid = signing.checkValidity(unpacked, {info["CFBundleIdentifier"].get<std::string>(), keyId});
    EXPECT_TRUE(valid) << valid.error();
}

TEST(ReleaseTool, SigningAgainReplacesTheSignatureAndTheTrustedKey) {
    test::TempDir dir;
    const std::string bundle = test::makeBundleCopy(dir.file("build"));
    const std::string first = newKey(dir.file("first.key")), second = newKey(dir.file("second.key"));
    ASSERT_TRUE(release({"sign", dir.file("first.key"), bundle}).ok());
    ASSERT_TRUE(release({"sign", dir.file("second.key"), bundle}).ok());
    EXPECT_EQ(linux_platform::SodiumCodeSigning(bundle).signerKeyId(bundle), second);
    const auto verified = release({"verify", bundle});
    EXPECT_TRUE(verified.ok()) << verified.err;
    EXPECT_NE(verified.out.find(second), std::string::npos) << verified.out;
}

TEST(ReleaseTool, PacksNoBundleThatDoesNotVerify) {
    test::TempDir dir;
    const std::string bundle = test::makeBundleCopy(dir.file("build"));
    fs::remove_all(bundle + "/signature");
    const auto unsignedPack = release({"pack", bundle, dir.file("unsigned")});
    EXPECT_FALSE(unsignedPack.ok());
    EXPECT_NE(unsignedPack.err.find("not signed"), std::string::npos) << unsignedPack.err;
    EXPECT_FALSE(fs::exists(dir.file("unsigned/Zelvo.zip")));

    newKey(dir.file("release.key"));
    ASSERT_TRUE(release({"sign", dir.file("release.key"), bundle}).ok());
    test::writeFile(bundle + "/share/zelvo/added", "x");
    const auto tamperedPack = release({"pack", bundle, dir.file("tampered")});
    EXPECT_FALSE(tamperedPack.ok());
    EXPECT_NE(tamperedPack.err.find("share/zelvo/added"), std::string::npos) << tamperedPack.err;
    EXPECT_FALSE(fs::exists(dir.file("tampered/Zelvo.zip")));
    EXPECT_FALSE(release({"verify", bundle}).ok());
}

TEST(ReleaseTool, SignsAndPacksNoBundleItsGroupOrOthersCanWriteTo) {
    test::TempDir dir;
    const std::string bundle = test::makeBundleCopy(dir.file("build"), {{"CFBundleShortVersionString", "1.0.1"}});
    const std::string key = dir.file("release.key");
    newKey(key);
    ASSERT_TRUE(release({"sign", key, bundle}).ok());
    struct Case {
        std::string path;  // in the bundle; empty for the bundle folder itself
        fs::perms mode;
    };
    const std::vector<Case> cases = {
        {"", fs::perms::all},
        {"bin", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec},
        {"bin/zelvo", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec},
        {"Info.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read |
                          fs::perms::others_write},
        {"signature/manifest.sig", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::group_write | fs::perms::others_read},
    };
    for (const auto& c : cases) {
        const std::string path = c.path.empty() ? bundle : bundle + "/" + c.path;
        SCOPED_TRACE(path);
        const auto was = fs::status(path).permissions();
        fs::permissions(path, c.mode);
        const auto before = test::fileTree(bundle);

        const auto signedNow = release({"sign", key, bundle});
        EXPECT_FALSE(signedNow.ok());
        EXPECT_NE(signedNow.err.find(path + " can be written by its group or others; only a bundle its owner alone "
                                            "can change is signed (chmod -R go-w " + bundle + ")"),
                  std::string::npos)
            << signedNow.err;
        EXPECT_EQ(test::fileTree(bundle), before) << "the bundle as it was, its signature too";
        const auto packed = release({"pack", bundle, dir.file("releases")});
        EXPECT_FALSE(packed.ok());
        EXPECT_NE(packed.err.find(path + " can be written by its group or others"), std::string::npos) << packed.err;
        EXPECT_FALSE(fs::exists(dir.file("releases/Zelvo.zip")));

        fs::permissions(path, was);
        const auto verified = release({"verify", bundle});
        EXPECT_TRUE(verified.ok()) << verified.err;
    }
}

TEST(ReleaseTool, AKeyFileIsOwnerOnlyAndNeverOverwritten) {
    test::TempDir dir;
    const std::string key = dir.file("release.key");
    newKey(key);
    struct stat status {};
    ASSERT_EQ(::stat(key.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string before = test::readFile(key);
    EXPECT_FALSE(release({"keygen", key}).ok());
    EXPECT_EQ(test::readFile(key), before);
    test::writeFile(dir.file("not.key"), "zelvo-signing-key 1\nabc\n");
    EXPECT_FALSE(release({"sign", dir.file("not.key"), test::makeBundleCopy(dir.file("build"))}).ok());
}

TEST(ReleaseTool, ABuildWithoutAKeyIsUnsigned) {
    if (*ZELVO_SIGNING_KEY) GTEST_SKIP() << "this build signs with " << ZELVO_SIGNING_KEY;
    EXPECT_FALSE(fs::exists(test::builtBundle() + "/signature"));
    EXPECT_EQ(linux_platform::SodiumCodeSigning(test::builtBundle()).signerKeyId(test::builtBundle()), std::nullopt);
}

}  // namespace
}  // namespace zelvo
