#pragma once
#include <string>

namespace zelvo::platform {

enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

// The application's own login item.
class LoginItems {
public:
    virtual ~LoginItems() = default;
    // False with the failure's full description in error.
    virtual bool registerItem(std::string& error) = 0;
    virtual bool unregisterItem(std::string& error) = 0;
    virtual LoginItemStatus status() = 0;
};

}  // namespace zelvo::platform
