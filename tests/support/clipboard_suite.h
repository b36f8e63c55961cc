#pragma once
// What the clipboard of every desktop does as other clients see it: one suite, run against
// each desktop's clipboard by
//   INSTANTIATE_TYPED_TEST_SUITE_P(DesktopClipboardTest, ClipboardTest, Side);
// and, where it has a primary selection, the suite at the end of this file.
//
// A Side is one desktop with the clipboard under test and clients of its own beside it:
//   textType, largeType   the types another client there offers text and a large blob as
//   protocolTypes         what other clients are offered besides the item's own types
//   clipboard             the clipboard under test, with ownsClipboard()
//   read(type)            what an independent client reads of a type
//   offered()             the types an independent client is offered
//   own(served, silent, primary)
//                         another client owning the clipboard (or the primary selection),
//                         ready when returned; its silent types never answer
//   mirroring             a clipboard of the same kind that mirrors its text on the primary
//                         selection, with ownsPrimary()
//   readPrimary(type), offeredOnPrimary()   as read() and offered(), of the primary selection
//   requestsSeenBy(owner) how many reads the owner was asked for
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo::test {

inline const std::string kClipboardText = "plain text \xe2\x9c\x93";
inline const std::string kClipboardHtml = "<p>rich <b>text</b></p>";
// Beyond any single X request (INCR both ways) and far beyond a pipe's buffer.
inline const std::string kClipboardLarge = randomBytes(3'000'000);

}  // namespace zelvo::test

// Outside any namespace, so that each desktop's tests instantiate it from their own.
template <typename Side>
class ClipboardTest : public ::testing::Test {
protected:
    Side side;
};

TYPED_TEST_SUITE_P(ClipboardTest);

TYPED_TEST_P(ClipboardTest, ServesPlainTextMarkedSecretToOtherClients) {
    using Strings = std::vector<std::string>;
    auto& side = this->side;
    const std::string text = "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93";
    EXPECT_TRUE(side.clipboard.available());
    side.clipboard.setPlainText(text);

    EXPECT_TRUE(side.clipboard.ownsClipboard());
    // In the order offered.
    const std::pair<std::string, std::string> expected[] = {
        {"UTF8_STRING", text},
        {"text/plain;charset=utf-8", text},
        {"text/plain", text},
        {"STRING", "h\xe9llo w\xf6rld ?"},  // ISO Latin-1
        {"TEXT", text},
        {"x-kde-passwordManagerHint", "secret"},
    };
    Strings offered = TypeParam::protocolTypes;
    for (const auto& [type, bytes] : expected) offered.push_back(type);
    EXPECT_EQ(side.offered(), offered);
    for (const auto& [type, bytes] : expected) {
        SCOPED_TRACE(type);
        const auto read = side.read(type);
        EXPECT_TRUE(read.ok()) << read.err;
        EXPECT_EQ(read.out, bytes);
    }
    // Its own offer reads back as anyone's does.
    EXPECT_EQ(side.clipboard.data(0, "text/plain"), text);
}

TYPED_TEST_P(ClipboardTest, SavesEveryTypeOfAnotherClientByteForByte) {
    using Strings = std::vector<std::string>;
    auto& side = this->side;
    const std::vector<std::pair<std::string, std::string>> served = {
        {TypeParam::textType, zelvo::test::kClipboardText},
        {"text/html", zelvo::test::kClipboardHtml},
        {TypeParam::largeType, zelvo::test::kClipboardLarge},
    };
    const auto owner = side.own(served);

    EXPECT_EQ(side.clipboard.itemCount(), 1);
    EXPECT_EQ(side.clipboard.types(0), (Strings{TypeParam::textType, "text/html", TypeParam::largeType}));
    for (const auto& [type, bytes] : served) {
        SCOPED_TRACE(type);
        const auto read = side.clipboard.data(0, type);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->size(), bytes.size());
        EXPECT_TRUE(*read == bytes);
    }
    EXPECT_EQ(side.clipboard.data(0, "text/x-not-offered"), std::nullopt);
    EXPECT_EQ(side.clipboard.types(1), Strings{});
    EXPECT_EQ(side.clipboard.data(1, "text/html"), std::nullopt);
}

