// The repository's model list, asked for each time the Settings window is shown: a
// table of answers and what each does to the catalogue, the pop-up and the log.
#include <filesystem>

#include "models/model_list.h"
#include "ui/settings_fixture.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Entries = std::vector<CatalogueEntry>;

const std::string kListURL = "https://models.example/api/models/whisper/tree/main";
// One message serves for each body that is missing, is not JSON, or is not an array made up of
// objects.
const std::string kInvalid = "Model list unavailable, using defaults: invalid response";
// In lower case, while the answer below gives the same digits in upper case, so the digest must be
// converted when it is read.
const std::string kDigest = "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21";

platform::HttpResult answer(std::string body, long status = 200) { return {std::nullopt, status, std::move(body)}; }
// A failed request has an error text, status 0 and no body, whereas an answer has no error. The
// error text ends up in the log line as it is.
platform::HttpResult failure(std::string error) { return {std::move(error), 0, std::nullopt}; }
// The JSON with white space after it, to the limit and over it by the bytes given.
std::string padded(const std::string& json, std::size_t over) {
    // White space after the value is still valid JSON, so the length alone decides: the result is
    // kMaxModelListBytes + over bytes. The json must not be longer than the limit, as the
    // subtraction is unsigned.
    return json + std::string(kMaxModelListBytes - json.size() + over, ' ');
}

class ModelList : public test::SettingsFixture {
protected:
    ModelList() { modelListURL = kListURL; }

    // Shows a new window with the answer given, and returns what was logged meanwhile.
    Strings showWith(const platform::HttpResult& result) {
        // Captured by value because the fake keeps the function after this call has returned.
        fakes.http.respond = [result](const platform::HttpRequest&) { return result; };
        // An existing controller is used again, so its catalogue carries over from one showing to
        // the next. A test that wants a fresh start resets it first.
        if (!settingsController) settingsController = std::make_unique<SettingsController>();
        loggedSinceLastLook();
        settingsController->show();
        // The answer comes in through the event loop; without this the result would be read before
        // it had any effect.
        fakes.loop.runPending();
        return loggedSinceLastLook();
    }
};

