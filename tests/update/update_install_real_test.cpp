// The install with the real signature check, unpacking, replacement and download, on
// bundles signed with keys of the test's own, served by a local server. Run in a mount
// namespace of its own, where a folder can be made read-only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <utility>

#include "hotkey/key_tables.h"
#include "hotkey/push_to_talk.h"
#include "core/preferences.h"
#include "core/runtime_paths.h"
#include "platform/app_bundle/bundle_signature.h"
#include "platform/net/curl_download_session.h"
#include "platform/app_bundle/exchange_replacement.h"
#include "platform/app_bundle/libarchive_unarchiver.h"
#include "platform/posix/posix_processes.h"
#include "platform/app_bundle/sodium_code_signing.h"
#include "support/daemon_fixture.h"
#include "support/digest.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/wait.h"
#include "ui/menu/menu_handler.h"
#include "update/deployment.h"
#include "update/update_install.h"
#include "zip_writer.h"

namespace zelvo {
namespace {

// The bundles made here have the modes of a release, which only their owner can write,
// whatever the umask of whoever runs the tests.
[[maybe_unused]] const mode_t kCallersUmask = ::umask(022);

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using linux_platform::SigningKey;

// An upper bound for waits on a condition, generous because the server, the transfer and the child
// processes run for real.
constexpr double kTimeout = 30;
// The identifier in the running copy's bundle information and the default one for signing. A
// release signed with the trusted key under another identifier is still refused.
const std::string kIdentifier = "org.zelvo.Test";
// Appears in the failure alerts as the place for a manual download. The tests compare it as text;
// the archives come from the local server.
const std::string kSite = "https://zelvo.test/download";
// One message for several causes: a foreign key, a foreign identifier, no signature, or contents
// that differ from what was signed.
const std::string kNotSigned = "The downloaded update isn't signed by the developer of Zelvo, so it wasn't installed.";
// Covers archives that can't be unpacked as expected: truncated, wrongly named at the top, with
// entries leading outside, or past a size cap.
const std::string kDamaged = "The downloaded update is damaged.";
const std::string kNoSpace = "There isn't enough free space to install the update.";
const std::string kOthersCanWrite =
    "The downloaded update would let other users of this computer change Zelvo, so it wasn't installed.";

// The key is generated on the first call and kept for the process, so the installed bundle and the
// releases signed through this function share it.
const SigningKey& trustedKey() {
    static const SigningKey key = *linux_platform::newSigningKey();
    return key;
}

// A valid key of its own, so a release signed with it has a sound signature and fails only because
// the key isn't the installed copy's.
const SigningKey& otherKey() {
    static const SigningKey key = *linux_platform::newSigningKey();
    return key;
}

// Builds an unsigned bundle. The version goes into three files, so the trees of two versions
// differ in contents and a partial replacement would show. The path must not hold such a bundle
// already, because creating the symlink again would throw.
void makeBundle(const std::string& path, const std::string& version) {
    fs::create_directories(path + "/bin");
    fs::create_directories(path + "/share/zelvo/doc");
    // The raw string ends right after the opening quote of the value. For "1.0.1" the file reads
    // {"CFBundleShortVersionString": "1.0.1"}.
    test::writeFile(path + "/Info.json", R"({"CFBundleShortVersionString": ")" + version + "\"}");
    test::writeFile(path + "/bin/zelvo", "the daemon " + version);
    // Adding the bits keeps the read and write rights the file was created with; replacing them
    // would leave the daemon unreadable.
    fs::permissions(path + "/bin/zelvo", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    test::writeFile(path + "/share/zelvo/doc/index.html", "<p>" + version + "</p>");
    // The target is relative to share/, so it leads to share/zelvo/doc wherever the bundle lies.
    // This is a link that stays inside, which an install must accept, unlike those in the refusal
    // table.
    fs::create_symlink("zelvo/doc", path + "/share/doc");
}

// Signs the bundle as it stands now. Whatever must be covered by the signature has to be written
// before this call, and tests that want a mismatch change the bundle afterwards.
void signWith(const std::string& bundle, const SigningKey& key, const std::string& identifier = kIdentifier) {
    const auto signedNow = linux_platform::signBundle(bundle, key, identifier);
    ASSERT_TRUE(signedNow) << signedNow.error();
}

// Turns a failed step of the zip writer into a test failure with its error text.
void add(const Outcome& added) { ASSERT_TRUE(added) << added.error(); }

// Replaces the whole mode and, unlike creating a file, isn't reduced by the umask, so 0777 really
// means 0777 here.
void setMode(const std::string& path, unsigned mode) { fs::permissions(path, static_cast<fs::perms>(mode)); }

// A zip of the bundle under the top name, then any further entries.
void writeZip(const std::string& path, const std::string& bundle, const std::string& top,
              const std::function<void(release::ZipWriter&)>& more = {}) {
    // The additional entries go in after the bundle's tree and before close(). They can therefore
    // use paths that don't exist on disk, such as ones with "../" in them.
    release::ZipWriter zip;
    add(zip.open(path));
    add(release::addTree(zip, bundle, top));
    if (more) more(zip);
    add(zip.close());
}

// Keeps the fakes for dialogs, loop, application and processes but installs from a real signed
// bundle through real services. The tests start from version 1.0.0 with an offer of 1.0.1 unless
// they change it.
class UpdateInstallOnLinux : public test::DaemonFixture {
protected:
    // The bundle is signed before useRealServices() creates the signing service for it, and the
    // addresses are loaded once the local server's address is in the bundle information.
    void SetUp() override {
        eventTap.store(nullptr);
        makeBundle(installed, "1.0.0");
        signWith(installed, trustedKey());
        fakes.bundle.bundlePath = installed;
        fakes.bundle.info = {{"CFBundleShortVersionString", "1.0.0"},
                             {"CFBundleIdentifier", kIdentifier},
                             {"releasesURL", web.url("/releases")},
                             {"siteURL", kSite}};
        loadDeploymentAddresses();
        useRealServices();
        menu = std::make_unique<MenuHandler>();
        menu->updateAvailable = "1.0.1";
        menu->rebuildMenu();
    }

