// Model downloads and the model list against a real local HTTP server, with the real
// libcurl sessions: the Settings window's controller on the fake main queue, its
// window, preferences and server processes fakes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>

#include <nlohmann/json.hpp>

#include "platform/net/curl_download_session.h"
#include "platform/net/curl_session.h"
#include "support/digest.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "models/model_list.h"
#include "ui/settings_fixture.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Seconds each wait may take before the test fails. It lies between the client's ten second limit
// on the listing and the 30 second delay the last test sets, so there a message within this time
// comes from the client giving up and not from the server.
constexpr double kTimeout = 20;
constexpr std::size_t kMiB = 1048576;
const std::string kListingPath = "/api/models/whisper/tree/main";

// The real session, counting the tasks that have ended, so that a test can wait for a
// cancelled one too.
class CountingSession : public platform::DownloadSession {
public:
    explicit CountingSession(platform::EventLoop& loop) : real_(loop) {}
    std::shared_ptr<platform::DownloadTask> downloadTask(platform::DownloadRequest request,
                                                         platform::DownloadDelegate delegate) override {
        // Counted before the real session is asked, so that a task ending at once cannot put ended
        // ahead of made.
        ++made;
        // The caller's completion is copied out first because the next statement puts the counting
        // wrapper in its place. It may be empty, hence the check before the call.
        auto completion = delegate.completion;
        delegate.completion = [this, completion](platform::DownloadTask& task,
                                                 const std::optional<platform::DownloadError>& error) {
            // Counted ahead of the caller's completion. If that completion starts another task,
            // made rises again and allEnded() turns false until the new one has ended too.
            ++ended;
            if (completion) completion(task, error);
        };
        return real_.downloadTask(std::move(request), std::move(delegate));
    }
    std::shared_ptr<platform::DownloadTask> downloadTaskOnWorker(
        platform::DownloadRequest request, std::function<void(platform::DownloadOutcome)> completion) override {
        // Passed through uncounted, so allEnded() says nothing about tasks made this way.
        return real_.downloadTaskOnWorker(std::move(request), std::move(completion));
    }
    // Also true while no task has been made, since both counts are then 0.
    bool allEnded() const { return ended == made; }
    std::atomic<int> made{0}, ended{0};

private:
    linux_platform::CurlDownloadSession real_;
};

// What the server offers of one model file, and how.
struct Offer {
    // The body, or the path of a file to serve instead of it, and then the quoted validator: the
    // tests fill it in that order.
    test::Resource resource;
    // False keeps the model out of the listing only; route() still serves its file.
    bool listed = true;
    std::string listedSha256;  // the digest in the listing; "" for none
    // The attempt starts at 0 with each offer() of the name, so a shape can spoil the first answer
    // and leave the next one whole. It runs with mutex_ held and must not call offer(), which
    // takes the same lock.
    std::function<void(test::Response&, int attempt)> shape;  // slows, cuts or replaces the answer
    std::int64_t listedSize = -1;  // the size in the listing; -1: the body's
};

// libcurl's requests, counted until their completions have run: a listing's answer posts
// to the loop from its own thread, which must not outlive the test's services.
class CountingHttp : public platform::HttpSession {
public:
    void dataTask(platform::HttpRequest request, std::function<void(platform::HttpResult)> completion) override {
        // Raised before the request starts, so idle() cannot be true between the call and the
        // answer.
        ++running_;
        real_.dataTask(std::move(request), [this, completion = std::move(completion)](platform::HttpResult result) {
            completion(std::move(result));
            // Lowered once the completion has returned: by then whatever it posts to the loop has
            // been posted, and nothing of this request touches the services any more.
            --running_;
        });
    }
    bool idle() const { return running_ == 0; }

private:
    linux_platform::CurlSession real_;
    std::atomic<int> running_{0};
};

// Joins the fixture's window and fake loop to a real server. A test describes files with offer(),
// opens the window with openWithListing(), picks a model with choose() and lets
// watchUntilTheDownloadEnds() run the loop; afterwards it compares folders, log, alerts and the
// requests the server saw.
class ServerDownload : public test::SettingsFixture {
protected:
    ServerDownload() {
        // Starts from the services already installed and replaces two of them, so the base
        // fixture's others stay in use. The members are built before this body runs, so the server
        // can already give its URLs.
        auto services = platform::services();
        services.downloads = &downloads;
        services.http = &http;
        platform::install(services);
        modelBaseURL = server.url("/resolve/main");
        modelListURL = server.url(kListingPath);
    }
    ~ServerDownload() override {
        // Must come first: a listing still held at the gate would get no answer, and the wait for
        // http.idle() below would run into its time limit. Both waits happen here because the
        // sessions and the server still exist in the destructor's body.
        releaseHeldListing();
        EXPECT_TRUE(fakes.loop.waitFor([&] { return downloads.allEnded(); }, kTimeout)) << "a download still runs";
        EXPECT_TRUE(fakes.loop.waitFor([&] { return http.idle(); }, kTimeout)) << "a request still runs";
    }

