/*
 * Checks how model names map to files in the model directory and back: which model the current.bin
 * link names, where a model's file lies and which names get no file. The functions under test take
 * no directory, so each test first sets the shared modelDir to a path in its own temporary
 * directory. Real files, directories and links are then laid out there for them to find.
 */
#include "models/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace zelvo {
namespace {

TEST(ModelStore, ActiveModelIsWhatTheLinkNames) {
    test::TempDir dir;
    modelDir = dir.path();
    const std::string link = modelDir + "/current.bin";
    struct Case {
        std::string name;
        std::optional<std::string> target;  // none: a regular file, empty: nothing
        std::optional<std::string> active;
    };
    // Only the text of the link counts: its last path component must be ggml-, a name and .bin,
    // and the target need not exist. So ggml-.bin gives a model with an empty name, which is not
    // the same as no active model.
    const std::vector<Case> cases = {
        {"absolute", modelDir + "/ggml-small.bin", "small"},
        {"relative file name", "ggml-base.en.bin", "base.en"},
        {"dangling", "/nowhere/ggml-large-v3-turbo.bin", "large-v3-turbo"},
        {"empty name", "ggml-.bin", ""},
        {"no prefix", "/m/small.bin", std::nullopt},
        {"suffix after .bin", "/m/ggml-small.bin.part", std::nullopt},
        {"wrong case", "/m/GGML-small.bin", std::nullopt},
        {"regular file", std::nullopt, std::nullopt},
        {"missing", "", std::nullopt},
    };
    // The link is removed in each round because symlink() fails when the name is already taken. In
    // the first round there is nothing to remove, and that failure does not matter.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(link.c_str());
        if (!c.target) {
            test::writeFile(link, "not a link");
        } else if (!c.target->empty()) {
            ASSERT_EQ(::symlink(c.target->c_str(), link.c_str()), 0);
        }
        EXPECT_EQ(activeModel(), c.active);
    }
}

TEST(ModelStore, ModelFilesAndWhetherTheyAreInstalled) {
    test::TempDir dir;
    modelDir = dir.path();
    EXPECT_EQ(*modelPath("small.en-q5_1"), dir.path() + "/ggml-small.en-q5_1.bin");
    EXPECT_FALSE(isModelInstalled("tiny"));
    test::writeFile(*modelPath("tiny"), "x");
    EXPECT_TRUE(isModelInstalled("tiny"));
    // The directory entry exists here but leads nowhere, so the check has to follow the link.
    ASSERT_EQ(::symlink("/nowhere", modelPath("base")->c_str()), 0);
    EXPECT_FALSE(isModelInstalled("base")) << "a dangling link is no model";
}

TEST(ModelStore, NamesThatWouldLeaveTheModelDirectoryHaveNoFile) {
    test::TempDir dir;
    modelDir = dir.path() + "/models";
    ::mkdir(modelDir.c_str(), 0755);
    // Each refused name would otherwise reach one of these.
    ::mkdir((modelDir + "/ggml-").c_str(), 0755);
    // What "/../../x" would reach: models/ggml-/../../x.bin climbs out of ggml- and then out of
    // models. The directory ggml- has to exist for the system to resolve that path.
    test::writeFile(dir.path() + "/x.bin", "outside");
    // "." and ".." would give ggml-..bin and ggml-...bin, which are ordinary files inside the
    // directory; they are refused all the same, though the files exist.
    test::writeFile(modelDir + "/ggml-..bin", "x");
    test::writeFile(modelDir + "/ggml-...bin", "x");
    test::writeFile(modelDir + "/ggml-a/b.bin", "x");
    for (const std::string name : {"/../../x", "a/b", "/x", "x/", ".", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(modelPath(name).error(), "a model name must not contain \"/\" or be \".\" or \"..\"");
        EXPECT_FALSE(isModelInstalled(name));
    }
    // Dots are refused only as the whole name "." or "..", so three dots, a leading dot and dots
    // within a name are all fine.
    for (const std::string name : {"...", ".hidden", "..x", "", "a..b"})
        EXPECT_EQ(*modelPath(name), modelDir + "/ggml-" + name + ".bin") << name;
}

}  // namespace
}  // namespace zelvo