    // Everything the install reaches but the relaunch, which would outlive the test.
    void useRealServices() {
        // The fixture owns the service while the service table holds a plain pointer to it. A test
        // that rebuilds the installed bundle calls this function again to get a service made for
        // the new one.
        signing = std::make_unique<linux_platform::SodiumCodeSigning>(installed);
        // Starts from the services already installed, so whatever isn't replaced below remains a
        // fake. That includes the processes, where the relaunch is only recorded.
        auto services = platform::services();
        services.codeSigning = signing.get();
        services.unarchiver = &unarchiver;
        services.fileReplacement = &replacement;
        services.downloads = &downloads;
        platform::install(services);
    }

    // A signed 1.0.1 beside the test's other files, not yet packed.
    std::string newRelease(const std::string& name) {
        // The folder differs by name and the bundle is called Zelvo.app in each, because that is
        // the name the archive needs at its top.
        const std::string bundle = dir.file("releases/" + name + "/Zelvo.app");
        makeBundle(bundle, "1.0.1");
        return bundle;
    }
    // What the releases folder answers for the archive, whatever its state.
    void serveAs(std::function<test::Response()> answer) {
        web.setHandler([answer](const test::Request& request) {
            // The prefix includes the time stamp parameter, so a request without it gets a 404 and
            // the install fails.
            if (!request.target.starts_with("/releases/Zelvo.zip?t=")) return test::notFound(request);
            return answer();
        });
    }
    // What the releases folder answers for the archive.
    void serve(const std::string& zipPath) {
        web.setHandler([zipPath](const test::Request& request) {
            // Existence is tested when the request comes in, not when the handler is set. A case
            // that makes no archive gets its 404 this way.
            if (!request.target.starts_with("/releases/Zelvo.zip?t=") || !fs::exists(zipPath))
                return test::notFound(request);
            test::Response response;
            response.bodyFile = zipPath;
            return response;
        });
    }

    Strings alerts() {
        Strings out;
        for (const auto& alert : fakes.dialogs.alerts) out.push_back(alert.messageText + " / " + alert.informativeText);
        return out;
    }
    // A download in progress or left behind is recognised by its name in the command directory.
    bool downloadsLeft() {
        for (const auto& name : test::entriesOf(commandDir))
            if (name.starts_with(".download")) return true;
        return false;
    }

    // Installs what the releases folder serves and sees it refused with the message, the
    // installed bundle still the tree it was before.
    void installAndExpectRefusal(const std::string& message, const std::map<std::string, std::string>& before) {
        // Alerts and log are reset first, so the comparisons below see this install alone and the
        // function can run once per case. The snapshot is the caller's, taken before its first
        // case.
        fakes.dialogs.alerts.clear();
        loggedSinceLastLook();
        menu->performUpdate();
        // The loop has to run here, since the result of the download is delivered through it.
        // Ending without an alert within the timeout ends this function, not the calling test.
        ASSERT_TRUE(fakes.loop.waitFor([&] { return !fakes.dialogs.alerts.empty(); }, kTimeout));
        EXPECT_EQ(alerts(), Strings{"Update Failed / " + message +
                                    "\n\nYou can also download the latest version from " + kSite + "."});
        EXPECT_EQ(loggedSinceLastLook(), (Strings{"Downloading update...", "Update failed: " + message}));
        EXPECT_FALSE(menu->isInstallingUpdate);
        EXPECT_EQ(test::fileTree(installed), before);
        // Checks the parent folder as well as the bundle: an unpacking or replacement that was
        // given up must not leave a neighbour behind.
        EXPECT_EQ(test::entriesOf(apps), std::set<std::string>{"Zelvo.app"}) << "no temporary folder left";
        EXPECT_TRUE(fakes.processes.children.empty()) << "nothing relaunched";
        // The session removes its file once the completion has returned, which may be after the alert.
        EXPECT_TRUE(test::waitUntil([&] { return !downloadsLeft(); }, kTimeout));
    }

