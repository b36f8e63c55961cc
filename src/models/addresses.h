#pragma once
#include <string>

namespace zelvo {

// Where the model files and their listing are, read from the bundle's info file at
// start-up.
extern std::string modelBaseURL;
extern std::string modelListURL;

void loadModelAddresses();

}  // namespace zelvo
