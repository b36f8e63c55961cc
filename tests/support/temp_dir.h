#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::test {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// The text's lines, without their line ends.
std::vector<std::string> lines(const std::string& text);
// Bytes of every value, the same ones for the same size and seed.
std::string randomBytes(std::size_t size, std::uint32_t seed = 20261221);

}  // namespace zelvo::test
