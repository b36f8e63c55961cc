// The fakes of code signing and unpacking keep the real services' rules, so that logic
// tests driving them see only what the platform could do.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using Kind = platform::UnarchiveError::Kind;

TEST(FakeUnarchiver, UnpacksItsArchivesAndRefusesWhatTheRealOneRefuses) {
    struct Case {
        const char* name;
        std::optional<std::string> archive;  // none: no file
        std::optional<Kind> answer;
    };
    const auto good = fake::FakeUnarchiver::archiveOf(
        {{"Zelvo.app", nullptr}, {"Zelvo.app/bin/zelvo", "new"}, {"Zelvo.app/docs", {{"link", "bin"}}}});
    const std::vector<Case> cases = {
        {"a good archive", good, std::nullopt},
        {"no archive file", std::nullopt, Kind::cannotOpen},
        {"not an archive", "<html>", Kind::damaged},
        {"a truncated archive", good.substr(0, good.size() / 2), Kind::damaged},
        {"an entry ../x", fake::FakeUnarchiver::archiveOf({{"../x", "out"}}), Kind::damaged},
        {"an absolute entry", fake::FakeUnarchiver::archiveOf({{"/x", "out"}}), Kind::damaged},
        {"a link pointing out", fake::FakeUnarchiver::archiveOf({{"Zelvo.app", {{"link", "../.."}}}}), Kind::damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fake::FakeUnarchiver unarchiver;
        const std::string folder = dir.file("unpacked");
        fs::create_directory(folder);
        if (c.archive) test::writeFile(dir.file("Zelvo.zip"), *c.archive);
        const auto error = unarchiver.extractZip(dir.file("Zelvo.zip"), folder);
        ASSERT_EQ(error.has_value(), c.answer.has_value()) << (error ? error->message : "");
        if (error) {
            EXPECT_EQ(error->kind, *c.answer);
        } else {
            EXPECT_EQ(test::readFile(folder + "/Zelvo.app/bin/zelvo"), "new");
            EXPECT_EQ(fs::read_symlink(folder + "/Zelvo.app/docs"), "bin");
        }
        EXPECT_EQ(unarchiver.calls().size(), 1u);
    }
}

TEST(FakeCodeSigning, AcceptsABundleSignedByTheTrustedKeyUnderTheIdentifier) {
    test::TempDir dir;
    const platform::CodeRequirement requirement{"org.zelvo.Zelvo", "KEY"};
    struct Case {
        const char* name;
        std::string trustedKeyId;
        std::optional<std::pair<std::string, std::string>> signature;  // keyId, identifier
        bool intact = true;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"a good one", "KEY", std::pair{"KEY", "org.zelvo.Zelvo"}, true, true},
        {"another key", "KEY", std::pair{"OTHER", "org.zelvo.Zelvo"}, true, false},
        {"another identifier", "KEY", std::pair{"KEY", "org.other"}, true, false},
        {"changed after signing", "KEY", std::pair{"KEY", "org.zelvo.Zelvo"}, false, false},
        {"unsigned", "KEY", std::nullopt, true, false},
        {"a copy that trusts no key", "", std::pair{"KEY", "org.zelvo.Zelvo"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeCodeSigning signing;
        signing.trustedKeyId = c.trustedKeyId;
        const std::string bundle = dir.file(c.name);
        fs::create_directory(bundle);
        if (c.signature) fake::FakeCodeSigning::sign(bundle, c.signature->first, c.signature->second, c.intact);
        EXPECT_EQ(signing.signerKeyId(bundle),
                  c.signature ? std::optional(c.signature->first) : std::optional<std::string>());
        EXPECT_EQ(signing.checkValidity(bundle, requirement).ok(), c.accepted);
        ASSERT_EQ(signing.checks().size(), 1u);
        EXPECT_EQ(signing.checks()[0].first, bundle);
    }
}

}  // namespace
}  // namespace zelvo
