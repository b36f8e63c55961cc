// The download row against the fake download session: what the row shows, where the
// bytes go, and how each way a download ends leaves the model directory, the log and
// the window.
#include <filesystem>

#include "models/model_list.h"
#include "support/digest.h"
#include "ui/settings_fixture.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using platform::DownloadError;
using Kind = DownloadError::Kind;

// The labels count in binary units: 512 * kMiB has to read "512 MB", and 1462 * kMiB has to read
// "1.4 GB", as 1462 / 1024 is 1.43. Both constants are 64-bit because 3 * kGiB, used below, is
// 3221225472 and would overflow a 32-bit int.
constexpr std::int64_t kMiB = 1048576;
constexpr std::int64_t kGiB = 1073741824;
const std::string kBase = "https://models.example/resolve/main";
const std::string kPlaceholder = "Choose a model\u2026";

// Each test gets a new fixture, but a test that loops over a table shares one set of fakes between
// its cases. Tasks, server processes and requests pile up there, so the tests compare counts taken
// just before a step with counts after it.
class ModelDownload : public test::SettingsFixture {
protected:
    ModelDownload() {
        modelBaseURL = kBase;
        fakes.http.respond = test::catalogueListing;
    }

    // Puts a model in place without a download. Its text differs from what test::servedModel
    // gives, so a test can tell an old file from a downloaded one.
    void install(const std::string& name) { test::writeFile(*modelPath(name), "model " + name); }
    // Makes the named model the active one. This overload of create_symlink throws when the link
    // already exists, so callers start from an emptied model directory.
    void linkActive(const std::string& name) { fs::create_symlink(*modelPath(name), activeModelLinkPath()); }
    // The model is chosen in the pop-up and its download is the task made last.
    std::shared_ptr<fake::FakeDownloadTask> chooseToDownload(const std::string& name) {
        // The count is taken first because last() alone would hand back the task of an earlier
        // choice when this one starts nothing. In that case the result is null, and the caller's
        // ASSERT_TRUE(task) ends the test before the task is used. ASSERT macros can't be used
        // here, as they need a function that returns void.
        const std::size_t before = fakes.downloads.tasks.size();
        EXPECT_TRUE(choose(name)) << name;
        EXPECT_EQ(fakes.downloads.tasks.size(), before + 1) << "no download of " << name;
        return fakes.downloads.tasks.size() > before ? fakes.downloads.last() : nullptr;
    }
    // The file has the same name as the finished model but lies in the download directory, so a
    // test has to compare whole paths to tell the two apart.
    std::string partial(const std::string& name) { return modelDownloadDir + "/ggml-" + name + ".bin"; }
    // A case of a table begins with no model, nothing kept, and a new window.
    SettingsController& openAfresh() {
        // The directories go before the new window is made, so that it opens with no installed
        // model to find. The fakes are not reset.
        fs::remove_all(modelDir);
        fs::remove_all(modelDownloadDir);
        settingsController.reset();
        return open();
    }
    // The same, the window offering these models.
    void openAfreshWith(std::vector<CatalogueEntry> offered) {
        // The list is replaced only after the window is open, and the pop-up has to be rebuilt to
        // offer it. Without the rebuild, choose() would still work on the old items.
        auto& opened = openAfresh();
        opened.models = std::move(offered);
        opened.rebuildModelPopup();
    }
};

TEST_F(ModelDownload, ChoosingAModelStartsItsDownloadIntoTheDownloadDirectoryAndShowsTheRow) {
    open();
    EXPECT_FALSE(downloadRowShown());
    // The last fitted row count is kept so that the check at the end can ask for growth by exactly
    // one row, whatever the window's own number of rows is.
    const int rowsBefore = window().fittedRows.back();
    EXPECT_FALSE(fs::exists(modelDir)) << "nothing made the model directory before";
    const auto task = chooseToDownload("small");
    ASSERT_TRUE(task);

    // The whole list is compared, so a second line would fail as well. Each look returns only what
    // was logged since the look before, which is why many tests make a look whose result they drop
    // just before the step they check.
    EXPECT_EQ(loggedSinceLastLook(), Strings{"Downloading model small"});
    EXPECT_TRUE(task->started);
    EXPECT_EQ(task->request.url, kBase + "/ggml-small.bin");
    EXPECT_EQ(task->request.partialFile, partial("small")) << "never in the model directory";
    EXPECT_TRUE(task->request.sha256) << "checked against the listed digest";
    EXPECT_EQ(task->request.size, 466 * kMiB) << "and stopped at the listed size";
    EXPECT_TRUE(fs::is_directory(modelDir));
    EXPECT_TRUE(fs::is_directory(modelDownloadDir));

    EXPECT_TRUE(downloadRowShown());
    EXPECT_EQ(downloadLabel(), "Downloading small\u2026");
    EXPECT_EQ(downloadBar(), 0);
    EXPECT_EQ(window().fittedRows.back(), rowsBefore + 1) << "the window grew by the row";
    EXPECT_EQ(controller().downloadingModel, "small");
    // This compares the pointers: the controller has to hold this very task, since late calls from
    // other tasks are told apart by it.
    EXPECT_EQ(controller().downloadTask, task);
}