TYPED_TEST_P(ClipboardTest, AnOwnerThatNeverAnswersIsGivenUpOnOnceTheLimitIsSpent) {
    auto& side = this->side;
    std::vector<std::string> silent;
    for (int i = 0; i < 50; ++i) silent.push_back("text/x-stall-" + std::to_string(i));
    const auto owner = side.own({{"text/html", zelvo::test::kClipboardHtml}}, silent);

    side.clipboard.limitReads(2.0);
    ASSERT_EQ(side.clipboard.types(0).size(), 51u);
    int read = 0;
    for (const auto& type : silent) read += side.clipboard.data(0, type).has_value();
    read += side.clipboard.data(0, "text/html").has_value();
    EXPECT_EQ(read, 0) << "the readable type came after the limit was spent";
    // Each unanswered request waits its second: two fit into the limit, not fifty.
    EXPECT_LE(side.requestsSeenBy(*owner), 3u);

    side.clipboard.limitReads(2.0);  // a new save starts with the whole limit
    EXPECT_EQ(side.clipboard.data(0, "text/html"), zelvo::test::kClipboardHtml);
}

// The delivery restores the clipboard once the application has read the transcript: only
// reads of the text itself count, not of lists of types, times or the managers' hint.
TYPED_TEST_P(ClipboardTest, CountsReadsOfItsTextButNotOfMetaTypesTheHintOrOtherContents) {
    auto& side = this->side;
    side.clipboard.setPlainText(zelvo::test::kClipboardText);
    ASSERT_TRUE(side.read(TypeParam::textType).ok()) << "a clipboard manager's read of the new text";
    const auto mark = side.clipboard.textReads();
    EXPECT_EQ(mark, 1u);

    std::vector<std::string> noData = {"x-kde-passwordManagerHint"};
    for (const auto& type : TypeParam::protocolTypes)
        if (type != "MULTIPLE") noData.push_back(type);  // MULTIPLE needs a list of its own
    for (const auto& type : noData) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(side.read(type).ok());
        EXPECT_EQ(side.clipboard.textReads(), mark);
    }
    EXPECT_FALSE(side.clipboard.waitForTextRead(mark, 0.2));

    const auto pasted = side.read("text/plain");
    EXPECT_EQ(pasted.out, zelvo::test::kClipboardText);
    EXPECT_EQ(side.clipboard.textReads(), mark + 1) << "the owner counts a read before it answers";
    EXPECT_TRUE(side.clipboard.waitForTextRead(mark, 10.0));

    side.clipboard.writeItems({{{{"text/plain", "restored"}}}});
    const auto restored = side.clipboard.textReads();
    EXPECT_EQ(side.read("text/plain").out, "restored");
    EXPECT_EQ(side.clipboard.textReads(), restored) << "restored contents are not the text";
}

REGISTER_TYPED_TEST_SUITE_P(ClipboardTest, ServesPlainTextMarkedSecretToOtherClients,
                            CountsReadsOfItsTextButNotOfMetaTypesTheHintOrOtherContents,
                            SavesEveryTypeOfAnotherClientByteForByte,
                            AnOwnerThatNeverAnswersIsGivenUpOnOnceTheLimitIsSpent);


// The primary selection, where a desktop's clipboard has one (the portal's has none):
//   INSTANTIATE_TYPED_TEST_SUITE_P(DesktopPrimarySelectionTest, PrimarySelectionTest, Side);
template <typename Side>
class PrimarySelectionTest : public ::testing::Test {
protected:
    Side side;
};

TYPED_TEST_SUITE_P(PrimarySelectionTest);