    test::HttpServer web{test::notFound};
    // The paths are initialised in the order they are declared, so apps has to come before
    // installed, which is built from it.
    const std::string apps = dir.file("apps");
    const std::string installed = apps + "/Zelvo.app";
    std::unique_ptr<linux_platform::SodiumCodeSigning> signing;
    linux_platform::LibarchiveUnarchiver unarchiver;
    linux_platform::ExchangeReplacement replacement;
    linux_platform::CurlDownloadSession downloads{fakes.loop};
    // Declared last and so destroyed first, while the services and the download session it may use
    // still exist.
    std::unique_ptr<MenuHandler> menu;
};

// Each case makes an archive that is wrong in one respect, and every refusal must leave the
// installed tree unchanged. The table also fixes which message belongs to which cause.
TEST_F(UpdateInstallOnLinux, RefusesEveryArchiveNotSignedAsTheRunningCopyOrNotWhole) {
    struct Case {
        std::string name;
        // Makes the archive at its path from a fresh unsigned 1.0.1 bundle.
        std::function<void(const std::string& zip, const std::string& bundle)> make;
        std::string message;
        std::string mustNotExist = "";  // under the test's directory
    };
    // For changes between signing and packing: the archive is well formed, but the bundle in it no
    // longer matches its signature or carries other modes.
    const auto signedThen = [](std::function<void(const std::string& bundle)> change) {
        return [change](const std::string& zip, const std::string& bundle) {
            signWith(bundle, trustedKey());
            change(bundle);
            writeZip(zip, bundle, "Zelvo.app");
        };
    };
    // For entries the signature doesn't know, written straight into the archive while the bundle
    // on disk stays as signed.
    const auto signedWithExtra = [](std::function<void(release::ZipWriter&)> extra) {
        return [extra](const std::string& zip, const std::string& bundle) {
            signWith(bundle, trustedKey());
            writeZip(zip, bundle, "Zelvo.app", extra);
        };
    };
    const std::string root = dir.path();
    // The changed daemon file has the same length as the signed one, "THE" for "the", so a
    // comparison of sizes wouldn't find it. From an unpacking folder directly inside apps, three
    // steps up from Zelvo.app lead to the test's own directory, where the escaped files are looked
    // for.
    const std::vector<Case> cases = {
        {"signed with another key",
         [](auto& zip, auto& bundle) {
             signWith(bundle, otherKey());
             writeZip(zip, bundle, "Zelvo.app");
         },
         kNotSigned},
        {"signed as another identifier",
         [](auto& zip, auto& bundle) {
             signWith(bundle, trustedKey(), "org.other.Zelvo");
             writeZip(zip, bundle, "Zelvo.app");
         },
         kNotSigned},
        {"not signed", [](auto& zip, auto& bundle) { writeZip(zip, bundle, "Zelvo.app"); }, kNotSigned},
        {"a file added after signing", signedThen([](auto& b) { test::writeFile(b + "/bin/helper", "x"); }),
         kNotSigned},
        {"a file changed after signing",
         signedThen([](auto& b) { test::writeFile(b + "/bin/zelvo", "THE daemon 1.0.1"); }), kNotSigned},
        {"a file removed after signing", signedThen([](auto& b) { fs::remove(b + "/share/zelvo/doc/index.html"); }),
         kNotSigned},
        {"no Zelvo.app at the top",
         [](auto& zip, auto& bundle) {
             // The signature is good here; only the name of the top folder is wrong.
             signWith(bundle, trustedKey());
             writeZip(zip, bundle, "Zelvo-1.0.1.app");
         },
         kDamaged},
        {"an entry with ../",
         signedWithExtra([](auto& zip) { add(zip.addFile("Zelvo.app/../../../climbed", 0644, "out")); }), kDamaged,
         "climbed"},
        {"an absolute entry",
         signedWithExtra([root](auto& zip) { add(zip.addFile(root + "/absolute", 0644, "out")); }), kDamaged,
         "absolute"},
        {"a symlink pointing out, then a file through it",
         signedWithExtra([](auto& zip) {
             // The link comes first in the archive. An unpacker that created it and then followed
             // it would write the next entry to outside/x, beyond the bundle.
             add(zip.addSymlink("Zelvo.app/out", "../../../outside"));
             add(zip.addFile("Zelvo.app/out/x", 0644, "out"));
         }),
         kDamaged, "outside/x"},
        {"a symlink pointing out alone",
         signedWithExtra([root](auto& zip) { add(zip.addSymlink("Zelvo.app/share/out", root)); }), kDamaged},
        // A genuine release repacked: the archive claims the modes it was packed with.
        {"repacked with Zelvo.app/ at 0777", signedThen([](auto& b) { setMode(b, 0777); }),
         kOthersCanWrite},
        {"repacked with a file at 0666",
         signedThen([](auto& b) { setMode(b + "/share/zelvo/doc/index.html", 0666); }), kOthersCanWrite},
        {"repacked with its daemon group-writable at 0775", signedThen([](auto& b) { setMode(b + "/bin/zelvo", 0775); }),
         kOthersCanWrite},
        {"repacked with a folder group-writable at 0775", signedThen([](auto& b) { setMode(b + "/share/zelvo", 0775); }),
         kOthersCanWrite},
        {"repacked with its manifest at 0666", signedThen([](auto& b) { setMode(b + "/signature/manifest", 0666); }),
         kOthersCanWrite},
        {"a truncated archive",
         [](auto& zip, auto& bundle) {
             signWith(bundle, trustedKey());
             writeZip(zip, bundle, "Zelvo.app");
             // A zip keeps its directory of entries at the end, so the first half alone has lost
             // it.
             fs::resize_file(zip, fs::file_size(zip) / 2);
         },
         kDamaged},
        {"not found", [](auto&, auto&) {}, "The download failed (HTTP 404)."},
    };
    // One snapshot serves the whole table, so damage by an earlier case can't become the expected
    // state of a later one.
    const auto before = test::fileTree(installed);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The number is raised here and used again on the next line, so archive and bundle of a
        // case share it and no case meets files of another.
        const std::string zip = dir.file("releases/Zelvo-" + std::to_string(++n) + ".zip");
        c.make(zip, newRelease(std::to_string(n)));
        serve(zip);
        installAndExpectRefusal(c.message, before);
        if (!c.mustNotExist.empty()) {
            // symlink_status doesn't follow links, so even a dangling symlink at that path counts
            // as something written outside.
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file(c.mustNotExist))));
        }
    }
}