TEST_F(ModelDownload, TheLabelShowsTheBytesOfTheLengthOrAloneWithoutOne) {
    struct Step {
        std::int64_t written, expected;
        std::string label;
        double bar;
    };
    // The steps run in order on one task, and the order matters: the two without a length expect
    // the 0.5 that the second step left in the bar. The first step gives 512 / 1536, which is one
    // third. Both -1 and 0 count as no length.
    const std::vector<Step> steps = {
        {512 * kMiB, 3 * kGiB / 2, "Downloading large-v3-turbo \u2014 512 MB of 1.5 GB", 1.0 / 3},
        {3 * kGiB / 4, 3 * kGiB / 2, "Downloading large-v3-turbo \u2014 768 MB of 1.5 GB", 0.5},
        // No length: the bar stays where it was.
        {12 * kMiB, -1, "Downloading large-v3-turbo \u2014 12 MB", 0.5},
        {13 * kMiB, 0, "Downloading large-v3-turbo \u2014 13 MB", 0.5},
        {3 * kGiB / 2, 3 * kGiB / 2, "Downloading large-v3-turbo \u2014 1.5 GB of 1.5 GB", 1.0},
    };
    open();
    const auto task = chooseToDownload("large-v3-turbo");
    ASSERT_TRUE(task);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        ASSERT_TRUE(task->progress(step.written, step.expected));
        EXPECT_EQ(downloadLabel(), step.label);
        EXPECT_DOUBLE_EQ(downloadBar(), step.bar);
    }
}