    void offer(const std::string& name, Offer offered) {
        // The server calls route() while the test goes on, and route() reads these maps under the
        // same lock.
        std::lock_guard lock(mutex_);
        offers_[name] = std::move(offered);
        // A name offered again counts its attempts from 0, as if it had not been asked for before.
        attempts_[name] = 0;
    }
    // A model's bytes in the listing, with their digest.
    void offer(const std::string& name, const std::string& bytes,
               std::function<void(test::Response&, int)> shape = nullptr) {
        // The validator is the first 16 hex digits of the digest in quotes, so other bytes get
        // another validator. The resume tests rely on this to tell a changed file from the same
        // one.
        offer(name, Offer{{bytes, "", "\"" + test::sha256Hex(bytes).substr(0, 16) + "\""}, true, test::sha256Hex(bytes),
                          std::move(shape)});
    }
    // The requests for one model's file, after the first ones.
    std::vector<test::Request> requestsFor(const std::string& name, std::size_t after = 0) {
        std::vector<test::Request> found;
        for (const auto& request : server.requests())
            if (request.target == "/resolve/main/ggml-" + name + ".bin") found.push_back(request);
        // The server's record covers the whole test, so a case skips what earlier cases asked for:
        // with 3 requests found and after = 2, the last one remains. The minimum keeps the range
        // inside the vector when fewer were found than are to be skipped.
        found.erase(found.begin(), found.begin() + static_cast<long>(std::min(after, found.size())));
        return found;
    }
    // A case of a table begins with no model, nothing kept and no window; the requests
    // for name so far.
    std::size_t startAfresh(const std::string& name) {
        // The controller goes too, so that the next open() does not begin with the models or the
        // state of the case before. The server's record of requests is not cleared, which is why
        // the count so far is returned for requestsFor() to skip.
        fs::remove_all(modelDir);
        fs::remove_all(modelDownloadDir);
        settingsController.reset();
        return requestsFor(name).size();
    }

    // The window as the user opens it, once the listing has arrived.
    void openWithListing() {
        open();
        // Name, size and digest must all match, so an entry of the same name from the built-in
        // catalogue or an older listing does not end the wait unless it is equal in all three.
        // Offers that are not listed are not waited for.
        ASSERT_TRUE(fakes.loop.waitFor([&] {
            std::lock_guard lock(mutex_);
            const auto& models = controller().models;
            for (const auto& [name, offered] : offers_) {
                const CatalogueEntry listed{name, sizeListed(offered), offered.listedSha256};
                if (offered.listed && std::find(models.begin(), models.end(), listed) == models.end()) return false;
            }
            return true;
        }, kTimeout)) << "the listing did not arrive";
        // Drops the lines logged while opening, so that the first line a test reads next belongs
        // to the model it chooses.
        loggedSinceLastLook();
    }

    // What the download row showed until the download ended.
    struct Shown {
        // A label is added only when it differs from the last one, while bars gets a value at
        // every look.
        Strings labels;
        std::vector<double> bars;
    };
    Shown watchUntilTheDownloadEnds() {
        Shown shown;
        const auto note = [&] {
            const std::string label = downloadLabel();
            if (shown.labels.empty() || shown.labels.back() != label) shown.labels.push_back(label);
            shown.bars.push_back(downloadBar());
        };
        // Looks once before the loop runs, to catch the label the choice itself set before any
        // byte could arrive.
        note();
        EXPECT_TRUE(fakes.loop.waitFor([&] {
            note();
            return !controller().downloadingModel;
        }, kTimeout)) << "the download did not end";
        // The session removes what is not kept once its last call is made.
        EXPECT_TRUE(fakes.loop.waitFor([&] { return downloads.allEnded(); }, kTimeout));
        return shown;
    }
    bool waitForProgress() {
        // The callers shape their offer with trickle(), which leaves plenty of time between the
        // first movement of the bar and the end of the body.
        return fakes.loop.waitFor([&] { return downloadBar() > 0; }, kTimeout);
    }
    // Reads the whole log and leaves the mark of the last look where it is; errorsSinceLastLook()
    // reads from that mark and moves it on.
    Strings errors() { return errorsIn(logged()); }
    Strings errorsSinceLastLook() { return errorsIn(loggedSinceLastLook()); }
    static Strings errorsIn(const Strings& lines) {
        Strings found;
        for (const auto& line : lines)
            if (line.starts_with("ERROR: ")) found.push_back(line);
        return found;
    }

