/*
 * Drives an update from the menu's performUpdate through download, unpacking, signature check and
 * replacement to the relaunch, with fakes in place of the network, unarchiver, code signing, child
 * processes and main loop. The fixture lays out a signed 1.0.0 bundle and a signed 1.0.1 release
 * as real file trees, so results can be read back from disk. The tests play both threads by hand:
 * completing the fake download task runs the worker's part, and running the fake loop then runs
 * what was left for the main thread. Checks placed between those two steps show what the worker
 * did alone.
 */
#include "update/update_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/preferences.h"
#include "core/runtime_paths.h"
#include "hotkey/key_tables.h"
#include "hotkey/push_to_talk.h"
#include "support/daemon_fixture.h"
#include "support/file_tree.h"
#include "support/menu_rows.h"
#include "ui/menu/menu_handler.h"
#include "update/deployment.h"

namespace zelvo {
namespace {

// The bundles made here have the modes of a release, which only their owner can write,
// whatever the umask of whoever runs the tests.
[[maybe_unused]] const mode_t kCallersUmask = ::umask(022);

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using fake::FakeCodeSigning;
using fake::FakeDownloadTask;

const std::string kKeyId = "a1b2c3d4e5f60718";
const std::string kIdentifier = "org.zelvo.Test";
const std::string kSite = "https://zelvo.test/download";
// Alerts are compared as whole strings, so a change of wording in the update code has to be
// repeated here.
const std::string kNotSigned = "The downloaded update isn't signed by the developer of Zelvo, so it wasn't installed.";
const std::string kDamaged = "The downloaded update is damaged.";

// The version goes into both Info.json and the binary's text, so reading bin/zelvo back tells
// which bundle is in place. The path must not hold a bundle already: create_symlink throws if the
// link exists, which is why tests that rebuild one remove the old tree first.
void makeBundle(const std::string& path, const std::string& version) {
    fs::create_directories(path + "/bin");
    test::writeFile(path + "/Info.json", R"({"CFBundleShortVersionString": ")" + version + "\"}");
    test::writeFile(path + "/bin/zelvo", "the daemon " + version);
    fs::permissions(path + "/bin/zelvo", fs::perms::owner_exec, fs::perm_options::add);
    // The target is relative, so the link still points inside the bundle after the tree is
    // unpacked or moved elsewhere.
    fs::create_symlink("bin/zelvo", path + "/zelvo");
}

// An archive of the fake unarchiver holding the tree under the top name, and extra entries.
std::string archiveOf(const std::string& tree, const std::string& top,
                      nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json entries = nlohmann::json::object();
    // A null value under a name ending in a slash stands for a folder.
    entries[top + "/"] = nullptr;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        // The tree's own path is swapped for the top name: with "Other.app" as top, bin/zelvo
        // inside the release becomes "Other.app/bin/zelvo".
        const std::string name = top + "/" + entry.path().lexically_relative(tree).string();
        // Links are tested first because is_directory and reading a file both follow them; the
        // zelvo link would otherwise be packed as a second copy of the binary.
        if (entry.is_symlink())
            entries[name] = {{"link", fs::read_symlink(entry.path()).string()}};
        else if (entry.is_directory())
            entries[name + "/"] = nullptr;
        else
            entries[name] = test::readFile(entry.path());
    }
    // Extra entries go in last, so one with the same name as a file of the tree replaces it.
    entries.update(extra);
    return fake::FakeUnarchiver::archiveOf(entries);
}

class UpdateInstall : public test::DaemonFixture {
protected:
    void SetUp() override {
        eventTap.store(nullptr);
        fakes.bundle.bundlePath = installed;
        // The two addresses set here come back in the tests: releasesURL as the start of the
        // download's URL, siteURL in the hint of the failure alert.
        fakes.bundle.info = {{"CFBundleShortVersionString", "1.0.0"},
                             {"CFBundleIdentifier", kIdentifier},
                             {"releasesURL", "http://releases.test"},
                             {"siteURL", kSite}};
        loadDeploymentAddresses();
        makeBundle(installed, "1.0.0");
        FakeCodeSigning::sign(installed, kKeyId, kIdentifier);
        fakes.codeSigning.trustedKeyId = kKeyId;
        makeBundle(release, "1.0.1");
        FakeCodeSigning::sign(release, kKeyId, kIdentifier);
        menu = std::make_unique<MenuHandler>();
        // The available version is set directly, with no update check run, and the menu is rebuilt
        // so that the row offering it exists before a test begins.
        menu->updateAvailable = "1.0.1";
        menu->rebuildMenu();
    }