// The pop-up keeps what its rebuild selected, the placeholder or the model active before;
// the row below says which model is coming in.
TEST_F(ModelDownload, TheRowNamesTheModelThatDownloadsWhateverThePopUpShows) {
    // With replaced, nobody clicks Cancel: choosing "medium" while "small" still runs is what ends
    // the first download.
    enum class First { none, cancelled, replaced };  // replaced: cancelled by the next choice
    struct Case {
        std::string name;
        bool tinyActive;
        First first;
        std::string popUp;  // the pop-up's selected title once the download runs
        std::string hint;
    };
    const std::string recommendation = "Choose a model to download. large-v3-turbo is a good start.";
    // The two ways of ending the first download leave different titles. After a click on Cancel
    // the pop-up shows "medium", but after a replacement it is back at the placeholder or at
    // "tiny". The hint follows the title only when a model is active; on a first run it stays the
    // recommendation, even with "medium" selected.
    const std::vector<Case> cases = {
        {"a first run", false, First::none, "medium", recommendation},
        {"a first run, after a cancelled first", false, First::cancelled, "medium", recommendation},
        {"a first run, the first replaced", false, First::replaced, kPlaceholder, recommendation},
        {"after a cancelled first", true, First::cancelled, "medium", modelDescription("medium")},
        {"the first replaced", true, First::replaced, "tiny", modelDescription("tiny")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openAfresh();
        if (c.tinyActive) {
            fs::create_directories(modelDir);
            install("tiny");
            linkActive("tiny");
            // The model and its link were made after the window had opened, so the pop-up learns
            // of them only through this rebuild.
            controller().rebuildModelPopup();
        }
        if (c.first != First::none) {
            ASSERT_TRUE(chooseToDownload("small"));
            // This puts byte counts of "small" into the row. The label expected after the next
            // choice has none, so counts left over from the first download would show up there.
            ASSERT_TRUE(fakes.downloads.last()->progress(3 * kMiB, 466 * kMiB));
        }
        if (c.first == First::cancelled) {
            ASSERT_TRUE(window().click("cancelDownloadButton"));
        }

        const auto task = chooseToDownload("medium");
        ASSERT_TRUE(task);
        EXPECT_EQ(downloadLabel(), "Downloading medium\u2026");
        EXPECT_EQ(selectedTitle(), c.popUp);
        EXPECT_EQ(window().control("modelHint")->title, c.hint);
        // Comparing two booleans checks both directions: the placeholder comes first on a first
        // run, and does not when "tiny" is active.
        EXPECT_EQ(itemTitles().front() == kPlaceholder, !c.tinyActive) << "the placeholder stays on a first run";

        // 1462 / 1024 is 1.43, shown with one decimal as 1.4 GB. The next call has no length, so
        // the label drops the "of" part again.
        ASSERT_TRUE(task->progress(4 * kMiB, 1462 * kMiB));
        EXPECT_EQ(downloadLabel(), "Downloading medium \u2014 4 MB of 1.4 GB");
        ASSERT_TRUE(task->progress(5 * kMiB, -1));
        EXPECT_EQ(downloadLabel(), "Downloading medium \u2014 5 MB");
        EXPECT_TRUE(window().shown("downloadLabel"));
    }
}

TEST_F(ModelDownload, AFinishedDownloadIsMovedIntoPlaceActivatedAndSelected) {
    struct Case {
        std::string name;
        bool windowOpen;
        bool oldFileThere;
    };
    const std::vector<Case> cases = {
        {"with the window open", true, false},
        {"after the window was closed", false, false},
        {"over a file of the same name", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openAfresh();
        std::shared_ptr<fake::FakeDownloadTask> task;
        // Choosing an installed model activates it instead of downloading it, so this case calls
        // startDownload directly. Removing the link makes sure that "base" is not active yet;
        // fs::remove raises no error when there is no link.
        if (c.oldFileThere) {
            fs::create_directories(modelDir);
            install("base");
            fs::remove(activeModelLinkPath());
            controller().startDownload("base");
            task = fakes.downloads.last();
        } else {
            task = chooseToDownload("base");
        }
        ASSERT_TRUE(task);
        // The window closes only after the download has started. All that follows must hold
        // without it, including the switch to the new model and the start of the server.
        if (!c.windowOpen) window().close();
        const std::size_t servers = fakes.processes.children.size();
        loggedSinceLastLook();

        ASSERT_TRUE(task->succeed(test::servedModel("base")));
        // In the case with an old file this also shows the replacement, since install() had
        // written "model base" there.
        EXPECT_EQ(test::readFile(*modelPath("base")), test::servedModel("base"));
        EXPECT_EQ(task->finishedFile, partial("base")) << "it came in outside the model directory";
        EXPECT_EQ(entries(modelDownloadDir), Strings{}) << "nothing kept for later";
        EXPECT_EQ(entries(modelDir), (Strings{"current.bin", "ggml-base.bin"}));

        const auto lines = loggedSinceLastLook();
        // At least two lines are needed for the indexing below. Further lines may follow the
        // switch, and the test leaves them open.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Model base downloaded");
        EXPECT_EQ(lines[1], "Model switched to base");
        EXPECT_EQ(linkTarget(), *modelPath("base"));
        EXPECT_EQ(fakes.processes.children.size(), servers + 1) << "the server was started on it";

        EXPECT_FALSE(controller().downloadingModel);
        EXPECT_FALSE(controller().downloadTask);
        EXPECT_FALSE(downloadRowShown());
        EXPECT_EQ(selectedTitle(), "base");
        EXPECT_EQ(selectedSuffix(), "  142 MB \u00B7 downloaded");
        EXPECT_EQ(itemTitles().front(), "tiny") << "no placeholder once a model is active";
        EXPECT_TRUE(window().sheets.empty());
    }
}

TEST_F(ModelDownload, EveryFailureIsLoggedShownOnlyInAVisibleWindowAndLeavesNoModelFile) {
    const std::string body = test::servedModel("small");
    struct Case {
        std::string name;
        // Run once the download is under way and the log has been read, so whatever it causes is
        // what the checks see. The cases capture body by reference, which works because they don't
        // outlive this test.
        std::function<void(fake::FakeDownloadTask&)> end;
        std::string message;
        Strings keptForLater;  // in the download directory
        bool modelDirectoryGone = false;
        std::string logged = {};  // when the log line says more than the message
    };
    const std::vector<Case> cases = {
        {"404",
         [&](fake::FakeDownloadTask& t) {
             t.finish(404, "Entry not found");
             // The completion after the refused response carries no error of its own. Log and
             // sheets are compared as whole lists below, so the failure has to be reported once
             // and not again here.
             t.complete();
         },
         "The server responded with HTTP 404.", {}},
        {"a broken connection",
         [&](fake::FakeDownloadTask& t) { t.breakOff(body.substr(0, 5), "Transferred a partial file"); },
         "The connection to the model repository broke off after 5 bytes. Choose the model again to continue where "
         "it stopped.",
         {"ggml-small.bin"}, false,
         "The connection to the model repository broke off after 5 bytes. Choose the model again to continue where "
         "it stopped. (Transferred a partial file)"},
        {"a stall",
         [&](fake::FakeDownloadTask& t) {
             t.complete(DownloadError{Kind::stalled, "The download stalled for 30 seconds."});
         },
         "The download stalled for 30 seconds.", {}},
        {"a model directory that cannot take the file",
         [&](fake::FakeDownloadTask& t) {
             // A plain file takes the directory's place after the download has begun, so fetching
             // the bytes works and only the final move fails, with "Not a directory". The
             // remove_all at the start of the next case clears this file too.
             fs::remove_all(modelDir);
             test::writeFile(modelDir, "not a directory");
             t.succeed(body);
         },
         "Could not move the downloaded file to " + modelDir + "/ggml-small.bin: Not a directory", {}, true},
    };
    for (const bool visible : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (visible ? ", window shown" : ", window closed"));
            // "tiny" is installed and linked before the new window opens, so the window starts
            // with an active model to fall back to. openAfresh() would not do, as it opens on
            // empty directories.
            fs::remove_all(modelDir);
            fs::remove_all(modelDownloadDir);
            fs::create_directories(modelDir);
            install("tiny");
            linkActive("tiny");
            settingsController.reset();
            open();
            const auto task = chooseToDownload("small");
            ASSERT_TRUE(task);
            if (!visible) window().close();
            const std::size_t servers = fakes.processes.children.size();
            loggedSinceLastLook();

            c.end(*task);
            EXPECT_EQ(loggedSinceLastLook(),
                      Strings{"ERROR: model download failed: " + (c.logged.empty() ? c.message : c.logged)});
            using Sheets = std::vector<std::pair<std::string, std::string>>;
            const Sheets expected = visible ? Sheets{{"Download Failed", c.message}} : Sheets{};
            EXPECT_EQ(window().sheets, expected);
            EXPECT_FALSE(controller().downloadingModel);
            EXPECT_FALSE(controller().downloadTask);
            EXPECT_FALSE(downloadRowShown());
            EXPECT_FALSE(fs::exists(modelDir + "/ggml-small.bin"));
            // In the case without a model directory, "tiny" was deleted along with it, so there is
            // no active model to return to.
            if (!c.modelDirectoryGone) {
                EXPECT_EQ(selectedTitle(), "tiny") << "the active model again";
                EXPECT_EQ(linkTarget(), *modelPath("tiny"));
            }
            EXPECT_EQ(fakes.processes.children.size(), servers) << "the server was left alone";
            EXPECT_EQ(entries(modelDownloadDir), c.keptForLater);
        }
    }
}