    // The next request for the listing waits until releaseHeldListing().
    void holdNextListing() {
        // Both flags are set under one lock. listingReleased_ is true from the start and after
        // each release, so without clearing it the held request would pass straight through the
        // gate.
        std::lock_guard lock(gateMutex_);
        holdNextListing_ = true;
        listingReleased_ = false;
    }
    void releaseHeldListing() {
        {
            // The flag changes under the lock that the waiting request checks it with, so the
            // wakeup cannot fall between its check and its sleep. With nothing held the call has
            // no effect.
            std::lock_guard lock(gateMutex_);
            listingReleased_ = true;
        }
        gateOpened_.notify_all();
    }
    // Counts requests as the server receives them: one that is held at the gate and not yet
    // answered is included, and a test can wait for exactly that.
    std::size_t listingRequests() {
        const auto requests = server.requests();
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [](const test::Request& r) {
            return r.target == kListingPath;
        }));
    }
    // The window's own model directory as it is now, byte for byte.
    static std::map<std::string, std::string> modelFolder() { return test::fileTree(modelDir); }
    // The file's text names the model, so a change to it shows in modelFolder(). The link is made
    // with the throwing create_symlink, which fails if the link exists, so call startAfresh()
    // first.
    void installActive(const std::string& name) {
        fs::create_directories(modelDir);
        test::writeFile(*modelPath(name), "the installed " + name);
        fs::create_symlink(*modelPath(name), activeModelLinkPath());
    }

    // The installed services point at this and at http, so neither may go before its last request
    // has ended; the destructor waits for that.
    CountingSession downloads{fakes.loop};
    CountingHttp http;

private:
    static std::int64_t sizeListed(const Offer& offered) {
        // A body served from a file leaves resource.body empty and would be listed with size 0, so
        // such an offer gives its own listedSize.
        return offered.listedSize >= 0 ? offered.listedSize : static_cast<std::int64_t>(offered.resource.body.size());
    }
    void waitAtTheGate() {
        std::unique_lock lock(gateMutex_);
        if (!holdNextListing_) return;
        // Cleared as soon as one request is caught. The next listing passes while the first still
        // waits, which lets a pick get its own answer during a held fetch of the window.
        holdNextListing_ = false;
        gateOpened_.wait(lock, [&] { return listingReleased_; });
    }

    test::Response route(const test::Request& request) {
        if (request.target == kListingPath) waitAtTheGate();  // outside the lock: other requests go on
        std::lock_guard lock(mutex_);
        if (request.target == kListingPath) {
            // The fourth value is how long the answer is delayed. The list is empty here because
            // the client is meant to give up before it arrives.
            if (listingDelay_ > 0) return {200, {}, "[]", listingDelay_};
            // One directory entry stands ahead of the files, so the reader of the listing meets
            // something that is no model. json::array makes the outer braces a list; the inner
            // pairs become an object.
            auto listing = nlohmann::json::array({{{"type", "directory"}, {"path", "models"}}});
            for (const auto& [name, offered] : offers_) {
                if (!offered.listed) continue;
                nlohmann::json entry = {{"type", "file"}, {"path", "ggml-" + name + ".bin"},
                                        {"size", sizeListed(offered)}};
                // With no digest the whole lfs object is left out, not sent with an empty oid.
                if (!offered.listedSha256.empty()) entry["lfs"] = {{"oid", offered.listedSha256}};
                listing.push_back(entry);
            }
            test::Response response{200, {{"Content-Type", "application/json"}}, listing.dump()};
            // Runs on the finished answer, so it can replace it, as with a 503, or only mark it,
            // as with dropConnection.
            if (listingShape_) listingShape_(response);
            return response;
        }
        for (auto& [name, offered] : offers_)
            if (request.target == "/resolve/main/ggml-" + name + ".bin") {
                // The ordinary answer, including ranges, is made first and then altered. The
                // attempt is counted only when there is a shape, since the increment is part of
                // that call.
                auto response = test::serveResource(request, offered.resource);
                if (offered.shape) offered.shape(response, attempts_[name]++);
                return response;
            }
        return {404, {}, "Entry not found"};
    }

    // Guards offers_ and attempts_. The gate has a mutex of its own, so a listing that is held
    // does not stop the other requests or offer().
    std::mutex mutex_;
    std::map<std::string, Offer> offers_;
    std::map<std::string, int> attempts_;
    std::mutex gateMutex_;
    std::condition_variable gateOpened_;
    bool holdNextListing_ = false, listingReleased_ = true;

protected:
    double listingDelay_ = 0;  // set before the server is asked
    std::function<void(test::Response&)> listingShape_;  // likewise; replaces or breaks the listing's answer
    // Declared last on purpose: the handler uses the maps, the locks and the listing settings
    // above, so they must be built before the server and destroyed after it.
    test::HttpServer server{[this](const test::Request& request) { return route(request); }};
};

// Slow enough for the row to show several steps: a pause after every quarter MiB.
void trickle(test::Response& response, int) {
    response.pauseEvery = kMiB / 4;
    // A body of 4 MiB has 16 quarters, which makes about 16 × 0.15 = 2.4 seconds: long enough to
    // cancel in the middle, and far below kTimeout.
    response.pauseSeconds = 0.15;
}

