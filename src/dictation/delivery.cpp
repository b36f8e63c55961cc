#include "dictation/delivery.h"

namespace zelvo {

std::set<std::string> hallucinationPhrases;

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

}  // namespace zelvo
