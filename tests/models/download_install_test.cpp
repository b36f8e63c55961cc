// Whether a finished download becomes a model: the answer it came in, its digest
// against the listing's, and the file it replaces.
#include "models/download_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "models/download_files.h"
#include "models/model_list.h"
#include "models/store.h"
#include "support/digest.h"
#include "support/temp_dir.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// 14 bytes long, the number that the listing sizes and the 416 case below rely on.
const std::string kBody = "the tiny model";
const std::string kListed = test::sha256Hex(kBody);
const std::string kRefusedName = "a model name must not contain \"/\" or be \".\" or \"..\"";

class DownloadInstall : public ::testing::Test {
protected:
    DownloadInstall() {
        modelDir = models.path();
        modelDownloadDir = downloads.path();
    }
    // This body runs before the members below delete their directories, so no later test inherits
    // a path to a removed one.
    ~DownloadInstall() override {
        modelDir.clear();
        modelDownloadDir.clear();
    }

    // The partial file as a session hands it over, with the validator kept beside it.
    platform::DownloadResponse arrived(long status, std::int64_t resumedFrom = 0, const std::string& body = kBody) {
        platform::DownloadResponse response;
        response.status = status;
        response.file = partialDownloadPath("tiny");
        response.resumedFrom = resumedFrom;
        // Digest and file agree by default; a test that wants a mismatch overwrites the digest
        // afterwards and leaves the file as it is.
        response.sha256 = test::sha256Hex(body);
        test::writeFile(response.file, body);
        test::writeFile(platform::validatorFile(response.file), "\"v1\"");
        return response;
    }
    static Strings names(const std::string& directory) {
        Strings found;
        for (const auto& entry : fs::directory_iterator(directory)) found.push_back(entry.path().filename());
        // directory_iterator gives no fixed order, and the lists are compared element by element.
        std::sort(found.begin(), found.end());
        return found;
    }
    // What a refusal leaves: the download as it came, no model file.
    void expectNothingInstalled(const platform::DownloadResponse& response) {
        // Fits only a test whose models directory starts out empty and whose response has the
        // default body.
        EXPECT_EQ(names(models.path()), Strings{});
        EXPECT_EQ(test::readFile(response.file), kBody);
    }

    test::TempDir models, downloads;
};

// Status and resumedFrom are judged together; the digest matches in these rows and decides
// nothing. 206 is accepted after 6 kept bytes but not after 0. 416 is accepted when all 14 bytes
// were kept, since nothing was left to send, and refused after 0.
TEST_F(DownloadInstall, OnlyAWholeFileIsInstalled) {
    struct Case {
        long status;
        std::int64_t resumedFrom;
        std::string refusal;  // empty: installed
    };
    const std::vector<Case> cases = {
        {200, 0, ""},
        {0, 0, ""},  // no HTTP status at all: nothing says the body is not the file
        {206, 6, ""},  // the rest of a kept file
        {206, 0, "The server responded with HTTP 206."},  // a part nobody asked for
        {416, 14, ""},  // a kept file that was whole already
        {204, 0, "The server responded with HTTP 204."},
        {304, 0, "The server responded with HTTP 304."},
        {404, 0, "The server responded with HTTP 404."},
        {416, 0, "The server responded with HTTP 416."},
        {500, 0, "The server responded with HTTP 500."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " after " + std::to_string(c.resumedFrom) + " kept bytes");
        // An accepted row leaves ggml-tiny.bin behind, which would fail the empty-directory check
        // of a refused one.
        fs::remove_all(modelDir);
        fs::create_directories(modelDir);
        const auto response = arrived(c.status, c.resumedFrom);

        const auto installed = installDownloadedModel("tiny", response, kListed);
        EXPECT_EQ(installed.error(), c.refusal);
        if (c.refusal.empty()) {
            EXPECT_EQ(test::readFile(*modelPath("tiny")), kBody);
            EXPECT_EQ(names(downloads.path()), Strings{}) << "no validator left for a file that is a model now";
        } else {
            expectNothingInstalled(response);
        }
    }
}