// Both cases serve the same bytes; only the length header differs. The checks then follow the
// model from the row's labels to the file, the log, the active link, the started server process
// and the selected entry.
TEST_F(ServerDownload, ProgressRunsWithTheLengthOrShowsTheSizeAloneThenTheModelIsInstalledAndServed) {
    struct Case {
        std::string name;
        bool withLength;
        std::regex label;
    };
    // One digit is enough for the count, as the body is just over 3 MiB.
    const std::vector<Case> cases = {
        {"a known length", true, std::regex("Downloading small \u2014 \\d MB of 3 MB")},
        {"an unknown length", false, std::regex("Downloading small \u2014 \\d MB")},
    };
    const std::string bytes = test::patternedBytes(3 * kMiB + 4321);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(modelDir);
        fs::remove_all(modelDownloadDir);
        settingsController.reset();
        offer("small", bytes, [&](test::Response& response, int attempt) {
            trickle(response, attempt);
            response.withoutLength = !c.withLength;
        });
        openWithListing();
        // Children from earlier cases stay in the list, so the test looks for one more than before
        // and not for a fixed number.
        const std::size_t servers = fakes.processes.children.size();
        ASSERT_TRUE(choose("small"));

        const Shown shown = watchUntilTheDownloadEnds();
        ASSERT_GE(shown.labels.size(), 3u) << "start, some progress, the end";
        // The first label, set before any byte has come, has no size yet; the loop therefore
        // begins at the second.
        EXPECT_EQ(shown.labels.front(), "Downloading small\u2026");
        for (std::size_t i = 1; i < shown.labels.size(); ++i)
            EXPECT_TRUE(std::regex_match(shown.labels[i], c.label)) << shown.labels[i];
        const bool between = std::any_of(shown.bars.begin(), shown.bars.end(), [](double v) { return v > 0 && v < 1; });
        EXPECT_EQ(between, c.withLength) << "the bar moves only with a length";

        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of data. The
        // other comparisons of whole files do the same.
        EXPECT_TRUE(test::readFile(*modelPath("small")) == bytes) << "the model file is the served one";
        EXPECT_EQ(entries(modelDownloadDir), Strings{}) << "nothing kept for later";
        const auto lines = loggedSinceLastLook();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Downloading model small");
        EXPECT_EQ(lines[1], "Model small downloaded");
        EXPECT_EQ(lines[2], "Model switched to small");
        EXPECT_EQ(linkTarget(), *modelPath("small"));
        ASSERT_EQ(fakes.processes.children.size(), servers + 1) << "the server was started";
        const auto& arguments = fakes.processes.children.back()->request.arguments;
        // The server process is given the path of the active link and not that of the model file,
        // so the link decides which model it loads.
        EXPECT_NE(std::find(arguments.begin(), arguments.end(), activeModelLinkPath()), arguments.end());
        EXPECT_EQ(selectedTitle(), "small");
        EXPECT_EQ(selectedSuffix(), "  3 MB \u00B7 downloaded");
        EXPECT_FALSE(downloadRowShown());
        EXPECT_EQ(errors(), Strings{});
    }
}

// The model is listed in all three cases, so the pick itself is accepted and only the answer for
// the file differs.
TEST_F(ServerDownload, ARefusalIsLoggedAndShownOnlyInAVisibleWindowAndASuccessThereInstallsAllTheSame) {
    struct Case {
        std::string name;
        bool visible;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"404 with the window shown", true, false},
        {"404 with the window closed", false, false},
        {"a success with the window closed", false, true},
    };
    const std::string bytes = test::patternedBytes(kMiB / 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(modelDir);
        fs::remove_all(modelDownloadDir);
        settingsController.reset();
        // Replaces the whole answer after it was built, so the listing still names the model with
        // its right size and digest.
        const auto notFound = [](test::Response& response, int) { response = {404, {}, "Entry not found"}; };
        offer("base", Offer{{bytes}, true, test::sha256Hex(bytes),
                            c.offered ? nullptr : std::function<void(test::Response&, int)>(notFound)});
        openWithListing();
        ASSERT_TRUE(choose("base"));
        // Closed only after the choice, so the download is already under way and has to finish
        // without a window.
        if (!c.visible) window().close();
        watchUntilTheDownloadEnds();

        const auto lines = loggedSinceLastLook();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.offered ? "Model base downloaded"
                                      : "ERROR: model download failed: The server responded with HTTP 404.");
        using Sheets = std::vector<std::pair<std::string, std::string>>;
        const Sheets sheets = c.visible ? Sheets{{"Download Failed", "The server responded with HTTP 404."}} : Sheets{};
        EXPECT_EQ(window().sheets, sheets);
        const Strings installed = c.offered ? Strings{"current.bin", "ggml-base.bin"} : Strings{};
        EXPECT_EQ(entries(modelDir), installed);
        EXPECT_EQ(entries(modelDownloadDir), Strings{});
        EXPECT_EQ(selectedTitle(), c.offered ? "base" : "Choose a model\u2026");
        EXPECT_EQ(linkTarget(), c.offered ? *modelPath("base") : "");
    }
}

