#pragma once
#include <string>

#include "platform/window.h"

class QColor;
class QPalette;

namespace zelvo::linux_platform {

// Forms as Qt Widgets windows: a QGridLayout of the rows, labels right-aligned.
class QtWindows : public platform::Windows {
public:
    explicit QtWindows(std::string iconDirectory) : iconDirectory_(std::move(iconDirectory)) {}
    std::unique_ptr<platform::FormWindow> makeFormWindow() override;

private:
    std::string iconDirectory_;
};

// The platform's label colours: the text colour part of the way to the background.
QColor secondaryLabelColor(const QPalette& palette);
QColor tertiaryLabelColor(const QPalette& palette);

}  // namespace zelvo::linux_platform