    // The update row of the menu as last built, the one before "Quit", and whether it can be chosen.
    std::string updateRow() {
        const auto& rows = fakes.statusBar.item->menu;
        // With "Quit" last, the row before it is at size - 2. With fewer than two rows the
        // unsigned subtraction wraps round, and at() throws where plain indexing would read
        // outside the list.
        const auto& row = rows.at(rows.size() - 2);
        return row.title + (row.enabled ? "" : " (disabled)");
    }
    Strings alerts() {
        Strings out;
        for (const auto& alert : fakes.dialogs.alerts) out.push_back(alert.messageText + " / " + alert.informativeText);
        return out;
    }
    // Files of downloads still in the runtime directory.
    Strings downloadsLeft() {
        Strings left;
        for (const auto& name : test::entriesOf(commandDir))
            if (name.starts_with(".download")) left.push_back(name);
        return left;
    }

    // Members are initialised in the order declared, so apps has to stay above installed. The
    // release lies outside apps, which lets the tests expect Zelvo.app as the only entry there.
    const std::string apps = dir.file("apps");
    const std::string installed = apps + "/Zelvo.app";
    const std::string release = dir.file("release/Zelvo.app");
    std::unique_ptr<MenuHandler> menu;
};

// All cases run in turn against one fixture, so the loop first undoes what the case before it
// changed.
TEST_F(UpdateInstall, EveryFailureIsShownWithTheHintAndLeavesTheInstalledBundleAsItWas) {
    using Deliver = std::function<void(FakeDownloadTask&)>;
    // The archive is made when the download is delivered, not when the table is built, so it holds
    // the release as it is signed at that moment.
    const auto serve = [](std::function<std::string()> archive) {
        return [archive](FakeDownloadTask& task) { ASSERT_TRUE(task.succeed(archive())); };
    };
    const auto good = [&] { return archiveOf(release, "Zelvo.app"); };
    const auto signedAs = [&](std::string keyId, std::string identifier, bool intact) {
        // The parameters are captured by copy because this function runs long after signedAs has
        // returned; the release path is reached through this.
        return [=, this] {
            FakeCodeSigning::sign(release, keyId, identifier, intact);
            return archiveOf(release, "Zelvo.app");
        };
    };
    struct Case {
        std::string name;
        Deliver deliver;
        std::string message;
        bool unpacked;  // whether the archive reached the unarchiver
        // Runs after the fakes are reset and before the update starts, so a failure set here is in
        // force for its own case only.
        std::function<void()> arrange = [] {};
        std::string logged = {};  // when the log line says more than the message
    };
    // Messages that carry numbers are derived from what is delivered: the cut download brings 43 *
    // 1024 = 44032 bytes, reported as 43 KB. The entry that climbs out, Zelvo.app/../../evil,
    // resolves to one level above the folder being unpacked into.
    const std::vector<Case> cases = {
        {"a download error",
         [](FakeDownloadTask& task) {
             ASSERT_TRUE(task.complete(platform::DownloadError{platform::DownloadError::Kind::unreachable,
                                                                "Couldn't connect to server"}));
         },
         "Zelvo couldn't reach the update server.", false, [] {},
         "Zelvo couldn't reach the update server. (Couldn't connect to server)"},
        {"a cut download",
         [](FakeDownloadTask& task) { ASSERT_TRUE(task.breakOff(std::string(43 * 1024, 'z'), "Transferred a partial file")); },
         "The connection to the update server broke off after 43 KB.", false, [] {},
         "The connection to the update server broke off after 43 KB. (Transferred a partial file)"},
        {"a 404",
         [](FakeDownloadTask& task) {
             // The transfer itself ends without an error here, so the refusal has to come from the
             // status, and the body never reaches the unarchiver.
             ASSERT_TRUE(task.finish(404, "<html>Not Found</html>"));
             ASSERT_TRUE(task.complete());
         },
         "The download failed (HTTP 404).", false},
        {"an archive that cannot be opened", serve(good), "Couldn't unpack the update.", true,
         [&] { fakes.unarchiver.error = platform::UnarchiveError{platform::UnarchiveError::Kind::cannotOpen, "no"}; }},
        {"a broken archive", serve([] { return std::string("PK\x03\x04 and then nothing"); }), kDamaged, true},
        {"no Zelvo.app at the top", serve([&] { return archiveOf(release, "Other.app"); }), kDamaged, true},
        {"Zelvo.app one folder down", serve([&] { return archiveOf(release, "Zelvo-1.0.1/Zelvo.app"); }), kDamaged,
         true},
        {"an entry that climbs out",
         serve([&] { return archiveOf(release, "Zelvo.app", {{"Zelvo.app/../../evil", "x"}}); }), kDamaged, true},
        {"an unsigned update",
         serve([&] {
             // Rebuilding the tree drops the signature the loop has just made; the loop signs the
             // release again before the next case.
             fs::remove_all(release);
             makeBundle(release, "1.0.1");
             return archiveOf(release, "Zelvo.app");
         }),
         kNotSigned, true},
        {"signed with another key", serve(signedAs("ffffffffffffffff", kIdentifier, true)), kNotSigned, true},
        {"signed as another identifier", serve(signedAs(kKeyId, "org.other.Zelvo", true)), kNotSigned, true},
        {"changed after signing", serve(signedAs(kKeyId, kIdentifier, false)), kNotSigned, true},
        {"a replacement that fails", serve(good), "Couldn't replace the app: Operation not permitted", true,
         [&] { fakes.fileReplacement.failure = "Operation not permitted"; }},
    };
    // Taken once, before the first case, so each case is compared with the untouched bundle and
    // not with what an earlier one left.
    const auto before = test::fileTree(installed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.unarchiver.error.reset();
        fakes.fileReplacement.failure.reset();
        FakeCodeSigning::sign(release, kKeyId, kIdentifier);
        fakes.dialogs.alerts.clear();
        // Has to follow the resets above, which would wipe out the failure it sets.
        c.arrange();
        // The unarchiver's calls add up over the cases, so the check below looks at the
        // difference: one more if the archive got that far, otherwise none.
        const auto unpacks = fakes.unarchiver.calls().size();
        // The result is dropped on purpose: it moves the starting point, so the later look sees
        // this case's lines alone.
        loggedSinceLastLook();

        menu->performUpdate();
        auto task = fakes.downloads.last();
        ASSERT_TRUE(task && task->started && task->onWorker);
        EXPECT_EQ(updateRow(), "Installing Update\u2026 (disabled)");
        // An ASSERT that fails inside deliver leaves only that function; the loop goes on to the
        // checks below.
        c.deliver(*task);
        EXPECT_TRUE(alerts().empty()) << "the worker shows nothing";
        // Runs the main thread's share, which shows the alert and makes the update row available
        // again.
        fakes.loop.runPending();

        EXPECT_EQ(loggedSinceLastLook(), (Strings{"Downloading update...",
                                                  "Update failed: " + (c.logged.empty() ? c.message : c.logged)}));
        EXPECT_EQ(alerts(), Strings{"Update Failed / " + c.message +
                                    "\n\nYou can also download the latest version from " + kSite + "."});
        EXPECT_FALSE(menu->isInstallingUpdate);
        EXPECT_EQ(updateRow(), "Update Available (v1.0.1)\u2026");
        EXPECT_EQ(fakes.unarchiver.calls().size(), unpacks + (c.unpacked ? 1 : 0));
        EXPECT_EQ(test::fileTree(installed), before);
        EXPECT_EQ(test::entriesOf(apps), std::set<std::string>{"Zelvo.app"}) << "no temporary folder left";
        EXPECT_EQ(downloadsLeft(), Strings{});
    }
    EXPECT_TRUE(fakes.processes.children.empty()) << "nothing relaunched";
}