TEST_F(ServerDownload, ABrokenConnectionKeepsWhatCameAndTheNextChoiceGoesOnOrStartsOverIfTheFileChanged) {
    struct Case {
        std::string name;
        bool changedMeanwhile;
    };
    const std::vector<Case> cases = {{"the same file", false}, {"a file changed meanwhile", true}};
    // Both versions have the same length and differ in their seed, so the size cannot reveal the
    // change; the validator and the digest must.
    const std::string before = test::patternedBytes(2 * kMiB + 99, 1);
    const std::string after = test::patternedBytes(2 * kMiB + 99, 2);
    // A cut at 1048583 of 2097251 bytes, off any round block size, so an offset wrong by a few
    // bytes or rounded to a block would show in the Range header and in the joined file.
    const std::size_t cut = kMiB + 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t earlier = startAfresh("tiny");
        offer("tiny", before, [&](test::Response& response, int attempt) {
            // Only the first answer is cut. The second request for the same file is attempt 1 and
            // gets all it asks for.
            if (attempt == 0) response.cutAfter = cut;
        });
        openWithListing();
        ASSERT_TRUE(choose("tiny"));
        watchUntilTheDownloadEnds();
        const auto failed = loggedSinceLastLook();
        ASSERT_EQ(failed.size(), 2u);
        EXPECT_TRUE(failed[1].starts_with("ERROR: model download failed: ")) << failed[1];
        EXPECT_EQ(window().sheets.size(), 1u);
        EXPECT_FALSE(fs::exists(*modelPath("tiny")));
        // The part is kept together with its validator, which the next request needs for If-Range.
        EXPECT_EQ(entries(modelDownloadDir), (Strings{"ggml-tiny.bin", "ggml-tiny.bin.validator"}));
        EXPECT_EQ(fs::file_size(partialDownloadPath("tiny")), cut) << "what came is kept";

        std::string expected = before;
        if (c.changedMeanwhile) {
            offer("tiny", after);  // a new validator, and the listing's new digest
            // Showing the window again fetches the listing anew. The wait looks for the new
            // digest, because name and size are the same as before.
            settingsController->show();
            ASSERT_TRUE(fakes.loop.waitFor([&] { return controller().models.at(0).sha256 == test::sha256Hex(after); },
                                           kTimeout));
            expected = after;
        }
        ASSERT_TRUE(choose("tiny"));
        watchUntilTheDownloadEnds();
        const auto requests = requestsFor("tiny", earlier);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].headers.count("Range"), 0u);
        // The second request looks alike in both cases: the client asks for the rest from byte
        // 1048583 and names the old validator. If the file is unchanged, the server sends the
        // rest; otherwise If-Range makes it send the whole file, and the kept part must not be put
        // in front of that.
        EXPECT_EQ(requests[1].headers.at("Range"), "bytes=" + std::to_string(cut) + "-");
        EXPECT_EQ(requests[1].headers.at("If-Range"), "\"" + test::sha256Hex(before).substr(0, 16) + "\"");
        EXPECT_TRUE(test::readFile(*modelPath("tiny")) == expected) << "byte for byte";
        EXPECT_EQ(entries(modelDownloadDir), Strings{});
        EXPECT_EQ(activeModel(), "tiny");
    }
}

// The alert says what happened in a sentence; the log keeps libcurl's own words beside it.
TEST_F(ServerDownload, ACutOrUnreachableTransferIsToldInASentenceAndTheLogKeepsTheLibrarysWords) {
    // The server lives just long enough to be given a port. Once it is gone nothing listens there,
    // and a connection is refused at once.
    int closedPort;
    {
        test::HttpServer gone(test::notFound);
        closedPort = gone.port();
    }
    const std::string bytes = test::patternedBytes(kMiB / 2);
    // 42284 bytes, which is 41.3 KB at 1024 bytes each and is told as 41. Of the 524288 bytes,
    // 482004 are then missing, the number expected in libcurl's text.
    const std::size_t cut = 41 * 1024 + 300;
    struct Case {
        std::string name;
        bool unreachable;
        std::string sentence;
        std::string libraryWords;  // how libcurl's text begins
        std::uint64_t kept;
    };
    const std::vector<Case> cases = {
        {"cut after 41 KB", false,
         "The connection to the model repository broke off after 41 KB. Choose the model again to continue where it "
         "stopped.",
         "Transferred a partial file: transfer closed with " + std::to_string(bytes.size() - cut) + " bytes remaining",
         cut},
        {"a closed port", true, "Zelvo couldn't reach the model repository.", "Couldn't connect to server", 0},
    };
    const std::string base = modelBaseURL;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh("base");
        offer("base", bytes, [&](test::Response& response, int) { response.cutAfter = cut; });
        openWithListing();
        // Changed only after the window's listing has arrived, and modelListURL stays as it is. So
        // the listing can still be had and the request for the file alone fails.
        modelBaseURL = c.unreachable ? "http://127.0.0.1:" + std::to_string(closedPort) + "/resolve/main" : base;
        ASSERT_TRUE(choose("base"));
        watchUntilTheDownloadEnds();
        modelBaseURL = base;

        EXPECT_EQ(window().sheets, (std::vector<std::pair<std::string, std::string>>{{"Download Failed", c.sentence}}));
        const auto lines = loggedSinceLastLook();
        ASSERT_EQ(lines.size(), 2u);
        const std::string logged = "ERROR: model download failed: " + c.sentence + " (" + c.libraryWords;
        // libcurl's words stand in brackets after the sentence. Only their beginning is compared,
        // as more detail may follow before the closing bracket.
        EXPECT_TRUE(lines[1].starts_with(logged) && lines[1].ends_with(")")) << lines[1];
        EXPECT_FALSE(fs::exists(*modelPath("base")));
        // With an unreachable server no byte came, so there is no part whose size could be
        // checked.
        if (c.kept) {
            EXPECT_EQ(fs::file_size(partialDownloadPath("base")), c.kept) << "what came is kept";
        }
    }
}

