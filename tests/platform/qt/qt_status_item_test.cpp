// The tray's menu on Qt's offscreen platform: a rebuild never closes a menu the user has open.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>

#include "platform/qt/qt_status_item.h"

namespace zelvo {
namespace {

platform::MenuItemModel row(const std::string& title) {
    platform::MenuItemModel item;
    item.title = title;
    item.action = platform::MenuAction::showAbout;
    return item;
}

// The menu whose first row has this title, if one exists.
QMenu* menuStarting(const QString& title) {
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && !menu->actions().isEmpty())
            if (menu->actions().first()->text() == title) return menu;
    return nullptr;
}

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(QtStatusItem, AnOpenMenuStaysOpenAndTheNewOneComesWithTheNextOpening) {
    linux_platform::QtStatusBar bar("/nonexistent");
    auto item = bar.makeStatusItem();

    item->setMenu({row("First")});
    settle();
    QPointer<QMenu> open = menuStarting("First");
    ASSERT_TRUE(open);
    open->popup(QPoint(10, 10));
    settle();
    ASSERT_TRUE(open->isVisible());

    item->setMenu({row("Second")});
    settle();
    ASSERT_TRUE(open) << "the open menu was destroyed under the user";
    EXPECT_TRUE(open->isVisible());
    EXPECT_EQ(open->actions().first()->text(), "First");
    EXPECT_EQ(menuStarting("Second"), nullptr) << "not built while the old one is open";

    item->setMenu({row("Third")});  // only the latest waits
    open->hide();
    settle();
    EXPECT_FALSE(open) << "the closed menu is let go";
    EXPECT_EQ(menuStarting("Second"), nullptr);
    ASSERT_NE(menuStarting("Third"), nullptr);

    item->setMenu({row("Fourth")});  // nothing open: at once
    settle();
    EXPECT_NE(menuStarting("Fourth"), nullptr);
    EXPECT_EQ(menuStarting("Third"), nullptr);
}

}  // namespace
}  // namespace zelvo

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
