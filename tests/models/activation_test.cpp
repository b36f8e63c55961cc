#include "models/activation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "models/store.h"
#include "server/recognition_threads.h"
#include "server/supervision.h"
#include "support/daemon_fixture.h"

namespace zelvo {
namespace {

using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// The stored target of a link; "" when the path is no link.
std::string linkTarget(const std::string& path) {
    std::error_code error;
    const auto target = fs::read_symlink(path, error);
    return error ? std::string() : target.string();
}

// Every entry under root but the log, with what it is: a link's target, a file's
// content, or a directory.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto path = entry.path().string();
        if (path == root + "/helper.log") continue;
        if (entry.is_symlink()) {
            entries[path] = "link to " + linkTarget(path);
        } else if (entry.is_directory()) {
            entries[path] = "directory";
        } else {
            entries[path] = "file: " + test::readFile(path);
        }
    }
    return entries;
}

class Activation : public test::DaemonFixture {
protected:
    void SetUp() override {
        fakes.bundle.executables["whisper-server"] = dir.file("Zelvo.app/bin/whisper-server");
        ::mkdir(modelDir.c_str(), 0755);
        for (const char* name : {"tiny", "small"}) test::writeFile(*modelPath(name), "model " + std::string(name));
    }
    void TearDown() override { onModelSwitched = restartWhisperServer; }

    std::string link() const { return modelDir + "/current.bin"; }
    std::string temporary() const { return modelDir + "/.current.bin.tmp"; }
    std::string fileOf(const std::string& name) const { return modelDir + "/ggml-" + name + ".bin"; }

    // The active-model link as a test wants it before an activation, and the server
    // started on it when it can be.
    void arrange(const std::function<void()>& linkState) {
        stopWhisperServer();
        fs::remove_all(link());
        fs::remove_all(temporary());
        linkState();
        startWhisperServer();
        loggedSinceLastLook();
    }
    void pointLinkAt(const std::string& name) { ASSERT_EQ(::symlink(fileOf(name).c_str(), link().c_str()), 0); }
    std::string startedLine() const {
        return "whisper-server started (PID " + std::to_string(fakes.processes.children.back()->pid()) + ")";
    }
};

TEST_F(Activation, RepointsTheLinkAndRestartsTheServer) {
    struct Case {
        std::string name;
        std::function<void()> linkState;
        std::string model;
        bool serverWasRunning;
        bool fileExists;
    };
    const std::vector<Case> cases = {
        {"another model", [&] { pointLinkAt("tiny"); }, "small", true, true},
        {"the active model again", [&] { pointLinkAt("small"); }, "small", true, true},
        {"the first model", [] {}, "tiny", false, true},
        {"over a regular file", [&] { test::writeFile(link(), "not a link"); }, "small", false, true},
        {"a model whose file is absent", [&] { pointLinkAt("tiny"); }, "medium", true, false},
        {"a left-over temporary link",
         [&] {
             pointLinkAt("tiny");
             ::symlink("/nowhere", temporary().c_str());
         },
         "small", true, true},
        {"a left-over temporary file",
         [&] {
             pointLinkAt("tiny");
             test::writeFile(temporary(), "x");
         },
         "small", true, true},
        {"a left-over temporary directory",
         [&] {
             pointLinkAt("tiny");
             fs::create_directories(temporary() + "/inner");
         },
         "small", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arrange(c.linkState);
        const auto before = fakes.processes.children;
        ASSERT_EQ(serverProcess != nullptr, c.serverWasRunning);

        EXPECT_TRUE(activateModel(c.model));

        EXPECT_EQ(linkTarget(link()), fileOf(c.model)) << "an absolute target";
        EXPECT_EQ(activeModel(), c.model);
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary())));
        if (c.serverWasRunning) {
            EXPECT_EQ(before.back()->received, Strings{"TERM"});
        }
        Strings expected = {"Model switched to " + c.model};
        if (c.serverWasRunning) expected.push_back("whisper-server stopped");
        if (c.fileExists) {
            ASSERT_EQ(fakes.processes.children.size(), before.size() + 1);
            EXPECT_EQ(serverProcess, fakes.processes.children.back());
            expected.push_back(startedLine());
            expected.push_back(describeRecognitionThreads(recognitionThreadsFor(systemProcessorFacts())));
        } else {
            EXPECT_FALSE(serverProcess);
            expected.push_back("No model selected yet, whisper-server not started");
        }
        EXPECT_EQ(loggedSinceLastLook(), expected);
    }
}

TEST_F(Activation, FailuresLeaveTheLinkAndTheServerAlone) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string message;
        std::string temporaryAfter;  // the temporary link's target afterwards, "" for none
    };
    const std::string nowhere = dir.file("nowhere");
    const std::vector<Case> cases = {
        {"no model directory",
         [&] { modelDir = nowhere; },
         "ERROR: could not link model small: cannot create the link " + nowhere + "/.current.bin.tmp to " + nowhere +
             "/ggml-small.bin: No such file or directory (errno 2)",
         ""},
        {"the link cannot be replaced",
         [&] {
             ::unlink(link().c_str());
             fs::create_directories(link() + "/inner");
         },
         "ERROR: could not activate model small: errno 21", fileOf("small")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string models = modelDir;
        arrange([&] { pointLinkAt("tiny"); });
        ASSERT_EQ(fakes.processes.children.size(), 1u);
        const auto server = fakes.processes.children.back();
        c.arrange();
        const auto before = snapshot(dir.path());

        EXPECT_FALSE(activateModel("small"));

        EXPECT_EQ(loggedSinceLastLook(), Strings{c.message});
        EXPECT_EQ(serverProcess, server);
        EXPECT_TRUE(server->received.empty());
        EXPECT_EQ(fakes.processes.children.size(), 1u) << "no server started";
        EXPECT_EQ(linkTarget(temporary()), c.temporaryAfter);
        auto after = snapshot(dir.path());
        after.erase(temporary());
        EXPECT_EQ(after, before) << "nothing else changed";
        modelDir = models;
        fakes.processes.children.clear();
    }
}

TEST_F(Activation, NamesThatWouldLeaveTheModelDirectoryAreRefused) {
    arrange([&] { pointLinkAt("tiny"); });
    ASSERT_EQ(fakes.processes.children.size(), 1u);
    const auto server = fakes.processes.children.back();
    fs::create_directories(dir.file("elsewhere"));
    test::writeFile(dir.file("elsewhere/ggml-x.bin"), "x");
    const auto before = snapshot(dir.path());
    const std::string reason = "a model name must not contain \"/\" or be \".\" or \"..\"";
    for (const std::string name : {"../elsewhere/x", "../../etc/passwd", "a/b", "/tmp/x", ".", "..", "tiny/"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(activateModel(name));
        EXPECT_EQ(loggedSinceLastLook(), Strings{"ERROR: could not link model " + name + ": " + reason});
    }
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(activeModel(), "tiny");
    EXPECT_EQ(serverProcess, server);
    EXPECT_TRUE(server->received.empty());
}

TEST_F(Activation, ReadersNeverSeeTheLinkMissing) {
    onModelSwitched = nullptr;
    arrange([&] { pointLinkAt("tiny"); });
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    std::thread reader([&] {
        while (!done) {
            struct stat st {};
            if (::lstat(link().c_str(), &st) != 0) ++missing;
        }
    });
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(activateModel(i % 2 ? "tiny" : "small"));
    done = true;
    reader.join();
    EXPECT_EQ(missing, 0);
}

}  // namespace
}  // namespace zelvo
