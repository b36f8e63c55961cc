/*
 * Builds small bundles, signs them with generated keys, changes them and checks what
 * SodiumCodeSigning says about the result. The object under test is made with the path of a
 * running bundle, and the key that bundle was signed with is the one it trusts. A test that
 * expects trust therefore signs the running bundle before creating the object, and a bundle to be
 * refused for a change is signed first and altered afterwards. The last test leaves bundles aside
 * and holds the manifest text to a single accepted spelling.
 */
#include "platform/app_bundle/sodium_code_signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/app_bundle/bundle_signature.h"
#include "support/temp_dir.h"

namespace zelvo {
namespace {

// The bundles made here have the modes of a release, which only their owner can write,
// whatever the umask of whoever runs the tests.
[[maybe_unused]] const mode_t kCallersUmask = ::umask(022);

namespace fs = std::filesystem;
using linux_platform::SigningKey;

const std::string kIdentifier = "org.zelvo.Test";

// Made at the first call and kept for the whole run, since a bundle signed with one key must be
// checked against that same key. The key differs from run to run, so expected key ids are computed
// and not written down.
const SigningKey& trustedKey() {
    static const SigningKey key = *linux_platform::newSigningKey();
    return key;
}

const SigningKey& otherKey() {
    static const SigningKey key = *linux_platform::newSigningKey();
    return key;
}

// A bundle of a few entries of each kind.
std::string makeBundle(const std::string& path) {
    fs::create_directories(path + "/bin");
    fs::create_directories(path + "/share/zelvo/doc");
    test::writeFile(path + "/Info.json", R"({"CFBundleIdentifier": "org.zelvo.Test"})");
    test::writeFile(path + "/bin/zelvo", "the daemon");
    ::chmod((path + "/bin/zelvo").c_str(), 0755);
    test::writeFile(path + "/share/zelvo/doc/index.html", "<p>help</p>");
    // The target is relative to share/, so it leads to share/zelvo/doc wherever the bundle is.
    fs::create_symlink("zelvo/doc", path + "/share/doc");
    return path;
}

void signWith(const std::string& bundle, const SigningKey& key, const std::string& identifier = kIdentifier) {
    const auto signedNow = linux_platform::signBundle(bundle, key, identifier);
    ASSERT_TRUE(signedNow) << signedNow.error();
}

platform::CodeRequirement requirement() { return {kIdentifier, linux_platform::keyId(trustedKey().publicKey)}; }

TEST(SodiumCodeSigning, AcceptsOnlyABundleSignedByTheTrustedKeyAsSignedWithNothingAdded) {
    test::TempDir dir;
    const std::string running = makeBundle(dir.file("running/Zelvo.app"));
    signWith(running, trustedKey());
    linux_platform::SodiumCodeSigning signing(running);
    const std::string trusted = linux_platform::keyId(trustedKey().publicKey);
    const std::string other = linux_platform::keyId(otherKey().publicKey);

    struct Case {
        const char* name;
        std::function<void(const std::string& bundle)> prepare;  // the signing included
        // Not a verdict: a bundle signed with the other key answers that key, and one with changed
        // files still answers the trusted key, because the signed manifest is intact. It is empty
        // when there is no signature, or when the manifest or trusted-key was altered.
        std::optional<std::string> keyId;  // what signerKeyId answers
        const char* refusal;  // part of checkValidity's message; null: accepted
    };
    auto signedBy = [](const SigningKey& key, std::string identifier = kIdentifier) {
        // The key is captured by reference, which holds because trustedKey and otherKey return
        // statics; the identifier is a parameter and must be copied.
        return [&key, identifier](const std::string& bundle) { signWith(bundle, key, identifier); };
    };
    auto signedThen = [](std::function<void(const std::string&)> change) {
        return [change](const std::string& bundle) {
            signWith(bundle, trustedKey());
            change(bundle);
        };
    };
    const std::vector<Case> cases = {
        {"a good one", signedBy(trustedKey()), trusted, nullptr},
        {"signed with another key", signedBy(otherKey()), other, "does not verify"},
        {"with another identifier", signedBy(trustedKey(), "org.other.Zelvo"), trusted,
         "signed as org.other.Zelvo, not org.zelvo.Test"},
        {"a file added", signedThen([](auto& b) { test::writeFile(b + "/bin/extra", "x"); }), trusted,
         "bin/extra is in the bundle but not in the manifest"},
        {"a directory added", signedThen([](auto& b) { fs::create_directory(b + "/lib"); }), trusted,
         "lib is in the bundle but not in the manifest"},
        {"a file changed, same size", signedThen([](auto& b) { test::writeFile(b + "/bin/zelvo", "THE daemon"); }),
         trusted, "bin/zelvo differs from the signed file"},
        {"a file removed", signedThen([](auto& b) { fs::remove(b + "/share/zelvo/doc/index.html"); }), trusted,
         "share/zelvo/doc/index.html is in the manifest but not in the bundle"},
        {"a file made writable by all", signedThen([](auto& b) { ::chmod((b + "/bin/zelvo").c_str(), 0777); }),
         trusted, "bin/zelvo can be written by its group or others"},
        {"a file made the owner's alone", signedThen([](auto& b) { ::chmod((b + "/bin/zelvo").c_str(), 0700); }),
         trusted, "bin/zelvo has other permissions than signed"},
        // The bundle folder is not listed; any mode its group and others cannot write to will do.
        {"the bundle folder made the owner's alone", signedThen([](auto& b) { ::chmod(b.c_str(), 0700); }), trusted,
         nullptr},
        {"the bundle folder made writable by all", signedThen([](auto& b) { ::chmod(b.c_str(), 0777); }), trusted,
         "Zelvo.app can be written by its group or others"},
        {"the manifest made writable by its group",
         signedThen([](auto& b) { ::chmod((b + "/signature/manifest").c_str(), 0664); }), trusted,
         "signature/manifest can be written by its group or others"},
        {"a symlink retargeted",
         signedThen([](auto& b) {
             fs::remove(b + "/share/doc");
             fs::create_symlink("/usr/share/doc", b + "/share/doc");
         }),
         trusted, "share/doc links elsewhere than signed"},
        {"a file replaced by a link to the same bytes",
         signedThen([](auto& b) {
             // The link leads to the same bytes, so comparing contents alone would pass it; the
             // entry's kind has to match as well. The move also puts an unlisted zelvo at the top
             // of the bundle, but the refusal expected is about bin/zelvo.
             fs::rename(b + "/bin/zelvo", b + "/zelvo");
             fs::create_symlink("../zelvo", b + "/bin/zelvo");
         }),
         trusted, "bin/zelvo is a symbolic link, not a file as signed"},
        {"the trusted key swapped for another",
         signedThen([](auto& b) {
             test::writeFile(b + "/signature/trusted-key", linux_platform::hexOf(otherKey().publicKey) + "\n");
         }),
         std::nullopt, "signature/trusted-key differs from the signed file"},
        {"the manifest edited",
         signedThen([](auto& b) {
             // The new line and the new folder agree, so a comparison of manifest and contents
             // would find no extra entry. The line is also out of order, as lib sorts before
             // share, but the refusal expected is that of the signature.
             const auto manifest = test::readFile(b + "/signature/manifest");
             test::writeFile(b + "/signature/manifest", manifest + "dir 0755 lib\n");
             fs::create_directory(b + "/lib");
         }),
         std::nullopt, "does not verify"},
        {"unsigned", [](auto&) {}, std::nullopt, "not signed"},
        {"its signature removed", signedThen([](auto& b) { fs::remove_all(b + "/signature"); }), std::nullopt,
         "not signed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps one change out of the next; signing and its running
        // bundle are shared and stay as they were.
        test::TempDir each;
        const std::string bundle = makeBundle(each.file("Zelvo.app"));
        c.prepare(bundle);
        EXPECT_EQ(signing.signerKeyId(bundle), c.keyId);
        const auto valid = signing.checkValidity(bundle, requirement());
        if (!c.refusal) {
            EXPECT_TRUE(valid) << valid.error();
        } else {
            ASSERT_FALSE(valid);
            EXPECT_NE(valid.error().find(c.refusal), std::string::npos) << valid.error();
        }
    }
}

TEST(SodiumCodeSigning, TheRequirementMustNameTheTrustedKeyAndTheBundleNotBeALink) {
    test::TempDir dir;
    const std::string running = makeBundle(dir.file("running/Zelvo.app"));
    signWith(running, trustedKey());
    linux_platform::SodiumCodeSigning signing(running);
    const std::string bundle = makeBundle(dir.file("new/Zelvo.app"));
    signWith(bundle, trustedKey());
    // The starting point passes, so each refusal below comes from the one thing changed.
    ASSERT_TRUE(signing.checkValidity(bundle, requirement()));

    auto otherKeyId = requirement();
    otherKeyId.signerKeyId = linux_platform::keyId(otherKey().publicKey);
    EXPECT_FALSE(signing.checkValidity(bundle, otherKeyId));
    auto otherIdentifier = requirement();
    otherIdentifier.identifier = "org.zelvo.Other";
    EXPECT_FALSE(signing.checkValidity(bundle, otherIdentifier));

    // The target passed above, so the link itself is what is refused; signerKeyId gives no answer
    // for it either.
    fs::create_symlink(bundle, dir.file("link.app"));
    EXPECT_FALSE(signing.checkValidity(dir.file("link.app"), requirement()));
    EXPECT_EQ(signing.signerKeyId(dir.file("link.app")), std::nullopt);
}

TEST(SodiumCodeSigning, AnUnsignedCopyTrustsNoBundle) {
    test::TempDir dir;
    const std::string running = makeBundle(dir.file("running/Zelvo.app"));
    linux_platform::SodiumCodeSigning signing(running);
    EXPECT_EQ(signing.signerKeyId(running), std::nullopt);
    const std::string bundle = makeBundle(dir.file("new/Zelvo.app"));
    // Signature and requirement agree here, and the bundle would pass under a signed running copy.
    // The refusal is due to the running copy alone.
    signWith(bundle, trustedKey());
    const auto valid = signing.checkValidity(bundle, requirement());
    ASSERT_FALSE(valid);
    EXPECT_NE(valid.error().find("trusts no signing key"), std::string::npos) << valid.error();
}

TEST(SodiumCodeSigning, NamesOfAnyBytesAreSignedAndCheckedAsTheyAre) {
    test::TempDir dir;
    const std::string bundle = makeBundle(dir.file("Zelvo.app"));
    // A manifest entry is one line with fields split by spaces, so a space or line end in a name
    // would break it up, and a bare percent sign would read as an escape.
    for (const char* name : {"with space", "line\nend", "per%cent", "caf\xc3\xa9", "tab\there"})
        test::writeFile(bundle + "/share/" + name, name);
    fs::create_symlink("with space", bundle + "/share/link to space");
    signWith(bundle, trustedKey());
    const auto manifest = test::readFile(bundle + "/signature/manifest");
    EXPECT_NE(manifest.find("share/with%20space\n"), std::string::npos) << manifest;
    // A link line has the target before the path, and both are escaped.
    EXPECT_NE(manifest.find("link with%20space share/link%20to%20space\n"), std::string::npos) << manifest;

    linux_platform::SodiumCodeSigning signing(bundle);
    EXPECT_TRUE(signing.checkValidity(bundle, requirement()));
    // Only the line end in the name becomes a space; contents and mode stay. The two names must
    // remain distinct for the check to notice.
    fs::rename(bundle + "/share/line\nend", bundle + "/share/line end");
    EXPECT_FALSE(signing.checkValidity(bundle, requirement()));
}

TEST(BundleManifest, ReadsOnlyTheTextItWrites) {
    // One entry of each type with the fields that type uses, listed in path order, which the
    // parser insists on.
    const linux_platform::Manifest manifest{
        "org.zelvo.Test",
        "0123456789abcdef",
        {{.type = linux_platform::ManifestEntry::Type::directory, .path = "bin", .mode = 0755},
         {.type = linux_platform::ManifestEntry::Type::file,
          .path = "bin/a b",
          .mode = 0644,
          .size = 3,
          .sha256 = std::string(64, 'a')},
         {.type = linux_platform::ManifestEntry::Type::link, .path = "lib", .target = "bin"}}};
    const std::string text = linux_platform::formatManifest(manifest);
    const auto parsed = linux_platform::parseManifest(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->identifier, manifest.identifier);
    EXPECT_EQ(parsed->keyId, manifest.keyId);
    EXPECT_EQ(parsed->entries, manifest.entries);

    // A valid header, so a row that starts with it fails for its entry alone.
    const std::string head = "zelvo-bundle-manifest 1\nidentifier org.zelvo.Test\nkey 0123456789abcdef\n";
    const std::string digest(64, 'a');
    // Some rows could still be understood, such as b%69n, which decodes to bin, or 03 for the size
    // 3. Refusing them leaves a manifest only one spelling. Paths must also rise strictly, which
    // rules out the second of two equal ones.
    const std::vector<std::pair<const char*, std::string>> malformed = {
        {"another format", "zelvo-bundle-manifest 2\nidentifier x\nkey y\n"},
        {"the bundle folder listed", head + "dir 0755 .\n"},
        {"a dot inside", head + "dir 0755 bin/.\n"},
        {"no line end at the end", head + "dir 0755 bin"},
        {"out of order", head + "dir 0755 lib\ndir 0755 bin\n"},
        {"twice the same path", head + "dir 0755 bin\ndir 0755 bin\n"},
        {"a climbing path", head + "dir 0755 ../bin\n"},
        {"an absolute path", head + "dir 0755 /bin\n"},
        {"an escape that need not be", head + "dir 0755 b%69n\n"},
        {"a broken escape", head + "dir 0755 b%6\n"},
        {"a digest in capitals", head + "file 0644 3 " + std::string(64, 'A') + " a\n"},
        {"a size that is no number", head + "file 0644 3x " + digest + " a\n"},
        {"a size with a leading zero", head + "file 0644 03 " + digest + " a\n"},
        {"a mode of three digits", head + "dir 755 bin\n"},
        {"an unknown type", head + "fifo 0644 a\n"},
        {"an empty line", head + "\n"},
        {"two spaces", head + "dir  0755 bin\n"},
    };
    for (const auto& [name, text] : malformed) EXPECT_FALSE(linux_platform::parseManifest(text)) << name;
}

}  // namespace
}  // namespace zelvo