TEST_F(ModelDownload, AFailureOnTheFirstRunSelectsThePlaceholderAgain) {
    open();
    const auto task = chooseToDownload("small");
    ASSERT_TRUE(task);
    // There is no complete() here: the response with status 404 is by itself enough to end the
    // download and bring the placeholder back.
    ASSERT_TRUE(task->finish(404, ""));
    EXPECT_EQ(selectedTitle(), kPlaceholder);
    EXPECT_EQ(itemTitles().front(), kPlaceholder);
    EXPECT_EQ(window().control("modelHint")->title, "Choose a model to download. large-v3-turbo is a good start.");
}

TEST_F(ModelDownload, CancelHidesTheRowLogsAndLeavesNothingAnywhere) {
    open();
    const auto task = chooseToDownload("medium");
    ASSERT_TRUE(task);
    ASSERT_TRUE(task->progress(100 * kMiB, 1462 * kMiB));
    // The partial file is written by hand so that the cancel has something to delete. The check of
    // the download directory further down would otherwise pass with nothing having been there. A
    // broken connection keeps this file, a cancel does not.
    test::writeFile(partial("medium"), "what had come in");
    loggedSinceLastLook();

    ASSERT_TRUE(window().click("cancelDownloadButton"));
    // These checks come before the loop runs: the row, the log and the selection have to change
    // with the click itself, without waiting for the session to confirm.
    EXPECT_TRUE(task->cancelled);
    EXPECT_EQ(loggedSinceLastLook(), Strings{"Download of model medium cancelled"});
    EXPECT_FALSE(downloadRowShown());
    EXPECT_FALSE(controller().downloadingModel);
    EXPECT_EQ(selectedTitle(), kPlaceholder);

    fakes.loop.runPending();  // the platform's cancelled completion
    EXPECT_EQ(loggedSinceLastLook(), Strings{}) << "no failure for a cancel";
    EXPECT_TRUE(window().sheets.empty());
    EXPECT_EQ(entries(modelDir), Strings{});
    EXPECT_EQ(entries(modelDownloadDir), Strings{});

    controller().cancelDownload();
    EXPECT_EQ(loggedSinceLastLook(), Strings{}) << "nothing to cancel";
}

