// zelvo-release: signs a built Zelvo.app and packs a releases folder from it.
//   zelvo-release keygen KEYFILE         a new signing key (the file must not exist)
//   zelvo-release sign KEYFILE BUNDLE    signs the bundle, which then trusts that key
//   zelvo-release verify BUNDLE          checks the bundle against the key it trusts
//   zelvo-release pack BUNDLE OUTDIR     OUTDIR/Zelvo.zip and OUTDIR/version.txt
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_bundle/bundle_signature.h"
#include "zip_writer.h"

using namespace zelvo;

namespace {

// Exit code 2 marks a wrong command line, while failed() gives 1 for a command that was understood
// but did not succeed.
int usage() {
    std::fprintf(stderr,
                 "usage: zelvo-release keygen KEYFILE\n"
                 "       zelvo-release sign KEYFILE BUNDLE\n"
                 "       zelvo-release verify BUNDLE\n"
                 "       zelvo-release pack BUNDLE OUTDIR\n");
    return 2;
}

int failed(const std::string& message) {
    std::fprintf(stderr, "zelvo-release: %s\n", message.c_str());
    return 1;
}

// A text entry of the bundle's Info.json; empty when missing.
std::string infoString(const std::string& bundle, const std::string& key) {
    // A file that cannot be opened reads as empty text. With exceptions turned off, the parser
    // turns that and malformed JSON into a value that is no object, so both end in the same empty
    // result as a missing key.
    std::ifstream in(bundle + "/Info.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto info = nlohmann::json::parse(text, nullptr, false);
    // The order matters: info is const, and operator[] on a const object requires that the key
    // exists.
    if (!info.is_object() || !info.contains(key) || !info[key].is_string()) return "";
    return info[key].get<std::string>();
}

int keygen(const std::string& keyFile) {
    auto key = linux_platform::newSigningKey();
    if (!key) return failed(key.error());
    if (auto written = linux_platform::writeSigningKey(keyFile, *key); !written) return failed(written.error());
    // Only the public half and its id are printed; the key file is where the rest goes.
    std::printf("key id %s\npublic key %s\n", linux_platform::keyId(key->publicKey).c_str(),
                linux_platform::hexOf(key->publicKey).c_str());
    return 0;
}

int sign(const std::string& keyFile, const std::string& bundle) {
    auto key = linux_platform::readSigningKey(keyFile);
    if (!key) return failed(key.error());
    std::string identifier = infoString(bundle, "CFBundleIdentifier");
    // An unreadable Info.json or one without an identifier does not stop the signing; the built-in
    // identifier is used instead.
    if (identifier.empty()) identifier = ZELVO_BUNDLE_IDENTIFIER;
    if (auto signedNow = linux_platform::signBundle(bundle, *key, identifier); !signedNow)
        return failed(signedNow.error());
    std::printf("signed %s as %s with key %s\n", bundle.c_str(), identifier.c_str(),
                linux_platform::keyId(key->publicKey).c_str());
    return 0;
}

// Shared by verify and pack. The key is read from the bundle itself, so neither command needs a
// key file, and any failure to read it is reported as a bundle that is not signed.
Result<linux_platform::Manifest> verified(const std::string& bundle) {
    auto key = linux_platform::readTrustedKey(bundle);
    if (!key) return fail("the bundle is not signed (" + key.error() + ")");
    return linux_platform::verifyBundle(bundle, *key);
}

int verify(const std::string& bundle) {
    auto manifest = verified(bundle);
    if (!manifest) return failed(manifest.error());
    std::printf("%s: signed as %s with key %s, %zu entries as signed\n", bundle.c_str(),
                manifest->identifier.c_str(), manifest->keyId.c_str(), manifest->entries.size());
    return 0;
}

// The signature and the version are checked before anything is created, so a bundle that fails
// either check leaves the output folder untouched. The archive comes next and version.txt last.
int pack(const std::string& bundle, const std::string& outDir) {
    // A releases folder that no copy could install from is no release.
    auto manifest = verified(bundle);
    if (!manifest) return failed(manifest.error());
    const std::string version = infoString(bundle, "CFBundleShortVersionString");
    if (version.empty()) return failed(bundle + "/Info.json names no CFBundleShortVersionString");
    // An existing folder is accepted, so a new release can be packed over an old one. Parent
    // folders are not created.
    if (::mkdir(outDir.c_str(), 0755) != 0 && errno != EEXIST) return failed(outDir + ": " + std::strerror(errno));

    // The archive grows under a temporary name in the same folder, which keeps the later rename
    // within one file system. Zelvo.zip is therefore replaced in one step and is not seen half
    // written.
    const std::string zipPath = outDir + "/Zelvo.zip", partial = zipPath + ".partial";
    release::ZipWriter zip;
    // Each step runs only while packed still holds success, so the first error is the one
    // reported.
    Outcome packed = zip.open(partial);
    // The top entry is named Zelvo.app whatever the bundle's folder is called:
    // build/Test.app/Info.json becomes Zelvo.app/Info.json.
    if (packed) packed = release::addTree(zip, bundle, "Zelvo.app");
    // Closing has to come before the rename, since it writes the end of the archive.
    if (packed) packed = zip.close();
    if (packed && std::rename(partial.c_str(), zipPath.c_str()) != 0)
        packed = fail(zipPath + ": " + std::strerror(errno));
    if (!packed) {
        // Only the partial file is removed; a Zelvo.zip from an earlier run stays as it was.
        std::remove(partial.c_str());
        return failed(packed.error());
    }

    // Written only once the new archive is in place, so a failed packing does not announce a
    // version that the folder lacks.
    std::ofstream versionFile(outDir + "/version.txt", std::ios::binary | std::ios::trunc);
    versionFile << version << "\n";
    versionFile.close();
    // Tested after close, because buffered text may reach the disk only then and a failed flush
    // sets the stream's error state.
    if (!versionFile) return failed(outDir + "/version.txt could not be written");
    std::printf("%s and %s/version.txt: version %s, key %s\n", zipPath.c_str(), outDir.c_str(), version.c_str(),
                manifest->keyId.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Each command needs its exact number of arguments; one too many or too few ends in the usage
    // text.
    if (args.size() == 2 && args[0] == "keygen") return keygen(args[1]);
    if (args.size() == 3 && args[0] == "sign") return sign(args[1], args[2]);
    if (args.size() == 2 && args[0] == "verify") return verify(args[1]);
    if (args.size() == 3 && args[0] == "pack") return pack(args[1], args[2]);
    return usage();
}