// The signatures are good except in the last case, so the version decides. The running copy is
// 1.0.0, and the version in the signed bundle is compared with the offer first and with the
// running copy second.
TEST_F(UpdateInstallOnLinux, RefusesASignedReleaseThatIsNotTheOfferedVersionOrNotNewer) {
    const std::string older = "The downloaded update is older than the version that was offered, so it wasn't installed.";
    const std::string notOffered = "The downloaded update isn't the version that was offered, so it wasn't installed.";
    const std::string notNewer = "The downloaded update isn't newer than the version you have, so it wasn't installed.";
    struct Case {
        std::string name;
        std::optional<std::string> offered;
        std::string version;  // the signed bundle's; none in its Info.json when empty
        std::string message;
        std::function<void(const std::string& bundle)> afterSigning = {};
    };
    // 0.9.0 under an offer of 1.0.5 fails against the offer, though it is also older than the
    // running 1.0.0. Under its own offer it passes that step and fails as not newer. In the last
    // case the edited Info.json names the offered 1.0.5, yet the message is about the signature,
    // so the signature is verified before the version is believed.
    const std::vector<Case> cases = {
        {"an older release under a newer offer", "1.0.5", "0.9.0", older},
        {"the running version under its own offer", "1.0.0", "1.0.0", notNewer},
        {"an older release under its own offer", "0.9.0", "0.9.0", notNewer},
        {"a newer release than offered", "1.0.1", "1.0.2", notOffered},
        {"no version in its Info.json", "1.0.1", "", notOffered},
        {"no offer known", std::nullopt, "1.0.1", notOffered},
        {"the offered version written in after signing", "1.0.5", "0.9.0", kNotSigned,
         [](const std::string& bundle) {
             test::writeFile(bundle + "/Info.json", R"({"CFBundleShortVersionString": "1.0.5"})");
         }},
    };
    const auto before = test::fileTree(installed);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bundle = dir.file("releases/v" + std::to_string(++n) + "/Zelvo.app");
        makeBundle(bundle, c.version);
        // Done before signing, so the missing version is part of a validly signed bundle and isn't
        // taken for a later change.
        if (c.version.empty()) test::writeFile(bundle + "/Info.json", "{}");
        signWith(bundle, trustedKey());
        // Runs between signing and packing, so the archive carries the change and the old
        // signature.
        if (c.afterSigning) c.afterSigning(bundle);
        const std::string zip = dir.file("releases/Zelvo-v" + std::to_string(n) + ".zip");
        writeZip(zip, bundle, "Zelvo.app");
        serve(zip);
        // Set for each case, including to nullopt: without a known offer even a newer, properly
        // signed release is refused.
        menu->updateAvailable = c.offered;
        installAndExpectRefusal(c.message, before);
    }
}

// Bytes that deflate cannot shrink.
std::string randomBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::ifstream("/dev/urandom", std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
    return bytes;
}

