// The tray's menu on Qt's offscreen platform: a rebuild never closes a menu the user has open.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QImage>
#include <QPointer>
#include <algorithm>
#include <vector>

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

// Each form on its own badge colour, the language code drawn the same in all three, and
// the working form's dots apart from the waveform.
TEST(StatusIcon, EachActivityHasItsFormAndTheCodeReadsTheSameInEach) {
    using platform::StatusActivity;
    const std::vector<std::pair<StatusActivity, QRgb>> forms = {
        {StatusActivity::rest, qRgb(0x1f, 0x5c, 0x52)},
        {StatusActivity::recording, qRgb(0xc6, 0x28, 0x28)},
        {StatusActivity::working, qRgb(0xa8, 0x5a, 0x00)},
    };
    for (int size : {16, 22, 32, 64}) {
        SCOPED_TRACE(size);
        // How much of each pixel of the lower part the white code covers, over the badge.
        const auto codeCover = [size](const QImage& image, QRgb badge) {
            std::vector<double> cover;
            // Clear of the badge's rounded rim.
            for (int y = size / 2; y < size * 0.9; ++y)
                for (int x = size / 5; x < size * 0.8; ++x)
                    cover.push_back(double(qGreen(image.pixel(x, y)) - qGreen(badge)) / (255 - qGreen(badge)));
            return cover;
        };
        const auto upperHalf = [size](const QImage& image) { return image.copy(0, 0, size, size * 0.42); };
        const QImage rest = linux_platform::renderStatusIcon("", " de", size);
        const auto restCover = codeCover(rest, forms.front().second);
        for (const auto& [activity, colour] : forms) {
            SCOPED_TRACE(static_cast<int>(activity));
            const QImage icon = linux_platform::renderStatusIcon("", " de", size, activity);
            EXPECT_EQ(icon.pixel(2, size / 2), colour) << "the badge's fill";
            const auto cover = codeCover(icon, colour);
            EXPECT_GT(std::count_if(cover.begin(), cover.end(), [](double c) { return c > 0.6; }), size / 2)
                << "the code is drawn";
            for (std::size_t i = 0; i < cover.size(); ++i)
                ASSERT_NEAR(cover[i], restCover[i], 0.05) << "the code is drawn alike in every form, pixel " << i;
            const bool working = activity == StatusActivity::working;
            const QImage upper = upperHalf(icon);
            QImage restUpper = upperHalf(rest);
            // Colour aside, only the working form changes the symbol.
            for (int y = 0; y < upper.height(); ++y)
                for (int x = 0; x < upper.width(); ++x)
                    if ((upper.pixel(x, y) == qRgb(255, 255, 255)) != (restUpper.pixel(x, y) == qRgb(255, 255, 255))) {
                        EXPECT_TRUE(working) << "at " << x << "," << y;
                        goto compared;
                    }
            EXPECT_FALSE(working) << "the dots look like the waveform";
        compared:;
        }
    }
}

}  // namespace
}  // namespace zelvo

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
