#pragma once
#include <set>
#include <string>

namespace zelvo {

// Normalised phrases a speech model typically invents on near-silent audio.
const std::set<std::string>& hallucinationPhraseTable();

// Lower case, no punctuation, pieces between spaces joined by single spaces.
std::string normalisedForHallucinationCheck(const std::string& text);
bool isLikelyHallucination(const std::string& text, float peakPower);

// Filters the transcript and, unless it is dropped, pastes it into the focused
// application.
void deliverTranscript(const std::string& text, float peakPower);

// One press of the paste shortcut, sent to the focused application; false when it
// could not be sent.
bool pasteFromClipboard();

}  // namespace zelvo
