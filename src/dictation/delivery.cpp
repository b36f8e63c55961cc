#include "dictation/delivery.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/log.h"
#include "core/sounds.h"
#include "core/text.h"
#include "platform/services.h"

namespace zelvo {

const std::set<std::string>& hallucinationPhraseTable() {
    static const std::set<std::string> table = {
        "you",
        "thank you",
        "thanks for watching",
        "thank you for watching",
        "bedankt voor het kijken",
        "ondertiteling door de amaraorg gemeenschap",
        "ondertiteld door de amaraorg gemeenschap",
        "untertitel der amaraorgcommunity",
    };
    return table;
}

namespace {

// How long the focused application has to ask for the transcript, and how long it is
// left on the clipboard once the application has been sent it.
constexpr double kPasteReadBound = 2.0;
constexpr double kAfterPasteRead = 0.05;

bool isPunctuation(UChar32 c) {
    switch (u_charType(c)) {
        case U_CONNECTOR_PUNCTUATION:
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string normalisedForHallucinationCheck(const std::string& text) {
    icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(text);
    lowered.toLower(icu::Locale::getRoot());
    icu::UnicodeString kept;
    for (int32_t i = 0; i < lowered.length();) {
        const UChar32 c = lowered.char32At(i);
        if (!isPunctuation(c)) kept.append(c);
        i += U16_LENGTH(c);
    }
    std::string utf8;
    kept.toUTF8String(utf8);
    // Split at U+0020 only; other white space stays inside its piece.
    std::string joined;
    std::size_t start = 0;
    while (start <= utf8.size()) {
        std::size_t end = utf8.find(' ', start);
        if (end == std::string::npos) end = utf8.size();
        if (end > start) {
            if (!joined.empty()) joined += ' ';
            joined.append(utf8, start, end - start);
        }
        start = end + 1;
    }
    return joined;
}

bool isLikelyHallucination(const std::string& text, float peakPower) {
    if (!(peakPower < -16.0f)) return false;
    return hallucinationPhraseTable().count(normalisedForHallucinationCheck(text)) != 0;
}

void deliverTranscript(const std::string& text, float peakPower) {
    log("Whisper response: '" + text + "'");
    if (text.empty() || text == "[BLANK_AUDIO]") {
        log("Blank audio, skipping paste");
        playSound(soundFailed);
        return;
    }
    if (isLikelyHallucination(text, peakPower)) {
        log("Likely hallucination on quiet audio (best avg " + formatFixed(peakPower, 1) + " dB), skipping paste");
        playSound(soundFailed);
        return;
    }

    auto& clipboard = platform::clipboard();
    if (!clipboard.available()) {
        // Nothing put on a clipboard could be pasted: the words are shown to copy instead.
        log("No clipboard on this desktop: the transcript is shown in a notification to copy");
        platform::dialogs().showNotification("No Clipboard on This Desktop: Copy the Transcript", text);
        playSound(soundFailed);
        return;
    }
    // An owner that stalls on many targets must not freeze the daemon: what is not
    // read within the limit is dropped, like a target that cannot be read.
    clipboard.limitReads(2.0);
    std::vector<platform::ClipboardItem> saved;
    for (int item = 0, count = clipboard.itemCount(); item < count; ++item) {
        platform::ClipboardItem copy;
        for (const auto& type : clipboard.types(item))
            if (auto data = clipboard.data(item, type)) copy.representations.emplace_back(type, std::move(*data));
        if (!copy.representations.empty()) saved.push_back(std::move(copy));
    }

    clipboard.clearContents();
    clipboard.setPlainText(text);
    log("Copied to clipboard");
    // Only reads from the keystroke on are the paste's: clipboard managers read every new
    // text at once. The mark comes before it, since a quick application reads while the
    // keys are still being sent. Restoring before the application has read would paste
    // the old contents, since a late reader gets whatever is on the clipboard then.
    const auto readsBeforePaste = clipboard.textReads();
    if (!pasteFromClipboard()) {
        // Restoring now would take the words from the user for good.
        log("Paste keystroke not sent: the transcript stays on the clipboard");
        platform::dialogs().showNotification("Paste the Transcript",
                                       "Zelvo could not paste into the focused application. The transcript is on "
                                       "the clipboard: paste it yourself.");
        playSound(soundFailed);
        return;
    }
    log("Pasted via " + platform::pasteKeystroke().via());
    if (clipboard.waitForTextRead(readsBeforePaste, kPasteReadBound)) platform::loop().sleepFor(kAfterPasteRead);
    clipboard.clearContents();
    if (!saved.empty()) {
        clipboard.writeItems(saved);
        log("Clipboard restored");
    }
    playSound(soundPasted);
}

bool pasteFromClipboard() { return platform::pasteKeystroke().post(); }

}  // namespace zelvo