TEST_F(ServerDownload, ACancelInTheMiddleLeavesNoFileAnywhereAndNoAlert) {
    offer("medium", test::patternedBytes(4 * kMiB), trickle);
    openWithListing();
    ASSERT_TRUE(choose("medium"));
    ASSERT_TRUE(waitForProgress());
    // Drops the line that announced the download, so the next look holds the cancellation alone.
    loggedSinceLastLook();
    ASSERT_TRUE(window().click("cancelDownloadButton"));
    // Checked before the loop runs again: the controller logs the cancellation and hides the row
    // on the click, without waiting for the session to report the end.
    EXPECT_EQ(loggedSinceLastLook(), (Strings{"Download of model medium cancelled"}));
    EXPECT_FALSE(downloadRowShown());

    // Now the session's own completion arrives, with an error for the cancelled task. Waiting for
    // it matters, since the checks below would otherwise pass before anything could go wrong.
    ASSERT_TRUE(fakes.loop.waitFor([&] { return downloads.allEnded(); }, kTimeout));
    EXPECT_EQ(loggedSinceLastLook(), Strings{}) << "the platform's cancelled error is not a failure";
    EXPECT_TRUE(window().sheets.empty());
    EXPECT_EQ(entries(modelDir), Strings{});
    EXPECT_EQ(entries(modelDownloadDir), Strings{});
    EXPECT_EQ(selectedTitle(), "Choose a model\u2026");
}

// The first download is slow and certain to be unfinished when the second is chosen. Its late end
// must neither count as a failure nor disturb the second one.
TEST_F(ServerDownload, ASecondModelChosenDuringADownloadCancelsTheFirstAndIsInstalled) {
    offer("medium", test::patternedBytes(4 * kMiB, 3), trickle);
    const std::string base = test::patternedBytes(kMiB, 4);
    offer("base", base);
    openWithListing();
    ASSERT_TRUE(choose("medium"));
    ASSERT_TRUE(waitForProgress());
    loggedSinceLastLook();

    ASSERT_TRUE(choose("base"));
    watchUntilTheDownloadEnds();
    ASSERT_TRUE(fakes.loop.waitFor([&] { return downloads.allEnded(); }, kTimeout));
    const auto lines = loggedSinceLastLook();
    ASSERT_GE(lines.size(), 4u);
    // Further lines may follow the switch, so only the first four are compared, in order: the
    // cancellation comes before the new download begins.
    EXPECT_EQ(Strings(lines.begin(), lines.begin() + 4),
              (Strings{"Download of model medium cancelled", "Downloading model base", "Model base downloaded",
                       "Model switched to base"}));
    EXPECT_TRUE(test::readFile(*modelPath("base")) == base);
    EXPECT_EQ(entries(modelDir), (Strings{"current.bin", "ggml-base.bin"}));
    EXPECT_EQ(entries(modelDownloadDir), Strings{}) << "the cancelled part is gone";
    EXPECT_EQ(errors(), Strings{});
    EXPECT_EQ(selectedTitle(), "base");
}

// What a daemon that ended between the last byte and the install kept: the server answers
// the continuation with 416.
TEST_F(ServerDownload, AKeptFileThatIsWholeIsInstalledAndOneThatIsNotStartsOverWithoutAnAlert) {
    const std::string bytes = test::patternedBytes(kMiB + 3);
    // The kept part is either all 1048579 bytes or 4 bytes more. In both cases the range begins at
    // or past the end of the served file, which the server cannot satisfy.
    const struct {
        std::string name;
        std::string kept;
        std::size_t requests;
    } cases[] = {{"the whole file", bytes, 1}, {"longer than listed", bytes + "more", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t earlier = startAfresh("tiny");
        offer("tiny", bytes);
        fs::create_directories(modelDownloadDir);
        test::writeFile(partialDownloadPath("tiny"), c.kept);
        // The validator is that of the offered file, so the client tries to continue from the kept
        // part.
        test::writeFile(platform::validatorFile(partialDownloadPath("tiny")),
                        "\"" + test::sha256Hex(bytes).substr(0, 16) + "\"");
        openWithListing();
        ASSERT_TRUE(choose("tiny"));
        watchUntilTheDownloadEnds();
        EXPECT_EQ(errors(), Strings{});
        EXPECT_TRUE(window().sheets.empty());
        const auto requests = requestsFor("tiny", earlier);
        // A whole file needs only the refused continuation and is then installed. One that is too
        // long takes a second request, which fetches the file from the beginning.
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0].headers.at("Range"), "bytes=" + std::to_string(c.kept.size()) + "-");
        EXPECT_TRUE(test::readFile(*modelPath("tiny")) == bytes) << "byte for byte";
        EXPECT_EQ(entries(modelDownloadDir), Strings{});
        EXPECT_EQ(activeModel(), "tiny");
    }
}