// A file of that length that takes no space, read as zeros.
std::string sparseFile(const std::string& path, std::uintmax_t size) {
    fs::create_directories(fs::path(path).parent_path());
    test::writeFile(path, "");
    // Extending the file leaves a hole, so even the 64 GiB one needs hardly any disk space.
    fs::resize_file(path, size);
    return path;
}

// The expected message tells when the install stopped. Releases with unsigned additions would be
// reported as not signed if verification were reached; "damaged" shows that a cap ended the work
// earlier.
TEST_F(UpdateInstallOnLinux, StopsAtTheFirstCapOnTheDownloadOrTheUnpackingBeforeAnythingIsVerified) {
    struct Case {
        std::string name;
        std::function<test::Response()> answer;
        // Cases that don't test the length of the transfer keep the normal cap.
        std::int64_t archiveCap = kMaxUpdateArchiveBytes;
    };
    const auto archive = [](const std::string& zip) {
        return [zip] {
            test::Response response;
            response.bodyFile = zip;
            return response;
        };
    };
    // A genuine release with more in it, signed or added after signing.
    const auto release = [&](const std::string& name, std::function<void(const std::string& bundle)> inside,
                             std::function<void(release::ZipWriter&)> added = {}) {
        // What inside writes is covered by the signature; what added puts in the archive is not.
        // Both kinds must hit the same cap, so a valid signature doesn't buy a release more room.
        const std::string bundle = newRelease(name);
        if (inside) inside(bundle);
        signWith(bundle, trustedKey());
        const std::string zip = dir.file("releases/Zelvo-" + name + ".zip");
        writeZip(zip, bundle, "Zelvo.app", added);
        return zip;
    };
    // The cast comes before the shift because 64 << 30 doesn't fit in an int.
    const std::string huge = sparseFile(dir.file("releases/huge"), std::uintmax_t{64} << 30);
    // The first archive is refused for its announced length. The zeros compress to a tiny archive
    // far below the download cap, so the unpacked size has to stop those. The 10,000 files are
    // empty and add no contents, so it is their number that counts.
    const std::vector<Case> cases = {
        {"an archive announced a byte longer than 1 GiB",
         archive(sparseFile(dir.file("releases/long"), kMaxUpdateArchiveBytes + 1))},
        {"an archive that never ends",
         [huge] {
             test::Response response;
             response.bodyFile = huge;
             // Without an announced length the cap can be noticed only by counting bytes as they
             // arrive. The case lowers the cap to 262,144 bytes so that little has to be sent.
             response.withoutLength = true;
             return response;
         },
         256 * 1024},
        {"a signed release with 8 MiB of zeros in it",
         archive(release("zeros", [](const std::string& bundle) {
             test::writeFile(bundle + "/share/zelvo/zeros", std::string(8 << 20, '\0'));
         }))},
        {"a signed release with 8 MiB of zeros added",
         archive(release("zeros-added", {},
                         [](release::ZipWriter& zip) {
                             add(zip.addFile("Zelvo.app/zeros", 0644, std::string(8 << 20, '\0')));
                         }))},
        {"a signed release with 10,000 files added",
         archive(release("entries", {}, [](release::ZipWriter& zip) {
             for (int i = 0; i < 10'000; ++i) add(zip.addFile("Zelvo.app/many/" + std::to_string(i), 0644, ""));
         }))},
    };
    const auto before = test::fileTree(installed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cap is a global that the install reads, so it is set before the download starts and
        // put back after the loop for the tests that follow in this process.
        maxUpdateArchiveBytes = c.archiveCap;
        serveAs(c.answer);
        installAndExpectRefusal(kDamaged, before);
    }
    maxUpdateArchiveBytes = kMaxUpdateArchiveBytes;
}

TEST_F(UpdateInstallOnLinux, AnUnpackingPastTheFreeSpaceStopsWithItsOwnMessage) {
    if (!std::getenv("ZELVO_ISOLATED"))
        GTEST_SKIP() << "needs a mount namespace of its own for a small tmpfs, which this system does not give";
    // The app's folder on a file system of 16 MiB, an archive of 7.8 MiB downloaded beside
    // it: the unpacked bundle would fit in what is left, but not leave a tenth of it free.
    ASSERT_EQ(::mount("tmpfs", apps.c_str(), "tmpfs", 0, "size=16m,mode=0755"), 0) << std::strerror(errno);
    // The new mount hides the bundle that SetUp() made, so it is built and signed again, and the
    // signing service is created anew for it.
    makeBundle(installed, "1.0.0");
    signWith(installed, trustedKey());
    useRealServices();
    const std::string bundle = newRelease("big");
    // About 7.8 MiB (8,178,892 bytes). Random contents keep the archive as large as the bundle: of
    // 16 MiB, some 8.2 remain after the download and about 0.4 would remain after unpacking, less
    // than a tenth.
    test::writeFile(bundle + "/share/zelvo/noise", randomBytes((78 << 20) / 10));
    signWith(bundle, trustedKey());
    const std::string zip = dir.file("releases/Zelvo.zip");
    writeZip(zip, bundle, "Zelvo.app");
    serve(zip);

    installAndExpectRefusal(kNoSpace, test::fileTree(installed));
    // The transfer closes the archive, whose folder is gone, once its completion has returned.
    EXPECT_TRUE(test::waitUntil([&] { return ::umount2(apps.c_str(), 0) == 0; }, kTimeout)) << std::strerror(errno);
}

// The server holds back its answer, which keeps the install in progress for as long as the test
// wants to look at the menu.
TEST_F(UpdateInstallOnLinux, QuitWaitsWhileTheUpdateInstalls) {
    // Released however the test ends, so that the server's thread can end.
    struct Answer {
        std::promise<void> promise;
        bool given = false;
        void give() {
            // The test and the destructor both call give(), and setting a promise twice throws, so
            // the flag lets just the first call through.
            if (!std::exchange(given, true)) promise.set_value();
        }
        ~Answer() { give(); }
    } answer;
    // A shared future can be copied into the handler and waited on by more than one request, which
    // a plain future doesn't allow.
    auto answered = answer.promise.get_future().share();
    web.setHandler([answered](const test::Request& request) {
        answered.wait();
        return test::notFound(request);
    });
    // Returns a copy of the row as the menu has it at that moment, so it must be called again
    // after each change of state.
    const auto quitRow = [&] {
        for (const auto& row : fakes.statusBar.item->menu)
            if (row.title == "Quit") return row;
        ADD_FAILURE() << "no Quit row";
        return platform::MenuItemModel{};
    };
    menu->performUpdate();
    // Waits for the request to reach the server, so the assertions below run during the download
    // and not before it.
    ASSERT_TRUE(test::waitUntil([&] { return !web.requests().empty(); }, kTimeout)) << "the download began";
    EXPECT_FALSE(quitRow().enabled);
    // Ending the daemon throws Exited in the fake application, so reaching the next line already
    // shows that the request to quit was ignored.
    menu->perform(quitRow());  // as a peer might send it, disabled or not
    EXPECT_TRUE(menu->isInstallingUpdate);

    answer.give();
    ASSERT_TRUE(fakes.loop.waitFor([&] { return !fakes.dialogs.alerts.empty(); }, kTimeout));
    EXPECT_EQ(loggedSinceLastLook(), (Strings{"Downloading update...", "Update failed: The download failed (HTTP 404)."}));
    EXPECT_TRUE(quitRow().enabled);
    // The failed download has ended the install, and the same row now has to quit. The exception
    // is how the fake reports it, with the exit status.
    try {
        menu->perform(quitRow());
        FAIL() << "Quit did not end the daemon once the install was over";
    } catch (const fake::FakeApplication::Exited& exited) {
        EXPECT_EQ(exited.status, 0);
    }
}

// The successful path from download to relaunch. The daemon ends itself afterwards, which appears
// here as the Exited exception.
TEST_F(UpdateInstallOnLinux, ASignedArchiveTakesTheInstalledBundlesPlaceWhole) {
    const std::string bundle = newRelease("good");
    // A mode the unpacking would not give of itself, which the installed bundle takes as signed.
    setMode(bundle + "/bin/zelvo", 0700);
    signWith(bundle, trustedKey());
    // The bundle folder is not listed: repacked at a mode no one else can write through, it
    // still installs, with that mode and its owner's rights, which later updates need.
    setMode(bundle, 0550);
    const std::string zip = dir.file("releases/Zelvo.zip");
    writeZip(zip, bundle, "Zelvo.app");
    serve(zip);
    // The expected mode of the installed folder: 0550 as packed plus the owner's write right gives
    // 0750. It is set on the source after packing, so the archive isn't affected and the snapshot
    // below can serve as the expected tree.
    setMode(bundle, 0750);
    const auto newTree = test::fileTree(bundle);

    menu->performUpdate();
    try {
        // Success leaves this call through the exception. Returning normally means that an alert
        // came or time ran out, so the alerts are printed.
        fakes.loop.waitFor([&] { return !fakes.dialogs.alerts.empty(); }, kTimeout);
        FAIL() << "the daemon did not end: " << testing::PrintToString(alerts());
    } catch (const fake::FakeApplication::Exited& exited) {
        EXPECT_EQ(exited.status, 0);
    }
    // Compares the whole tree, so a file left over from 1.0.0 or a lost mode would fail here as
    // well as a missing file.
    EXPECT_EQ(test::fileTree(installed), newTree);
    EXPECT_TRUE(linux_platform::verifyBundle(installed, trustedKey().publicKey));
    EXPECT_EQ(test::entriesOf(apps), std::set<std::string>{"Zelvo.app"});
    EXPECT_TRUE(test::waitUntil([&] { return !downloadsLeft(); }, kTimeout));
    // One process was started, the relaunch, and its last argument is the bundle's path, the same
    // place as before the update.
    ASSERT_EQ(fakes.processes.children.size(), 1u);
    EXPECT_EQ(fakes.processes.children[0]->request.arguments.back(), installed);
}

// A transfer that fails is told of in a sentence about the update server, with libcurl's
// words beside it in the log; nothing reaches the unpacker.
TEST_F(UpdateInstallOnLinux, ACutOrUnreachableDownloadIsToldInASentenceAndTheLogKeepsTheLibrarysWords) {
    int closedPort;
    {
        test::HttpServer gone(test::notFound);
        // The server has been destroyed when the block ends, which leaves a port number that was
        // valid a moment ago and where nothing listens.
        closedPort = gone.port();
    }
    const std::string body = test::patternedBytes(200 * 1024);
    // 44,042 bytes, 10 more than 43 KB. The sentence has to say 43 KB, so the amount is given in
    // whole units of 1,024 bytes.
    constexpr std::size_t kCut = 43 * 1024 + 10;
    web.setHandler([&](const test::Request& request) {
        test::Response response{200, {}, body};
        response.cutAfter = kCut;
        return request.target.starts_with("/releases/Zelvo.zip?t=") ? response : test::notFound(request);
    });
    const struct {
        std::string name;
        std::string releases;
        std::string sentence;
        std::string libraryWords;  // how libcurl's text begins
    } rows[] = {
        {"cut after 43 KB", web.url("/releases"), "The connection to the update server broke off after 43 KB.",
         "Transferred a partial file"},
        {"a closed port", "http://127.0.0.1:" + std::to_string(closedPort) + "/releases",
         "Zelvo couldn't reach the update server.", "Couldn't connect to server"},
    };
    const auto before = test::fileTree(installed);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The address takes effect only through loadDeploymentAddresses(), so both steps are
        // needed to direct the next install to the closed port.
        fakes.bundle.info["releasesURL"] = row.releases;
        loadDeploymentAddresses();
        fakes.dialogs.alerts.clear();
        loggedSinceLastLook();
        menu->performUpdate();
        ASSERT_TRUE(fakes.loop.waitFor([&] { return !fakes.dialogs.alerts.empty(); }, kTimeout));
        EXPECT_EQ(alerts(), Strings{"Update Failed / " + row.sentence +
                                    "\n\nYou can also download the latest version from " + kSite + "."});
        const auto lines = loggedSinceLastLook();
        // The next check reads the second line, so the test stops here if the log doesn't have
        // exactly two.
        ASSERT_EQ(lines.size(), 2u);
        // Compares just the beginning, because libcurl may add details after these words, such as
        // byte counts or the host.
        EXPECT_TRUE(lines[1].starts_with("Update failed: " + row.sentence + " (" + row.libraryWords)) << lines[1];
        EXPECT_EQ(test::fileTree(installed), before);
        EXPECT_EQ(test::entriesOf(apps), std::set<std::string>{"Zelvo.app"});
        EXPECT_TRUE(test::waitUntil([&] { return !downloadsLeft(); }, kTimeout));
    }
}

