#pragma once
#include <string>

#include "platform/result.h"

struct archive;

namespace zelvo::release {

// Writes a zip archive entry by entry, the names exactly as given.
class ZipWriter {
public:
    ZipWriter() = default;
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    Outcome open(const std::string& path);
    Outcome addDirectory(const std::string& name, unsigned mode);
    Outcome addFile(const std::string& name, unsigned mode, const std::string& bytes);
    // The file's bytes, read as they are written.
    Outcome addFileFrom(const std::string& name, unsigned mode, const std::string& sourcePath);
    Outcome addSymlink(const std::string& name, const std::string& target);
    Outcome close();

private:
    archive* archive_ = nullptr;
};

// Adds the directory and everything under it as topName and its entries, in path order;
// links are stored as links.
Outcome addTree(ZipWriter& zip, const std::string& directory, const std::string& topName);

}  // namespace zelvo::release