TEST_F(ServerDownload, AFileThatIsNotTheListedOneIsRefusedAndLeavesNothing) {
    const std::string bytes = test::patternedBytes(kMiB + 1);
    // The digest belongs to other bytes, while the listed size is that of the served body. The
    // transfer thus ends normally, and only the check of the digest can refuse it.
    offer("large-v3", Offer{{bytes, "", "\"x\""}, true, test::sha256Hex(bytes + "more")});
    openWithListing();
    ASSERT_TRUE(choose("large-v3"));
    watchUntilTheDownloadEnds();
    EXPECT_EQ(errors(), Strings{"ERROR: model download failed: The downloaded file is damaged."});
    EXPECT_EQ(window().sheets,
              (std::vector<std::pair<std::string, std::string>>{{"Download Failed", "The downloaded file is damaged."}}));
    EXPECT_EQ(entries(modelDir), Strings{});
    EXPECT_EQ(entries(modelDownloadDir), Strings{});
    EXPECT_FALSE(activeModel());
}

// What the window shows of the repository's listing, until the pick's own listing answers,
// is the built-in catalogue: the pick asks the listing and checks the file against it.
TEST_F(ServerDownload, AModelPickedBeforeTheListingArrivesIsCheckedAgainstTheListingItAsksFor) {
    const std::string bytes = test::patternedBytes(kMiB + 5, 6);
    // The two bodies have the same length and differ in their seed, so the digest alone decides
    // between them.
    const struct {
        std::string name;
        std::string served;
        bool installed;
    } cases[] = {{"the listed file", bytes, true}, {"other bytes", test::patternedBytes(kMiB + 5, 7), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t earlier = startAfresh("tiny");
        installActive("base");
        const auto before = modelFolder();
        offer("tiny", Offer{{c.served, "", "\"t\""}, true, test::sha256Hex(bytes)});
        const std::size_t listingsBefore = listingRequests();
        holdNextListing();
        open();
        // The request has reached the server and waits at the gate, so the pick below cannot use
        // its answer.
        ASSERT_TRUE(fakes.loop.waitFor([&] { return listingRequests() == listingsBefore + 1; }, kTimeout));
        ASSERT_EQ(controller().models, mergedWithInstalledModels(builtinCatalogue())) << "no listing yet";

        loggedSinceLastLook();
        ASSERT_TRUE(choose("tiny"));
        watchUntilTheDownloadEnds();
        const auto requests = server.requests();
        ASSERT_GE(requests.size(), 2u);
        // The hold is used up by the window's fetch, so the pick's own listing is answered at
        // once. The last two requests must be that listing and then the file.
        EXPECT_EQ(requests[requests.size() - 2].target, kListingPath) << "the listing asked for before the file";
        EXPECT_EQ(requests.back().target, "/resolve/main/ggml-tiny.bin");
        EXPECT_EQ(requestsFor("tiny", earlier).size(), 1u);
        if (c.installed) {
            EXPECT_TRUE(test::readFile(*modelPath("tiny")) == bytes);
            EXPECT_EQ(activeModel(), "tiny");
            EXPECT_EQ(errorsSinceLastLook(), Strings{});
        } else {
            EXPECT_EQ(errorsSinceLastLook(), Strings{"ERROR: model download failed: The downloaded file is damaged."});
            EXPECT_EQ(window().sheets.back().second, "The downloaded file is damaged.");
            EXPECT_EQ(modelFolder(), before) << "the model folder as it was";
        }
        EXPECT_EQ(entries(modelDownloadDir), Strings{});

        // The window's own fetch, answered late with a model more, changes nothing but the list.
        offer("small", bytes);
        // The held request builds its answer only after the gate opens, so this offer made before
        // the release is in it. Seeing it in the models proves that the late answer was taken.
        releaseHeldListing();
        ASSERT_TRUE(fakes.loop.waitFor([&] {
            const auto& models = controller().models;
            return std::any_of(models.begin(), models.end(), [](const CatalogueEntry& e) { return e.name == "small"; });
        }, kTimeout));
        // The count is still one: the late listing did not set off a second download.
        EXPECT_EQ(requestsFor("tiny", earlier).size(), 1u);
    }
}

// The attack: a listing that cannot be had, or that gives no digest, and a file server
// that answers with anything.
TEST_F(ServerDownload, AModelTheListingCannotVouchForIsNeitherDownloadedNorInstalled) {
    // The served bytes are the right ones in each case, and the first two even carry their digest.
    // The refusal therefore comes from the listing alone, not from a damaged file.
    const std::string bytes = test::patternedBytes(82 * 1024, 8);
    const struct {
        std::string name;
        std::function<void(test::Response&)> listing;
        std::string listedSha256;
    } cases[] = {
        {"the listing answers 503", [](test::Response& r) { r = {503, {}, "Service Unavailable"}; },
         test::sha256Hex(bytes)},
        {"the listing drops the connection", [](test::Response& r) { r.dropConnection = true; },
         test::sha256Hex(bytes)},
        {"the listing gives no lfs.oid", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t earlier = startAfresh("tiny");
        installActive("base");
        const auto before = modelFolder();
        listingShape_ = c.listing;
        offer("tiny", Offer{{bytes, "", "\"t\""}, true, c.listedSha256});
        // A broken listing brings no entries, so openWithListing() would wait in vain; the log
        // line about the defaults shows that the window's fetch has ended. A listing without a
        // digest does arrive and can be waited for as usual.
        if (c.listing) {
            const auto unavailable = [&] {
                const auto lines = logged();
                return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                    return line.starts_with("Model list unavailable, using defaults: ");
                });
            };
            // The whole log is searched and may hold such lines from the case before, so the wait
            // is for one more than now.
            const auto failures = unavailable();
            open();
            ASSERT_TRUE(fakes.loop.waitFor([&] { return unavailable() > failures; }, kTimeout)) << "the window's fetch";
        } else {
            openWithListing();
        }
        const std::size_t listings = listingRequests();
        loggedSinceLastLook();
        ASSERT_TRUE(choose("tiny"));
        watchUntilTheDownloadEnds();
        // A failed or incomplete first listing is not the last word: the pick asks again, and
        // refuses only after that answer gives no digest either.
        EXPECT_GT(listingRequests(), listings) << "the listing asked for again";
        EXPECT_EQ(requestsFor("tiny", earlier).size(), 0u) << "the file never asked for";
        EXPECT_EQ(errorsSinceLastLook(), Strings{"ERROR: model download failed: " + uncheckedModelMessage});
        EXPECT_EQ(window().sheets,
                  (std::vector<std::pair<std::string, std::string>>{{"Download Failed", uncheckedModelMessage}}));
        EXPECT_EQ(modelFolder(), before) << "the model folder as it was";
        EXPECT_EQ(entries(modelDownloadDir), Strings{});
        EXPECT_EQ(activeModel(), "base");
        EXPECT_EQ(selectedTitle(), "base");
        listingShape_ = nullptr;
    }
}