TEST_F(UpdateInstallOnLinux, ACopyInAFolderItCannotWriteOrUnsignedRefusesBeforeDownloading) {
    if (!std::getenv("ZELVO_ISOLATED")) GTEST_SKIP() << "needs a mount namespace of its own";
    struct Case {
        std::string name;
        // arrange puts the copy in the state that forbids updating and undo takes it back, so the
        // cases don't affect each other.
        std::function<void()> arrange, undo;
        std::string alert;
    };
    // A bind mount of the folder onto itself makes it a mount point, and the second call makes
    // that mount read-only. Two calls are needed since the first ignores the read-only flag.
    // Unlike permission bits, this also holds for root.
    const auto readOnly = [&] {
        ASSERT_EQ(::mount(apps.c_str(), apps.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, apps.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    };
    const auto writable = [&] { ASSERT_EQ(::umount2(apps.c_str(), 0), 0) << std::strerror(errno); };
    const std::string unsignedCopy = dir.file("unsigned/Zelvo.app");
    makeBundle(unsignedCopy, "1.0.0");
    const std::vector<Case> cases = {
        {"a read-only folder", readOnly, writable,
         "Can't Update Zelvo Here / Zelvo is installed in a folder it can't write to, so it can't update itself "
         "there. Update it the way you installed it, or move it to a folder of your own and open it from there."},
        {"an unsigned copy", [&] { fakes.bundle.bundlePath = unsignedCopy; },
         [&] { fakes.bundle.bundlePath = installed; },
         "Can't Install Updates / This copy of Zelvo isn't signed, so it can't check that updates are genuine. "
         "It's probably a development build."},
    };
    const auto before = test::fileTree(installed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.dialogs.alerts.clear();
        c.arrange();
        menu->performUpdate();
        // Running the pending work is enough: the refusal comes before any transfer, so there is
        // nothing to wait for.
        fakes.loop.runPending();
        // Undone before the assertions, so a failed one can't leave the folder read-only for the
        // next case or for the removal of the test's directory.
        c.undo();
        EXPECT_EQ(alerts(), Strings{c.alert});
        EXPECT_FALSE(menu->isInstallingUpdate);
        EXPECT_TRUE(web.requests().empty());
        EXPECT_EQ(test::fileTree(installed), before);
        EXPECT_EQ(test::entriesOf(apps), std::set<std::string>{"Zelvo.app"});
    }
    // Not even "Downloading update..." was logged in either case.
    EXPECT_EQ(logged(), Strings{});
}

// The bundle's daemon as a script that notes how it was started.
std::string makeNotingBundle(const std::string& path, const std::string& notes) {
    fs::create_directories(path + "/bin");
    // Fields 6 and 7 of the stat file are the session and the terminal; cutting at spaces works
    // because the name "zelvo" has none. The notes are written under another name and then
    // renamed, so once the file exists it is complete and the test can read it at once.
    test::writeFile(path + "/bin/zelvo",
                    "#!/bin/sh\n"
                    "set -- $(cut -d' ' -f6,7 /proc/$$/stat)\n"
                    "echo \"pid=$$ session=$1 tty=$2 stdin=$(readlink /proc/$$/fd/0)\" >" + notes + ".partial\n"
                    "mv " + notes + ".partial " + notes + "\n");
    fs::permissions(path + "/bin/zelvo", fs::perms::owner_all);
    return path;
}

// The pid of a child of parent running the program, or 0.
pid_t childRunning(pid_t parent, const std::string& program) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Besides processes, /proc has entries such as "self" and "meminfo"; those with only
        // digits are pids.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = test::readFile(entry.path() / "stat");
        // The program name is in parentheses and may contain some itself, so the last ')' is its
        // end. In "4242 (sleep) S 4200" it is at 11 and '(' at 5, which gives the five letters of
        // "sleep".
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        const std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        int ppid = 0;
        // Two places past the ')' is the state letter, which is skipped, and then comes the
        // parent's pid, 4200 in that line.
        std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid);
        if (ppid == parent && comm == program) return std::stoi(name);
    }
    return 0;
}

