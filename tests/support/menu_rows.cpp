#include "support/menu_rows.h"

namespace zelvo::test {

std::vector<std::string> titles(const std::vector<platform::MenuItemModel>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.separator ? "-" : row.title);
    return out;
}

std::vector<std::string> checkedTitles(const std::vector<platform::MenuItemModel>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows)
        if (row.on) out.push_back(row.title);
    return out;
}

const platform::MenuItemModel* findRow(const std::vector<platform::MenuItemModel>& rows, const std::string& title) {
    for (const auto& row : rows) {
        if (!row.separator && row.title == title) return &row;
        if (const auto* inner = findRow(row.submenu, title)) return inner;
    }
    return nullptr;
}

}  // namespace zelvo::test
