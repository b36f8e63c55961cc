#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace zelvo {

// The whole file; false when it cannot be read.
bool readWholeFile(const std::string& path, std::string& bytes);

// Creates every missing directory above path (not path itself) with the mode; false,
// errno set, when one cannot be made.
bool makeParentDirectories(const std::string& path, mode_t mode);

// The part after the last "/", and the part before it ("." without one, "/" for the root).
std::string lastPathComponent(const std::string& path);
std::string parentDirectory(const std::string& path);

// Writes all the bytes to the descriptor, again after an interruption; false, errno
// set, on failure.
bool writeAll(int fd, const char* data, std::size_t size);
inline bool writeAll(int fd, const std::string& bytes) { return writeAll(fd, bytes.data(), bytes.size()); }

// Writes text to path through a temporary file in the same directory and a rename,
// so a reader sees the old content or the new, never a part. Owner-only, no links.
bool writeFileAtomically(const std::string& path, const std::string& content);

// The first directory or file of the tree, its top included, that its group or others
// may write to, as a path relative to the top ("." for the top itself); none when there
// is none. Links are not followed, and their own permissions mean nothing. A part the
// walk cannot enter is left to the caller's other checks.
std::optional<std::string> writableByOthers(const std::string& top);

}  // namespace zelvo