// The attack: a file server that never stops sending, which would fill the cache.
TEST_F(ServerDownload, ABodyThatDoesNotEndIsCutAtTheListedSizeAndRefusedLeavingNothing) {
    const std::string head = test::patternedBytes(kMiB + 3, 9);
    test::TempDir served;
    const std::string endless = served.file("endless");
    test::writeEndlessFile(endless, head);
    // With a length the client can see from the header that the body is too long. Without one,
    // only the count of bytes received can tell it.
    for (const bool withLength : {true, false}) {
        SCOPED_TRACE(withLength ? "with a length" : "without a length");
        const std::size_t earlier = startAfresh("tiny");
        installActive("base");
        const auto before = modelFolder();
        // The listed bytes come first: only the length tells this file from the listed one.
        offer("tiny", Offer{{"", endless, "\"t\""}, true, test::sha256Hex(head),
                            [withLength](test::Response& response, int) { response.withoutLength = !withLength; },
                            static_cast<std::int64_t>(head.size())});
        openWithListing();
        loggedSinceLastLook();
        ASSERT_TRUE(choose("tiny"));
        watchUntilTheDownloadEnds();
        // The message is the one for a wrong digest: a body longer than listed counts as a damaged
        // file.
        EXPECT_EQ(errorsSinceLastLook(), Strings{"ERROR: model download failed: The downloaded file is damaged."});
        EXPECT_EQ(window().sheets.back(), std::make_pair(std::string("Download Failed"),
                                                         std::string("The downloaded file is damaged.")));
        // The refusal is final for this pick, with no second request that would start the same
        // body over.
        EXPECT_EQ(requestsFor("tiny", earlier).size(), 1u);
        EXPECT_EQ(modelFolder(), before) << "the model folder as it was";
        EXPECT_EQ(entries(modelDownloadDir), Strings{}) << "nothing kept of a body that was not the file";
        EXPECT_EQ(activeModel(), "base");
    }
}

TEST_F(ServerDownload, AListingThatDoesNotAnswerWithinTenSecondsIsLoggedAndChangesNothing) {
    // Longer than kTimeout, so the server's answer cannot be what ends the wait below.
    listingDelay_ = 30;
    const auto before = mergedWithInstalledModels(builtinCatalogue());
    settingsController = std::make_unique<SettingsController>();
    settingsController->show();
    std::string line;
    ASSERT_TRUE(fakes.loop.waitFor([&] {
        // Each look uses up the lines it returns, so the newest is kept outside the loop for the
        // checks after it.
        for (const auto& logged : loggedSinceLastLook()) line = logged;
        return !line.empty();
    }, kTimeout));
    EXPECT_TRUE(line.starts_with("Model list unavailable, using defaults: Timeout was reached")) << line;
    // The models are still the built-in ones merged with those installed, as worked out before the
    // window was shown.
    EXPECT_EQ(controller().models, before);
}

}  // namespace
}  // namespace zelvo