TEST_F(UpdateInstall, RefusesBeforeDownloadingWhileInstallingOrWhenTheRunningCopyIsUnsigned) {
    // Setting the flag by hand stands for an install under way; the call must then return without
    // a download or an alert.
    menu->isInstallingUpdate = true;
    menu->performUpdate();
    EXPECT_TRUE(fakes.downloads.tasks.empty());
    EXPECT_TRUE(alerts().empty());

    menu->isInstallingUpdate = false;
    // Removing and remaking the bundle leaves it without the signature made in SetUp.
    fs::remove_all(installed);
    makeBundle(installed, "1.0.0");
    const auto before = test::fileTree(installed);
    menu->performUpdate();
    EXPECT_TRUE(fakes.downloads.tasks.empty());
    EXPECT_EQ(alerts(), Strings{"Can't Install Updates / This copy of Zelvo isn't signed, so it can't check that "
                                "updates are genuine. It's probably a development build."});
    EXPECT_EQ(fakes.dialogs.alerts.at(0).buttons, Strings{"OK"});
    EXPECT_FALSE(menu->isInstallingUpdate);
    EXPECT_EQ(updateRow(), "Update Available (v1.0.1)\u2026");
    EXPECT_EQ(test::fileTree(installed), before);
    // An empty log shows the refusal comes before "Downloading update..." is written.
    EXPECT_EQ(loggedSinceLastLook(), Strings{});
}