// The digest that counts is the one the session reports. In the second row the file on disk holds
// the listed bytes, yet the install is refused because the reported digest is another. A model
// without a listed digest is refused with its own message, whatever was computed.
TEST_F(DownloadInstall, AListedDigestMustMatchTheBytes) {
    struct Case {
        std::string name;
        std::string listed;
        std::string computed;  // what the session reports
        bool installed;
    };
    const std::vector<Case> cases = {
        {"the listed bytes", test::sha256Hex(kBody), test::sha256Hex(kBody), true},
        {"other bytes", test::sha256Hex(kBody), test::sha256Hex("other bytes"), false},
        {"no digest computed", test::sha256Hex(kBody), "", false},
        {"none listed", "", test::sha256Hex("other bytes"), false},
        {"none listed, none computed", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(modelDir);
        fs::create_directories(modelDir);
        auto response = arrived(200);
        response.sha256 = c.computed;

        const auto installed = installDownloadedModel("tiny", response, c.listed);
        const std::string refusal = c.listed.empty() ? uncheckedModelMessage : "The downloaded file is damaged.";
        EXPECT_EQ(installed.error(), c.installed ? "" : refusal);
        if (c.installed)
            EXPECT_EQ(test::readFile(*modelPath("tiny")), kBody);
        else
            expectNothingInstalled(response);
    }
}

TEST_F(DownloadInstall, ADownloadIsCheckedAgainstTheFirstListedEntryOfItsNameWithADigestAndASize) {
    const std::string digest = test::sha256Hex(kBody);
    // Both tiny entries have a digest and a size, so the first must win: size 14, not 99. A size
    // of 0 counts as a size, -1 does not.
    const std::vector<CatalogueEntry> listing = {
        {"tiny", 14, digest},       {"tiny", 99, test::sha256Hex("a second entry")},
        {"base", 14, ""},           {"small", -1, digest},
        {"medium", 0, digest},
    };
    const struct {
        std::string name;
        std::optional<CatalogueEntry> checked;
    } cases[] = {
        {"tiny", CatalogueEntry{"tiny", 14, digest}},
        {"base", std::nullopt},   // no lfs.oid in the listing
        {"small", std::nullopt},  // no size to stop the body at
        {"medium", CatalogueEntry{"medium", 0, digest}},
        {"large-v3", std::nullopt},  // not listed at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = listedForDownload(listing, c.name);
        EXPECT_EQ(checked.error(), c.checked ? "" : uncheckedModelMessage);
        // Needs both: if a row went wrong, one of the two would hold no entry and must not be
        // read.
        if (c.checked && checked) {
            EXPECT_EQ(*checked, *c.checked);
        }
    }
    // Spells the message out, where the rows above compare with the constant only.
    EXPECT_EQ(listedForDownload({}, "tiny").error(),
              "Zelvo couldn't check the model against the repository's list, so it wasn't installed. Try again when "
              "you're online.");
}

TEST_F(DownloadInstall, TheStatusIsJudgedBeforeTheDigest) {
    auto response = arrived(404);
    // Stands for the digest of an error page. Checked first, it would give "The downloaded file is
    // damaged." instead of the status.
    response.sha256 = test::sha256Hex("Entry not found");
    EXPECT_EQ(installDownloadedModel("tiny", response, test::sha256Hex(kBody)).error(),
              "The server responded with HTTP 404.");
}

TEST_F(DownloadInstall, AnInstalledFileReplacesTheModelOfTheNameAndARefusedOneLeavesIt) {
    test::writeFile(*modelPath("tiny"), "the old tiny");
    // The link holds a path, not a file, so it reads whatever is moved to ggml-tiny.bin later.
    fs::create_symlink(*modelPath("tiny"), activeModelLinkPath());

    EXPECT_EQ(installDownloadedModel("tiny", arrived(500), kListed).error(), "The server responded with HTTP 500.");
    EXPECT_EQ(test::readFile(*modelPath("tiny")), "the old tiny") << "a refused download replaces nothing";

    // arrived writes the partial file and its validator anew, so the refusal before has no effect
    // on this try.
    const auto installed = installDownloadedModel("tiny", arrived(200), kListed);
    EXPECT_TRUE(installed) << installed.error();
    EXPECT_EQ(test::readFile(activeModelLinkPath()), kBody) << "the active model is the new file";
    EXPECT_EQ(names(models.path()), (Strings{"current.bin", "ggml-tiny.bin"}));
}

// A move that fails after the old model was removed would leave no model and a link to nothing.
TEST_F(DownloadInstall, AMoveThatFailsKeepsTheInstalledModelAndTheLinkToIt) {
    test::writeFile(*modelPath("tiny"), "the old tiny");
    fs::create_symlink(*modelPath("tiny"), activeModelLinkPath());
    const auto response = arrived(200);
    // The status and the digest in the response still pass, so the install gets as far as the move
    // and fails there.
    fs::remove(response.file);  // nothing there to move

    EXPECT_EQ(installDownloadedModel("tiny", response, kListed).error(),
              "Could not move the downloaded file to " + *modelPath("tiny") + ": No such file or directory");
    EXPECT_EQ(test::readFile(activeModelLinkPath()), "the old tiny");
    EXPECT_EQ(activeModel(), "tiny");
    EXPECT_EQ(names(models.path()), (Strings{"current.bin", "ggml-tiny.bin"}));
}

TEST_F(DownloadInstall, ADirectoryOfTheModelsNameIsAFailureAndStays) {
    // A file cannot be renamed over a directory; the file inside would reveal a directory deleted
    // to make room.
    fs::create_directories(*modelPath("tiny") + "/inside");
    test::writeFile(*modelPath("tiny") + "/inside/file", "not ours");
    const auto response = arrived(200);

    EXPECT_EQ(installDownloadedModel("tiny", response, kListed).error(),
              "Could not move the downloaded file to " + *modelPath("tiny") + ": Is a directory");
    EXPECT_EQ(test::readFile(*modelPath("tiny") + "/inside/file"), "not ours");
    EXPECT_EQ(test::readFile(response.file), kBody) << "the download is kept for another try";
}

TEST_F(DownloadInstall, ANameOrAMoveThatFailsSaysWhy) {
    // One response serves both tries, so the refusal for the name must leave the download in place
    // for the second.
    const auto response = arrived(200);
    EXPECT_EQ(installDownloadedModel("../tiny", response, kListed).error(), kRefusedName);
    expectNothingInstalled(response);

    fs::remove_all(modelDir);
    // With a plain file where the directory should be, the path below it cannot be resolved, hence
    // "Not a directory". The name is valid this time and the failure comes from the move.
    test::writeFile(modelDir, "not a directory");
    EXPECT_EQ(installDownloadedModel("tiny", response, kListed).error(),
              "Could not move the downloaded file to " + modelDir + "/ggml-tiny.bin: Not a directory");
    EXPECT_EQ(test::readFile(response.file), kBody);
    // A failed install keeps the validator with the file; OnlyAWholeFileIsInstalled expects it
    // gone after a success.
    EXPECT_TRUE(fs::exists(platform::validatorFile(response.file))) << "the session's to remove";
}

}  // namespace
}  // namespace zelvo
