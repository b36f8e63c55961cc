#pragma once
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace zelvo::test {

// The bundle the build assembled.
std::string builtBundle();

// Copies the built bundle to destDir/Zelvo.app as real files (the daemon finds its bundle
// from its own executable, so a link would lead back to the build), then sets the given
// entries of its Info.json. Returns the copy's path.
std::string makeBundleCopy(const std::string& destDir, const std::map<std::string, std::string>& infoOverrides = {});

// The web addresses of Info.json pointed at paths under the base URL (a local server), so
// that nothing the daemon does reaches out. siteURL, which is only ever shown, stays as built.
std::map<std::string, std::string> localAddresses(const std::string& baseUrl);

// Writes homeDir/.config/zelvo/preferences.json (mode 0600) with the object.
void seedPreferences(const std::string& homeDir, const nlohmann::json& values);

// Puts a copy of the model file into homeDir's model directory as "ggml-NAME.bin" and
// links it as the active model.
void installActiveModel(const std::string& homeDir, const std::string& modelFile, const std::string& name = "tiny");

}  // namespace zelvo::test
