// The "Model:" row against a real model directory: the pop-up's items, its selection,
// the hint under it, and what choosing an item does.
#include <unistd.h>

#include <filesystem>

#include "core/preferences.h"
#include "hotkey/push_to_talk.h"
#include "models/catalogue.h"
#include "models/store.h"
#include "support/daemon_fixture.h"
#include "ui/menu/menu_handler.h"
#include "ui/settings/settings_controller.h"
#include "ui/settings_fixture.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using platform::TitleRun;

// In these tests this title stands at index 0 while no model is linked and none is downloading,
// and it pushes every model down by one place.
const std::string kPlaceholder = "Choose a model\u2026";
const std::string kRecommendation = "Choose a model to download. large-v3-turbo is a good start.";
const Strings kCatalogue = {"tiny",     "tiny.en",   "base",           "base.en",  "small",    "small.en",
                            "medium",   "medium.en", "large-v3-turbo", "large-v1", "large-v2", "large-v3"};
const Strings kSizes = {"75 MB",  "75 MB",  "142 MB", "142 MB", "466 MB", "466 MB",
                        "1.4 GB", "1.4 GB", "1.5 GB", "2.9 GB", "2.9 GB", "2.9 GB"};

// Tests arrange files and the active link first, then call open(), and read the result back
// through the fake window's controls. The accessors below dereference that window, so they are
// valid only after open().
class ModelPicker : public test::DaemonFixture {
protected:
    // The event tap and the menu handler are globals shared between tests, so they are set afresh
    // here. The model directory has to exist before install() or linkActive() can put anything in
    // it.
    ModelPicker() {
        eventTap.store(nullptr);
        fs::create_directories(modelDir);
        fakes.bundle.executables["whisper-server"] = dir.file("Zelvo.app/bin/whisper-server");
        menuHandler = std::make_unique<MenuHandler>();
    }
    ~ModelPicker() override {
        // The controller goes before the menu handler, the reverse of the order they were made in.
        // This body runs before the base class is torn down, so the fakes still exist.
        settingsController.reset();
        menuHandler.reset();
    }

    // A few bytes are enough to count as downloaded. The size shown still comes from the
    // catalogue: the ten bytes written for tiny are listed as 75 MB.
    void install(const std::string& name) { test::writeFile(*modelPath(name), "model " + name); }
    // The target need not exist, which lets a test link a model that has no file. A link already
    // in place makes create_symlink throw, so call it once per fresh directory.
    void linkActive(const std::string& name) { fs::create_symlink(*modelPath(name), activeModelLinkPath()); }
    // The error_code overload turns a missing link into an empty string instead of an exception,
    // so first-run tests can compare before and after in the same way as the others.
    std::string linkTarget() {
        std::error_code error;
        return fs::read_symlink(activeModelLinkPath(), error).string();
    }

    // The window opened as the user opens it, on the model directory as it is now.
    SettingsController& open() {
        // A new controller replaces the old one at each call, so a loop over cases does not
        // inherit downloadingModel from the case before.
        settingsController = std::make_unique<SettingsController>();
        settingsController->show();
        // Drops what opening logged, so that the next look holds just the lines caused by the
        // action under test.
        loggedSinceLastLook();
        return *settingsController;
    }
    fake::FakeFormWindow& window() { return *fakes.windows.window; }
    const platform::FormControl& popUp() { return *window().control("modelPopup"); }
    Strings itemTitles() {
        Strings out;
        for (const auto& item : popUp().items) out.push_back(item.title);
        return out;
    }
    std::string selectedTitle() {
        // A negative index means nothing is selected and is reported as an empty title.
        const int index = popUp().selectedIndex;
        return index < 0 ? "" : popUp().items[static_cast<std::size_t>(index)].title;
    }
    std::string hint() { return window().control("modelHint")->title; }
    bool choose(const std::string& title) { return window().chooseTitle("modelPopup", title); }
};