TEST_F(ModelList, EachAnswerReplacesTheCatalogueOrLeavesItAsItWas) {
    struct Case {
        std::string name;
        platform::HttpResult result;
        std::optional<Entries> models;  // none: as before
        Strings logged;
    };
    // The body decides, not the status: a valid list under 500 is taken. One element that is no
    // object spoils the whole array, while objects with unusable fields are skipped without a log
    // line. A name is what stands between "ggml-" and ".bin", matched by case: "ggml-...bin" would
    // give ".." and "ggml-..bin" would give ".", so such names are dropped, as are names with a
    // slash.
    const std::vector<Case> cases = {
        {"an empty array", answer("[]"), std::nullopt, {}},
        {"an object", answer(R"({"error": "Repository not found"})"), std::nullopt, {kInvalid}},
        {"not JSON", answer("<html>Bad gateway</html>", 502), std::nullopt, {kInvalid}},
        {"no body", {std::nullopt, 200, std::nullopt}, std::nullopt, {kInvalid}},
        {"an array with something other than objects",
         answer(R"([{"path": "ggml-tiny.bin", "size": 10}, "ggml-base.bin"])"), std::nullopt, {kInvalid}},
        {"a failed request", failure("Could not resolve host: models.example"), std::nullopt,
         {"Model list unavailable, using defaults: Could not resolve host: models.example"}},
        {"a time-out", failure("Timeout was reached: Operation timed out after 10000 milliseconds"), std::nullopt,
         {"Model list unavailable, using defaults: Timeout was reached: Operation timed out after 10000 milliseconds"}},
        {"nothing usable",
         answer(R"([{"type": "directory", "path": "models"},
                    {"path": "README.md", "size": 10},
                    {"path": "ggml-tiny.bin"},
                    {"path": "ggml-tiny.bin", "size": "77691713"},
                    {"path": "ggml-tiny.bin", "size": null},
                    {"path": 7, "size": 7},
                    {"path": "ggml-base.bin.zip", "size": 1},
                    {"path": "for-tests-ggml-tiny.bin", "size": 1},
                    {"path": "GGML-tiny.BIN", "size": 1},
                    {"path": "models/ggml-small.bin", "size": 3},
                    {"path": "ggml-../../../.bashrc.bin", "size": 5},
                    {"path": "ggml-...bin", "size": 5},
                    {"path": "ggml-..bin", "size": 5}])"),
         std::nullopt,
         {}},
        {"model files with and without digests, duplicates kept",
         answer(R"([{"path": ".gitattributes", "size": 1477},
                    {"path": "ggml-tiny.bin", "size": 77691713,
                     "lfs": {"oid": "BE07E048E1E599AD46341C8D2A135645097A538221678B7ACDD1B1919C6E1B21", "size": 77691713}},
                    {"path": "ggml-base.bin", "size": 147951465.9, "lfs": {"oid": "60ed5bc3dd14eea856493d334349b405782ddcaf"}},
                    {"path": "ggml-tiny.bin", "size": 5, "lfs": "none"},
                    {"path": "ggml-small.en-q5_1.bin", "size": 190085487, "lfs": {"oid": 12}}])"),
         Entries{{"tiny", 5, ""}, {"tiny", 77691713, kDigest}, {"base", 147951465, ""}, {"small.en-q5_1", 190085487, ""}},
         {}},
        {"a list under an error status", answer(R"([{"path": "ggml-tiny.bin", "size": 10}])", 500),
         Entries{{"tiny", 10, ""}}, {}},
        {"a list of the largest size allowed", answer(padded(R"([{"path": "ggml-tiny.bin", "size": 10}])", 0)),
         Entries{{"tiny", 10, ""}}, {}},
        {"a list past the largest size allowed", answer(padded(R"([{"path": "ggml-tiny.bin", "size": 10}])", 1)),
         std::nullopt, {"Model list unavailable, using defaults: The response is larger than 4 MB."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settingsController.reset();
        // What a new controller starts from, worked out apart from it, for the cases in which the
        // answer changes nothing.
        const Entries before = mergedWithInstalledModels(builtinCatalogue());
        EXPECT_EQ(showWith(c.result), c.logged);

        const auto requests = fakes.http.requests();
        ASSERT_FALSE(requests.empty());
        // The fake collects the requests of all cases, so the newest one is at the back.
        EXPECT_EQ(requests.back().url, kListURL);
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().timeoutSeconds, 10);
        EXPECT_TRUE(requests.back().headers.empty());

        // The catalogue is ordered by size, not by the answer's order: the tiny of 5 bytes comes
        // before the one of 77691713. The size 147951465.9 loses its fraction, and an oid of 40
        // digits, a number, or an lfs that is no object leaves the digest empty.
        const Entries expected = c.models.value_or(before);
        EXPECT_EQ(controller().models, expected);
        // No model is active in this test, so the placeholder stands before the entries.
        Strings titles = {"Choose a model\u2026"};
        for (const auto& entry : expected) titles.push_back(entry.name);
        EXPECT_EQ(itemTitles(), titles) << "the pop-up shows the list";
    }
}

TEST_F(ModelList, TheFetchedListTakesTheModelDirectorysFilesAndItsOwnSizes) {
    fs::create_directories(modelDir);
    test::writeFile(*modelPath("custom"), std::string(100, 'x'));
    test::writeFile(*modelPath("tiny"), "tiny");
    fs::create_symlink(*modelPath("tiny"), activeModelLinkPath());
    EXPECT_EQ(showWith(answer(R"([{"path": "ggml-tiny.bin", "size": 80000000}, {"path": "ggml-base.bin", "size": 150000000}])")),
              Strings{});
    // The file custom is not in the answer and enters with its real size of 100 bytes. For tiny
    // the listed size wins over the 4 bytes on disk.
    EXPECT_EQ(controller().models, (Entries{{"custom", 100, ""}, {"tiny", 80000000, ""}, {"base", 150000000, ""}}));
    EXPECT_EQ(itemTitles(), (Strings{"custom", "tiny", "base"}));
    EXPECT_EQ(selectedTitle(), "tiny");
    // 80000000 / 1048576 is about 76.3, shown as 76; the built-in entry would show 75.
    EXPECT_EQ(selectedSuffix(), "  76 MB \u00B7 downloaded") << "the listed size, not the built-in one";
}

TEST_F(ModelList, EveryShowingAsksAgainAndAFailureKeepsWhatAnEarlierAnswerBrought) {
    EXPECT_EQ(showWith(answer(R"([{"path": "ggml-tiny.bin", "size": 10}])")), Strings{});
    window().close();
    EXPECT_EQ(showWith(failure("Could not connect to server")),
              Strings{"Model list unavailable, using defaults: Could not connect to server"});
    // The window is still open from the showing before, and show() asks again all the same. The
    // empty array neither logs nor clears the list.
    EXPECT_EQ(showWith(answer("[]")), Strings{});
    EXPECT_EQ(fakes.http.requests().size(), 3u);
    EXPECT_EQ(controller().models, (Entries{{"tiny", 10, ""}}));
}

}  // namespace
}  // namespace zelvo
