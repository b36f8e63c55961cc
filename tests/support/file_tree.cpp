#include "support/file_tree.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "support/temp_dir.h"

namespace zelvo::test {

namespace fs = std::filesystem;

namespace {

std::string permissions(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "?";
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return octal;
}

}  // namespace

std::map<std::string, std::string> fileTree(const std::string& root) {
    std::map<std::string, std::string> tree;
    tree["."] = "dir " + permissions(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto relative = entry.path().lexically_relative(root).string();
        if (entry.is_symlink())
            tree[relative] = "link -> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            tree[relative] = "dir " + permissions(entry.path());
        else
            tree[relative] = "file " + permissions(entry.path()) + " " + readFile(entry.path());
    }
    return tree;
}

std::set<std::string> entriesOf(const std::string& directory) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory, ignored)) names.insert(entry.path().filename());
    return names;
}

}  // namespace zelvo::test