// For a chord that some applications paste from the primary selection: the text is there
// too during the paste, and what was there comes back with the clipboard's restore.
TYPED_TEST_P(PrimarySelectionTest, MirrorsItsTextOnThePrimarySelectionAndPutsBackWhatWasThere) {
    using Strings = std::vector<std::string>;
    auto& side = this->side;
    auto& clipboard = side.mirroring;

    clipboard.setPlainText("first");
    EXPECT_EQ(side.readPrimary("text/plain").out, "first");
    clipboard.clearContents();
    EXPECT_EQ(side.offeredOnPrimary(), TypeParam::protocolTypes) << "an empty primary selection stays empty";

    const std::vector<std::pair<std::string, std::string>> served = {
        {TypeParam::textType, zelvo::test::kClipboardText},
        {"text/html", zelvo::test::kClipboardHtml},
        {TypeParam::largeType, zelvo::test::kClipboardLarge},
    };
    const auto owner = side.own(served, {}, true);
    clipboard.limitReads(10.0);
    clipboard.setPlainText("dictated");
    EXPECT_TRUE(clipboard.ownsPrimary());
    EXPECT_EQ(side.read("text/plain").out, "dictated");
    const auto mark = clipboard.textReads();
    EXPECT_EQ(side.readPrimary("text/plain").out, "dictated");
    EXPECT_TRUE(clipboard.waitForTextRead(mark, 10.0)) << "a paste from the primary selection is the paste's read";
    EXPECT_EQ(clipboard.textReads(), mark + 1);

    clipboard.clearContents();
    EXPECT_EQ(side.read("text/plain").out, "") << "the clipboard is cleared as before";
    Strings offered = TypeParam::protocolTypes;
    for (const auto& [type, bytes] : served) offered.push_back(type);
    EXPECT_EQ(side.offeredOnPrimary(), offered);
    for (const auto& [type, bytes] : served) {
        SCOPED_TRACE(type);
        const auto read = side.readPrimary(type);
        EXPECT_TRUE(read.ok()) << read.err;
        EXPECT_EQ(read.out.size(), bytes.size());
        EXPECT_TRUE(read.out == bytes);
    }
    const auto restored = clipboard.textReads();
    EXPECT_EQ(side.readPrimary(TypeParam::textType).out, zelvo::test::kClipboardText);
    EXPECT_EQ(clipboard.textReads(), restored) << "restored contents are not the text";

    // What the user selects while the text is there is theirs: not put back over.
    clipboard.setPlainText("again");
    const auto selected = side.own({{TypeParam::textType, "selected since"}}, {}, true);
    ASSERT_TRUE(zelvo::test::waitUntil([&] { return !clipboard.ownsPrimary(); }, 20));
    clipboard.clearContents();
    EXPECT_EQ(side.readPrimary(TypeParam::textType).out, "selected since");
    EXPECT_TRUE(selected->running());
}

TYPED_TEST_P(PrimarySelectionTest, WithoutMirroringThePrimarySelectionIsLeftAlone) {
    auto& side = this->side;
    const auto owner = side.own({{TypeParam::textType, zelvo::test::kClipboardText}}, {}, true);

    side.clipboard.clearContents();
    side.clipboard.setPlainText("dictated");
    EXPECT_EQ(side.readPrimary(TypeParam::textType).out, zelvo::test::kClipboardText);
    side.clipboard.clearContents();
    side.clipboard.writeItems({{{{"text/plain", "restored"}}}});

    EXPECT_FALSE(side.clipboard.ownsPrimary());
    EXPECT_TRUE(owner->running()) << "the owner would have gone when its selection was taken";
    EXPECT_EQ(side.readPrimary(TypeParam::textType).out, zelvo::test::kClipboardText);
}

REGISTER_TYPED_TEST_SUITE_P(PrimarySelectionTest, MirrorsItsTextOnThePrimarySelectionAndPutsBackWhatWasThere,
                            WithoutMirroringThePrimarySelectionIsLeftAlone);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PrimarySelectionTest);  // the portal's clipboard has none