TEST_F(ModelDownload, ChoosingAnotherModelCancelsTheRunningDownloadAndIgnoresItsLateCalls) {
    fs::create_directories(modelDir);
    install("tiny");
    linkActive("tiny");
    open();
    const auto first = chooseToDownload("small");
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->progress(10 * kMiB, 466 * kMiB));
    loggedSinceLastLook();

    // Plain choose() is used because chooseToDownload() expects a new task, and here there must be
    // none.
    ASSERT_TRUE(choose("small"));
    EXPECT_EQ(fakes.downloads.tasks.size(), 1u) << "choosing the model being downloaded does nothing";
    EXPECT_EQ(loggedSinceLastLook(), Strings{});

    const auto second = chooseToDownload("medium");
    ASSERT_TRUE(second);
    EXPECT_TRUE(first->cancelled);
    // The order counts: the old download has to be logged as cancelled before the new one is
    // announced.
    EXPECT_EQ(loggedSinceLastLook(), (Strings{"Download of model small cancelled", "Downloading model medium"}));
    EXPECT_EQ(controller().downloadingModel, "medium");
    EXPECT_EQ(downloadLabel(), "Downloading medium\u2026");

    // Calls the platform might still have had under way for the first task.
    fakes.loop.runPending();
    // The three calls go straight to the controller with the first task, in the order a session
    // would make them. The controller has to drop them because that task is no longer its current
    // one; the model's label, file and log must show no trace.
    controller().downloadDidWriteData(*first, 400 * kMiB, 466 * kMiB);
    platform::DownloadResponse late{200, partial("small"), 0, ""};
    // The file really exists, so a controller that accepted the late response would have something
    // to move and the check for "small" would catch it.
    test::writeFile(late.file, "small, late");
    controller().downloadDidFinish(*first, late);
    controller().downloadDidComplete(*first, DownloadError{Kind::transport, "late"});
    EXPECT_EQ(downloadLabel(), "Downloading medium\u2026");
    EXPECT_FALSE(fs::exists(*modelPath("small")));
    EXPECT_EQ(loggedSinceLastLook(), Strings{});
    EXPECT_EQ(controller().downloadTask, second);

    // An installed model chosen during a download is activated once the download is off.
    ASSERT_TRUE(choose("tiny"));
    EXPECT_TRUE(second->cancelled);
    const auto lines = loggedSinceLastLook();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Download of model medium cancelled");
    EXPECT_EQ(lines[1], "Model switched to tiny");
    EXPECT_FALSE(downloadRowShown());
}

