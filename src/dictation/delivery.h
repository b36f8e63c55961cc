#pragma once
#include <set>
#include <string>

namespace zelvo {

// Normalised phrases a speech model typically invents on near-silent audio.
extern std::set<std::string> hallucinationPhrases;
const std::set<std::string>& hallucinationPhraseTable();

}  // namespace zelvo
