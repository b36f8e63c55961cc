#pragma once
#include <string>

#include "platform/result.h"

namespace zelvo::platform {

enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

// The application's own login item.
class LoginItems {
public:
    virtual ~LoginItems() = default;
    // On failure, its full description.
    virtual Outcome registerItem() = 0;
    virtual Outcome unregisterItem() = 0;
    virtual LoginItemStatus status() = 0;
};

}  // namespace zelvo::platform