TEST_F(ModelDownload, TheListedDigestAndSizeAreCheckedBeforeTheFileBecomesAModel) {
    const std::string body = "the listed bytes";
    const std::string damaged = "The downloaded file is damaged.";
    // The body has 16 bytes. "other bytes, too" has 16 as well, so only the digest can refuse it.
    // The third body has 25 and goes past the listed size, so the session stops it and succeed()
    // returns false.
    struct Case {
        std::string name;
        std::string served;
        std::string refusal;  // empty: installed
        bool finishes = true;  // a body past the listed size is refused by the session itself
    };
    const std::vector<Case> cases = {
        {"the listed file", body, ""},
        {"other bytes of the listed size", "other bytes, too", damaged},
        {"the listed file and more", body + " and more", damaged, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openAfreshWith({{"tiny", 75 * kMiB, ""},
                        {"listed", static_cast<std::int64_t>(body.size()), test::sha256Hex(body)}});
        const auto task = chooseToDownload("listed");
        ASSERT_TRUE(task);
        EXPECT_TRUE(task->request.sha256);
        EXPECT_EQ(task->request.size, static_cast<std::int64_t>(body.size()));
        loggedSinceLastLook();

        ASSERT_EQ(task->succeed(c.served), c.finishes);
        EXPECT_EQ(fs::exists(*modelPath("listed")), c.refusal.empty());
        EXPECT_EQ(entries(modelDownloadDir), Strings{});
        const auto lines = loggedSinceLastLook();
        ASSERT_FALSE(lines.empty());
        // Only the first line is compared, since a model that passes is also activated, which logs
        // more.
        EXPECT_EQ(lines[0],
                  c.refusal.empty() ? "Model listed downloaded" : "ERROR: model download failed: " + c.refusal);
        if (!c.refusal.empty()) {
            EXPECT_EQ(window().sheets.back().second, c.refusal);
            EXPECT_EQ(entries(modelDir), Strings{}) << "nothing left behind";
        }
    }
}

// A pick whose model has no digest yet: the listing is asked for, and nothing is
// downloaded unless it gives one.
TEST_F(ModelDownload, AModelWithoutADigestIsLookedUpInTheListingFirstAndRefusedWhenItGivesNone) {
    const std::string body = "the listed bytes";
    // The raw strings are cut inside the quotes of "oid" so that the computed digest can be put
    // between them. The size of 16 is the length of body, and the second entry has no "lfs" part
    // at all.
    const std::string listing = R"([{"path": "ggml-listed.bin", "size": 16, "lfs": {"oid": ")" +
                                test::sha256Hex(body) + R"("}}, {"path": "ggml-unsigned.bin", "size": 16}])";
    struct Case {
        std::string name;
        std::string model;
        // The fields are the error, the status and the body. An unreachable server has an error,
        // status 0 and no body, while a 503 has no error.
        platform::HttpResult answer;
        bool downloaded;
    };
    const std::vector<Case> cases = {
        {"listed with a digest", "listed", {std::nullopt, 200, listing}, true},
        {"listed without lfs.oid", "unsigned", {std::nullopt, 200, listing}, false},
        {"not listed", "other", {std::nullopt, 200, listing}, false},
        {"the listing answers 503", "listed", {std::nullopt, 503, "Service Unavailable"}, false},
        {"the listing cannot be reached", "listed", {"Could not connect to server", 0, std::nullopt}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty digest is what forces the lookup. The 80 MiB given here differ from the
        // listing's 16 bytes on purpose, so the request shows which of the two sizes was used.
        openAfreshWith({{"tiny", 75 * kMiB, ""}, {c.model, 80 * kMiB, ""}});
        // The answer is copied into the function because the fakes keep it after this case, and a
        // reference to c would not last beyond the table.
        fakes.http.respond = [answer = c.answer](const platform::HttpRequest&) { return answer; };
        const std::size_t asked = fakes.http.requests().size(), tasks = fakes.downloads.tasks.size();

        ASSERT_TRUE(choose(c.model));
        EXPECT_EQ(fakes.downloads.tasks.size(), tasks) << "nothing downloaded before the listing answers";
        // The answer to the listing request is delivered here, so a download can start only now.
        fakes.loop.runPending();
        ASSERT_EQ(fakes.http.requests().size(), asked + 1);
        EXPECT_EQ(fakes.http.requests().back().url, modelListURL);
        EXPECT_EQ(fakes.http.requests().back().timeoutSeconds, 10);
        if (c.downloaded) {
            ASSERT_EQ(fakes.downloads.tasks.size(), tasks + 1);
            const auto task = fakes.downloads.last();
            EXPECT_TRUE(task->request.sha256);
            EXPECT_EQ(task->request.size, 16) << "the listing's size";
            ASSERT_TRUE(task->succeed(body));
            EXPECT_EQ(test::readFile(*modelPath("listed")), body);
            // The log has not been read since the pick, so the line from the start of the download
            // comes first and this one has index 1.
            EXPECT_EQ(loggedSinceLastLook().at(1), "Model listed downloaded");
            continue;
        }
        EXPECT_EQ(fakes.downloads.tasks.size(), tasks) << "no download at all";
        const auto lines = loggedSinceLastLook();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "ERROR: model download failed: " + uncheckedModelMessage);
        EXPECT_EQ(window().sheets, (std::vector<std::pair<std::string, std::string>>{
                                       {"Download Failed", uncheckedModelMessage}}));
        EXPECT_FALSE(controller().downloadingModel);
        EXPECT_FALSE(downloadRowShown());
        EXPECT_EQ(selectedTitle(), kPlaceholder);
        EXPECT_EQ(entries(modelDir), Strings{});
        EXPECT_EQ(entries(modelDownloadDir), Strings{});
    }
}

