#include "platform/qt/notices.h"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include "support/wait.h"

namespace zelvo::test {

namespace {
std::vector<QMessageBox*> boxes() {
    std::vector<QMessageBox*> up;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible() && !box->isModal())
            up.push_back(box);
    return up;
}
}  // namespace

std::vector<Notice> notices() {
    std::vector<Notice> up;
    for (auto* box : boxes()) {
        EXPECT_EQ(box->textFormat(), Qt::PlainText) << "shown as it is, never as markup";
        up.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
    }
    return up;
}

void closeNotices() {
    for (auto* box : boxes()) box->close();
    QCoreApplication::processEvents();
}

bool pumpEventsUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    return waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return condition();
        },
        timeoutSeconds);
}

}  // namespace zelvo::test