// Runs the real script with a sleeping process in the daemon's role and a bundle whose program
// reports how it was started.
TEST(RelaunchScript, WaitsUntilTheDaemonIsGoneOrAZombieThenStartsTheBundleDetached) {
    test::TempDir dir;
    const std::string notes = dir.file("notes");
    const std::string bundle = makeNotingBundle(dir.file("Zelvo.app"), notes);
    // It stays an unreaped zombie once it has ended, as an exited daemon whose parent
    // has not yet waited for it.
    test::Process daemon({"/bin/sleep", "1000"});
    linux_platform::PosixProcesses processes;
    // After "-c" and the script, sh takes the next argument as $0 and the one after as $1, so the
    // script finds the pid in $0 and the bundle in $1.
    auto shell = processes.launch({"/bin/sh", {"-c", kRelaunchScript, std::to_string(daemon.pid()), bundle}});
    ASSERT_TRUE(shell) << shell.error();
    const pid_t shellPid = (*shell)->pid();

    // A "sleep" child of the shell shows that the script has begun waiting. Without this the next
    // check could pass merely because the script hadn't started yet.
    ASSERT_TRUE(test::waitUntil([&] { return childRunning(shellPid, "sleep") != 0; }, kTimeout))
        << "the loop polls while the daemon runs";
    EXPECT_FALSE(fs::exists(notes));
    daemon.signal(SIGKILL);
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(notes); }, kTimeout)) << "not started after the daemon ended";
    // Confirms that the script went on while the process was still listed as a zombie; waiting for
    // the pid to vanish would have lasted until the timeout.
    EXPECT_EQ(test::processState(daemon.pid()), 'Z') << "the daemon was never reaped";

    const std::string noted = test::readFile(notes);
    // The number is read up to the space after it and then used to build the expected line.
    const pid_t started = std::stoi(noted.substr(noted.find("pid=") + 4));
    // A session number equal to its own pid makes the program leader of a new session, and
    // terminal 0 means it has none, so closing the old terminal can't end it.
    EXPECT_EQ(noted, "pid=" + std::to_string(started) + " session=" + std::to_string(started) +
                         " tty=0 stdin=/dev/null\n")
        << "its own session, no terminal";
    // The script itself ends too and doesn't stay behind as the parent of the new daemon.
    EXPECT_TRUE((*shell)->waitUntilExit(kTimeout));
}

}  // namespace
}  // namespace zelvo