TEST_F(ModelPicker, FirstRunSelectsThePlaceholderAndRecommendsAModel) {
    open();
    Strings expected = kCatalogue;
    // The placeholder makes 13 items of the 12 models, which is why the loop below pairs catalogue
    // entry i with item i + 1.
    expected.insert(expected.begin(), kPlaceholder);
    EXPECT_EQ(itemTitles(), expected);
    EXPECT_EQ(selectedTitle(), kPlaceholder);
    EXPECT_EQ(hint(), kRecommendation);

    const auto& placeholder = popUp().items[0];
    // The placeholder carries no model name, so choosing it gives the controller nothing to
    // activate or download.
    EXPECT_FALSE(placeholder.representedObject);
    EXPECT_TRUE(placeholder.styledTitle.empty());
    for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
        SCOPED_TRACE(kCatalogue[i]);
        const auto& item = popUp().items[i + 1];
        EXPECT_EQ(item.representedObject, kCatalogue[i]);
        // The flag marks the run drawn in the secondary colour. For tiny the runs are "tiny" and "
        // 75 MB", the two spaces belonging to the second.
        const std::vector<TitleRun> runs = {{kCatalogue[i], false}, {"  " + kSizes[i], true}};
        EXPECT_EQ(item.styledTitle, runs) << "the name, then its size in the secondary colour";
    }

    ASSERT_TRUE(choose(kPlaceholder));
    EXPECT_EQ(selectedTitle(), kPlaceholder);
    EXPECT_EQ(hint(), kRecommendation);
    EXPECT_EQ(loggedSinceLastLook(), Strings{}) << "choosing the placeholder does nothing";
}

TEST_F(ModelPicker, InstalledModelsAreMarkedAndTheActiveOneIsSelectedAndDescribed) {
    install("tiny");
    install("large-v3-turbo");
    linkActive("large-v3-turbo");
    open();
    EXPECT_EQ(itemTitles(), kCatalogue) << "no placeholder once a model is active";
    EXPECT_EQ(selectedTitle(), "large-v3-turbo");
    EXPECT_EQ(hint(), "Near large-v3 accuracy, much faster \u00B7 All languages \u00B7 recommended");
    for (const auto& item : popUp().items) {
        SCOPED_TRACE(item.title);
        ASSERT_EQ(item.styledTitle.size(), 2u);
        const bool installed = item.title == "tiny" || item.title == "large-v3-turbo";
        const std::string& suffix = item.styledTitle[1].text;
        EXPECT_EQ(suffix.size() > 20 && suffix.ends_with(" \u00B7 downloaded"), installed) << suffix;
    }
    EXPECT_EQ(popUp().items[8].styledTitle[1].text, "  1.5 GB \u00B7 downloaded");
}

TEST_F(ModelPicker, ChoosingTheActiveModelDoesNothing) {
    install("tiny");
    linkActive("tiny");
    open();
    const std::string before = linkTarget();
    ASSERT_TRUE(choose("tiny"));
    EXPECT_EQ(linkTarget(), before);
    EXPECT_TRUE(fakes.processes.children.empty()) << "the server was not restarted";
    EXPECT_EQ(loggedSinceLastLook(), Strings{});
    EXPECT_EQ(selectedTitle(), "tiny");
}

TEST_F(ModelPicker, ChoosingAnInstalledModelActivatesItAndRestartsTheServerOnIt) {
    install("tiny");
    install("base");
    linkActive("tiny");
    open();
    ASSERT_TRUE(choose("base"));
    EXPECT_EQ(linkTarget(), *modelPath("base"));
    const auto lines = loggedSinceLastLook();
    ASSERT_FALSE(lines.empty());
    // Only the first line is compared, because restarting the server may log more after it.
    EXPECT_EQ(lines[0], "Model switched to base");
    ASSERT_EQ(fakes.processes.children.size(), 1u) << "the server was started on the new link";
    EXPECT_EQ(selectedTitle(), "base");
    EXPECT_EQ(hint(), "Very fast, basic accuracy \u00B7 All languages");
    // Without a placeholder, tiny is item 0 and base is item 2. The model switched away from stays
    // on disk and keeps its mark.
    EXPECT_EQ(popUp().items[0].styledTitle[1].text, "  75 MB \u00B7 downloaded");
    EXPECT_EQ(popUp().items[2].styledTitle[1].text, "  142 MB \u00B7 downloaded");
}