TEST_F(ModelDownload, AListingThatAnswersAfterTheDownloadWasCancelledOrReplacedStartsNothing) {
    const std::string listing = R"([{"path": "ggml-a.bin", "size": 1, "lfs": {"oid": ")" + test::sha256Hex("a") +
                                R"("}}, {"path": "ggml-b.bin", "size": 1, "lfs": {"oid": ")" + test::sha256Hex("b") +
                                R"("}}])";
    openAfreshWith({{"a", 1, ""}, {"b", 1, ""}});
    fakes.http.respond = [listing](const platform::HttpRequest&) {
        return platform::HttpResult{std::nullopt, 200, listing};
    };

    // The loop does not run between these picks, so no answer has arrived yet when the last one is
    // made. The Cancel button already has to work while only the listing is awaited. Matching
    // answers by model name would not be enough: the answer for the first "a" would then pass for
    // the second.
    ASSERT_TRUE(choose("a"));
    ASSERT_TRUE(window().click("cancelDownloadButton"));
    ASSERT_TRUE(choose("b"));
    ASSERT_TRUE(choose("a"));  // b cancelled; a asked for again
    fakes.loop.runPending();
    ASSERT_EQ(fakes.downloads.tasks.size(), 1u) << "only the last pick downloads";
    EXPECT_EQ(fakes.downloads.last()->request.url, kBase + "/ggml-a.bin");
    EXPECT_EQ(controller().downloadTask, fakes.downloads.last());
}

TEST_F(ModelDownload, ABrokenOffDownloadGoesOnFromWhatItKeptTheNextTime) {
    const std::string body = "0123456789abcdefghij";
    auto& opened = open();
    // The digest covers all 20 bytes, so neither part can pass alone. The listed size of 75 MiB
    // acts only as an upper limit here, and a shorter file with the right digest is accepted.
    opened.models = {{"tiny", 75 * kMiB, test::sha256Hex(body)}};
    opened.rebuildModelPopup();
    const auto first = chooseToDownload("tiny");
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->breakOff(body.substr(0, 8), "Recv failure: Connection reset by peer"));
    EXPECT_EQ(test::readFile(partial("tiny")), body.substr(0, 8)) << "kept for later";
    EXPECT_FALSE(fs::exists(*modelPath("tiny")));

    const auto second = chooseToDownload("tiny");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->request.partialFile, first->request.partialFile) << "the same file, to go on with";
    loggedSinceLastLook();
    // Status 206 brings only the rest: 8 bytes were kept, and these 12 are added after them. The
    // joined file must then match the digest of the whole.
    ASSERT_TRUE(second->finish(206, body.substr(8)));
    ASSERT_TRUE(second->complete());
    EXPECT_EQ(test::readFile(*modelPath("tiny")), body);
    EXPECT_EQ(loggedSinceLastLook().at(0), "Model tiny downloaded");
    EXPECT_EQ(entries(modelDownloadDir), Strings{});
}

TEST_F(ModelDownload, ANameIsPercentEncodedInTheAddress) {
    auto& opened = open();
    // The name mixes characters that would change the meaning of an address: "?" would begin a
    // query and "#" a fragment. The "ä" becomes its two UTF-8 bytes, %C3%A4, and "%" itself
    // becomes %25. The partial file keeps the name unencoded.
    opened.models = {{"v3 ä+b?#%", 1, test::sha256Hex("v3")}};
    opened.rebuildModelPopup();
    const auto task = chooseToDownload("v3 ä+b?#%");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->request.url, kBase + "/ggml-v3%20%C3%A4%2Bb%3F%23%25.bin");
    EXPECT_EQ(task->request.partialFile, partial("v3 ä+b?#%"));
}

}  // namespace
}  // namespace zelvo
