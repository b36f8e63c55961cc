/*
 * Prepares what a daemon under test finds on disk: a private copy of the bundle with changed
 * Info.json entries, and a home directory with preferences and an active model. Missing
 * directories are created on the way, and the functions share no state, so a test can call them in
 * any order before it starts the daemon.
 */
#include "support/bundle.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "support/temp_dir.h"

namespace zelvo::test {

namespace fs = std::filesystem;

std::string builtBundle() { return ZELVO_BUNDLE_DIR; }

std::string makeBundleCopy(const std::string& destDir, const std::map<std::string, std::string>& infoOverrides) {
    const std::string copy = destDir + "/Zelvo.app";
    fs::create_directories(destDir);
    // Without copy_symlinks a link in the bundle is copied as the file it names.
    fs::copy(builtBundle(), copy, fs::copy_options::recursive);
    if (fs::is_symlink(copy + "/bin/zelvo")) throw std::logic_error("bin/zelvo was copied as a link");

    const std::string infoPath = copy + "/Info.json";
    auto info = nlohmann::json::parse(readFile(infoPath));
    // Each value goes in as a JSON string, replacing an entry or adding one.
    for (const auto& [key, value] : infoOverrides) info[key] = value;
    writeFile(infoPath, info.dump(2) + "\n");
    return copy;
}

std::map<std::string, std::string> localAddresses(const std::string& baseUrl) {
    return {{"modelBaseURL", baseUrl + "/models"},
            {"modelListURL", baseUrl + "/api/models"},
            {"releasesURL", baseUrl + "/releases"},
            {"makerURL", baseUrl + "/maker"}};
}

void seedPreferences(const std::string& homeDir, const nlohmann::json& values) {
    const std::string dir = homeDir + "/.config/zelvo";
    fs::create_directories(dir);
    const std::string path = dir + "/preferences.json";
    writeFile(path, values.dump(2) + "\n");
    ::chmod(path.c_str(), 0600);
}

void installActiveModel(const std::string& homeDir, const std::string& modelFile, const std::string& name) {
    const std::string models = homeDir + "/.config/zelvo/models";
    fs::create_directories(models);
    const std::string file = models + "/ggml-" + name + ".bin";
    fs::copy_file(modelFile, file, fs::copy_options::overwrite_existing);
    // create_symlink fails on an existing path, so an earlier link goes first; remove deletes the
    // link and not the model behind it.
    fs::remove(models + "/current.bin");
    fs::create_symlink(file, models + "/current.bin");
}

}  // namespace zelvo::test