TEST_F(ModelPicker, ChoosingAModelNotInstalledStartsItsDownloadAndKeepsTheChoice) {
    struct Case {
        std::string name;
        std::optional<std::string> active;
        std::string hint;
    };
    const std::vector<Case> cases = {
        {"with an active model", "tiny", "Fast, good accuracy \u00B7 All languages"},
        {"on the first run", std::nullopt, kRecommendation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The directory is emptied for each case, or the link left by the first would make the
        // second no first run at all.
        fs::remove_all(modelDir);
        fs::create_directories(modelDir);
        if (c.active) {
            install(*c.active);
            linkActive(*c.active);
        }
        // Set before the window opens, so that a listing request made on opening is already
        // answered with digests.
        fakes.http.respond = test::catalogueListing;  // the digest to check the file against
        open();
        // Lets queued replies arrive before the items are recorded, so a rebuild caused by them is
        // not mistaken for one caused by the choice.
        fakes.loop.runPending();
        const std::string before = linkTarget();
        const auto itemsBefore = itemTitles();
        // The fake keeps the tasks of earlier cases, so the count is compared with its value just
        // before the choice.
        const std::size_t tasksBefore = fakes.downloads.tasks.size();
        ASSERT_TRUE(choose("small"));
        EXPECT_EQ(loggedSinceLastLook(), Strings{"Downloading model small"});
        ASSERT_EQ(fakes.downloads.tasks.size(), tasksBefore + 1);
        EXPECT_TRUE(fakes.downloads.last()->started);
        EXPECT_EQ(linkTarget(), before);
        EXPECT_FALSE(fs::exists(*modelPath("small")));
        EXPECT_TRUE(window().shown("cancelDownloadButton")) << "the download row";
        EXPECT_EQ(settingsController->downloadingModel, "small");
        EXPECT_EQ(itemTitles(), itemsBefore) << "the pop-up is not rebuilt: a first run keeps its placeholder";
        EXPECT_EQ(selectedTitle(), "small") << "the pop-up keeps the user's choice";
        // On the first run the hint stays at the recommendation although small is selected; with
        // an active model it describes small.
        EXPECT_EQ(hint(), c.hint);
        // Ends the download before the next case replaces the controller and deletes the
        // directory.
        settingsController->cancelDownload();
    }
}

TEST_F(ModelPicker, TheSelectionFollowsADownloadThenTheActiveLink) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::optional<std::string> downloading;
        std::string selected, hint;
    };
    const std::vector<Case> cases = {
        {"a running download on the first run", [] {}, "medium", "medium", "Slower, high accuracy \u00B7 All languages"},
        {"a running download beside an active model",
         [&] {
             // tiny is linked while base.en downloads, so this case shows that a running download
             // outranks the active link.
             install("tiny");
             linkActive("tiny");
         },
         "base.en", "base.en", "Very fast, basic accuracy \u00B7 English only"},
        {"a link naming a model outside the list", [&] { linkActive("custom"); }, std::nullopt, "tiny",
         "Fastest, least accurate \u00B7 All languages"},
        {"a relative link of a listed model", [&] { fs::create_symlink("ggml-small.en.bin", activeModelLinkPath()); },
         std::nullopt, "small.en", "Fast, good accuracy \u00B7 English only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(modelDir);
        fs::create_directories(modelDir);
        c.arrange();
        auto& controller = open();
        // Setting the field stands for a running download without starting one; the pop-up follows
        // once it is rebuilt. The unlisted "custom" link falls back to the first item, tiny, yet
        // still brings no placeholder.
        controller.downloadingModel = c.downloading;
        controller.rebuildModelPopup();
        EXPECT_EQ(selectedTitle(), c.selected);
        EXPECT_EQ(hint(), c.hint);
        EXPECT_EQ(itemTitles(), kCatalogue) << "no placeholder";
    }
}

TEST_F(ModelPicker, ARebuildReadsTheModelDirectoryAfresh) {
    auto& controller = open();
    // base is item 3 behind the placeholder. Once it is linked and the pop-up rebuilt, the
    // placeholder goes and the same model is item 2.
    EXPECT_EQ(popUp().items[3].styledTitle[1].text, "  142 MB");
    install("base");
    linkActive("base");
    controller.rebuildModelPopup();
    EXPECT_EQ(popUp().items[2].styledTitle[1].text, "  142 MB \u00B7 downloaded");
    EXPECT_EQ(selectedTitle(), "base");
    EXPECT_EQ(hint(), "Very fast, basic accuracy \u00B7 All languages");
}

TEST_F(ModelPicker, TheCatalogueHoldsTheModelDirectorysOwnModelsFromTheStart) {
    // A model outside the catalogue is listed by its file's real size, so 100 bytes show as 0 MB
    // and sort first, at item 1 behind the placeholder.
    test::writeFile(*modelPath("custom-q5_0"), std::string(100, 'x'));
    open();
    EXPECT_EQ(itemTitles()[1], "custom-q5_0") << "by size: smaller than every catalogue model";
    EXPECT_EQ(popUp().items[1].styledTitle[1].text, "  0 MB \u00B7 downloaded");
}

}  // namespace
}  // namespace zelvo