TEST_F(UpdateInstall, APackagedCopyNeverUpdatesItselfThoughItsFolderIsWritable) {
    fakes.bundle.info["packageManager"] = "dpkg";
    // Shows the folder can be written to, so the refusal below comes from the packageManager entry
    // and not from the file modes.
    ASSERT_EQ(::access(installed.c_str(), W_OK), 0);
    const auto before = test::fileTree(installed);
    menu->performUpdate();
    EXPECT_TRUE(fakes.downloads.tasks.empty());
    EXPECT_EQ(alerts(), Strings{"Can't Update Zelvo Here / Zelvo is installed in a folder it can't write to, so it "
                                "can't update itself there. Update it the way you installed it, or move it to a "
                                "folder of your own and open it from there."});
    EXPECT_FALSE(menu->isInstallingUpdate);
    EXPECT_EQ(updateRow(), "Update Available (v1.0.1)\u2026") << "the new version is still offered";
    EXPECT_EQ(test::fileTree(installed), before);

    // An empty name is no package manager's.
    fakes.bundle.info["packageManager"] = "";
    menu->performUpdate();
    EXPECT_EQ(fakes.downloads.tasks.size(), 1u);
}

TEST_F(UpdateInstall, InstallingTwiceQuicklyStartsOneDownloadOfTheArchiveWithATimeStamp) {
    menu->performUpdate();
    // The first call has already marked an install as running, so this one starts nothing.
    menu->performUpdate();
    ASSERT_EQ(fakes.downloads.tasks.size(), 1u);
    const auto& request = fakes.downloads.last()->request;
    const std::string prefix = "http://releases.test/Zelvo.zip?t=";
    // Ends the test on a mismatch, since the substr below would throw if the URL were shorter than
    // the prefix.
    ASSERT_EQ(request.url.substr(0, prefix.size()), prefix);
    const std::string stamp = request.url.substr(prefix.size());
    // Checked separately because an empty stamp would also pass the digits test that follows.
    ASSERT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
    EXPECT_EQ(fs::path(request.directory).parent_path(), apps) << "beside the bundle, not in the runtime directory";
    EXPECT_TRUE(fs::path(request.directory).filename().string().starts_with(".Zelvo.app.update-"));
    EXPECT_TRUE(fs::is_directory(request.directory));
    // 1 << 30 is 1073741824 bytes, or 1 GiB.
    EXPECT_EQ(request.maxBytes, std::int64_t{1} << 30);
    EXPECT_TRUE(alerts().empty());
}

