#pragma once
#include <map>
#include <set>
#include <string>

namespace zelvo::test {

// Every entry under root by its relative path, as its type, permissions and contents
// (a link as its target), so that two looks at a tree compare byte for byte.
std::map<std::string, std::string> fileTree(const std::string& root);

// The names in a directory, "." and ".." left out, in order.
std::set<std::string> entriesOf(const std::string& directory);

}  // namespace zelvo::test
