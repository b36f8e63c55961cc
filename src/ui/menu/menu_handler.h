#pragma once
#include <memory>

namespace zelvo {

// The status item and its menu.
class MenuHandler {
public:
    MenuHandler();
    virtual ~MenuHandler() = default;
    virtual void checkForUpdate(bool userInitiated);
    virtual void rebuildMenu();
};

extern std::unique_ptr<MenuHandler> menuHandler;

}  // namespace zelvo