TEST_F(UpdateInstall, ASignedArchiveReplacesTheBundleOffTheMainThreadThenTheDaemonRelaunchesAndEnds) {
    menu->performUpdate();
    ASSERT_TRUE(fakes.downloads.last()->succeed(archiveOf(release, "Zelvo.app")));
    EXPECT_EQ(test::readFile(installed + "/bin/zelvo"), "the daemon 1.0.1") << "replaced on the download's worker";
    EXPECT_EQ(test::entriesOf(apps), std::set<std::string>{"Zelvo.app"});
    EXPECT_TRUE(fakes.processes.children.empty()) << "the relaunch waits for the main thread";

    const auto checks = fakes.codeSigning.checks();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(fs::path(checks[0].first).filename(), "Zelvo.app");
    // The first parent is the temporary update folder, the second the folder that holds the
    // installed bundle.
    EXPECT_EQ(fs::path(checks[0].first).parent_path().parent_path(), apps) << "unpacked beside the installed bundle";
    EXPECT_EQ(checks[0].second.identifier, kIdentifier);
    EXPECT_EQ(checks[0].second.signerKeyId, kKeyId);

    // The fake application ends by throwing Exited, which lets the test carry on and inspect the
    // relaunch; if runPending returns normally, FAIL reports it.
    try {
        fakes.loop.runPending();
        FAIL() << "the daemon did not end";
    } catch (const fake::FakeApplication::Exited& exited) {
        EXPECT_EQ(exited.status, 0);
    }
    EXPECT_EQ(logged(), (Strings{"Downloading update...", "Update installed, relaunching", "Daemon shutting down"}));
    ASSERT_EQ(fakes.processes.children.size(), 1u);
    const auto& shell = fakes.processes.children[0]->request;
    EXPECT_EQ(shell.executable, "/bin/sh");
    // After -c and the script, sh takes the next arguments as $0 and $1, so the script gets the
    // daemon's process id as $0 and the bundle's path as $1.
    EXPECT_EQ(shell.arguments, (Strings{"-c", kRelaunchScript, std::to_string(::getpid()), installed}));
    EXPECT_FALSE(shell.diesWithParent) << "it must outlive the daemon";
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(downloadsLeft(), Strings{});
}

TEST_F(UpdateInstall, ARunningBundleWithoutAnIdentifierAsksForTheBuildsOwn) {
    fakes.bundle.info.erase("CFBundleIdentifier");
    // SetUp signed the release as kIdentifier, so it is signed again with the identifier the check
    // falls back to.
    FakeCodeSigning::sign(release, kKeyId, ZELVO_BUNDLE_IDENTIFIER);
    const auto folder = makeUpdateFolder(installed);
    ASSERT_TRUE(folder);
    // Calls the install step directly, without menu or download. It returns the failure's message,
    // or nullopt on success, and the same folder serves for the second try.
    const auto failure = installUpdate(dir.file("archive"), *folder, installed, kKeyId, "1.0.1");
    EXPECT_EQ(failure, "Couldn't unpack the update.") << "no archive file";
    test::writeFile(dir.file("archive"), archiveOf(release, "Zelvo.app"));
    EXPECT_EQ(installUpdate(dir.file("archive"), *folder, installed, kKeyId, "1.0.1"), std::nullopt);
    removeUpdateFolder(*folder);
    const auto checks = fakes.codeSigning.checks();
    // Two installs but one check: the first try failed at unpacking, before any signature was
    // looked at.
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].second.identifier, ZELVO_BUNDLE_IDENTIFIER);
    EXPECT_EQ(test::readFile(installed + "/bin/zelvo"), "the daemon 1.0.1");
    EXPECT_EQ(test::entriesOf(apps), std::set<std::string>{"Zelvo.app"});
}

}  // namespace
}  // namespace zelvo
