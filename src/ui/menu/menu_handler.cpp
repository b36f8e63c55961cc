#include "ui/menu/menu_handler.h"

namespace zelvo {

std::unique_ptr<MenuHandler> menuHandler;

MenuHandler::MenuHandler() { rebuildMenu(); }

void MenuHandler::checkForUpdate(bool) {}

void MenuHandler::rebuildMenu() {}

}  // namespace zelvo
