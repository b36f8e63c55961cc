#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.h"

namespace zelvo::linux_platform {

// ISO Latin-1 for the STRING type; characters beyond it become '?'.
std::string latin1(const std::string& utf8);

// Whether a selection type stands for no data of its own (a list of types, a time, a
// request to the owner), so that it is neither saved nor restored.
bool isMetaType(const std::string& type);
// The types offered that stand for data, each once, in order.
std::vector<std::string> selectionDataTypes(const std::vector<std::string>& offered);

// The type that asks clipboard managers to keep no history of the selection.
inline constexpr const char* kManagerHintType = "x-kde-passwordManagerHint";

// What a text is offered as: every plain-text type a desktop application asks for, and
// the hint that keeps clipboard managers from storing it.
std::vector<std::pair<std::string, std::string>> plainTextRepresentations(const std::string& text);

// A desktop's selection holds one item: the representations of all, the first of each
// type winning.
std::vector<std::pair<std::string, std::string>> oneItem(const std::vector<platform::ClipboardItem>& items);

}  // namespace zelvo::linux_platform
