#include "platform/qt/qt_status_item.h"

#include "platform/qt/qt_event_loop.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace zelvo::linux_platform {

namespace {

QString escapeMnemonic(const std::string& title) {
    return QString::fromStdString(title).replace('&', "&&");
}

const std::map<std::string, QString>& themeNames() {
    static const std::map<std::string, QString> names = {
        {"exclamationmark.triangle", "dialog-warning"},
        {"exclamationmark.triangle.fill", "dialog-warning"},
        {"xmark.circle.fill", "edit-clear"},
    };
    return names;
}

class QtStatusItem : public platform::StatusItem {
public:
    explicit QtStatusItem(std::string iconDirectory) : iconDirectory_(std::move(iconDirectory)) {
        tray_ = std::make_unique<QSystemTrayIcon>();
        install({});
        // Either click opens the menu, as a menu-bar item does.
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) menu_->popup(menuPosition());
        });
    }

    bool hasButton() override { return true; }

    void setButton(const platform::StatusButtonModel& button) override {
        std::string symbolFile = iconDirectory_ + "/" + button.image + ".svg";
        std::string title = button.position == platform::ImagePosition::imageLeading ? button.title : "";
        // Every rebuild of the menu sets the button; the drawn forms stay while they match.
        if (symbolFile != symbolFile_ || title != title_) icons_.clear();
        symbolFile_ = std::move(symbolFile);
        title_ = std::move(title);
        showIcon();
        tray_->setToolTip(QString::fromStdString(button.toolTip.empty() ? button.accessibilityDescription : button.toolTip));
        if (!tray_->isVisible()) tray_->show();
    }

    void setActivity(platform::StatusActivity activity) override {
        activity_ = activity;
        // Drawn when the loop comes to it, off the caller's path; the latest form counts.
        if (iconPosted_ || symbolFile_.empty()) return;
        iconPosted_ = true;
        QMetaObject::invokeMethod(
            tray_.get(),
            [this] {
                iconPosted_ = false;
                showIcon();
            },
            Qt::QueuedConnection);
    }

    void setMenu(const std::vector<platform::MenuItemModel>& model) override {
        // A menu open under the user's pointer stays as it is; the new one is used from
        // the next opening.
        if (menu_ && menu_->isVisible()) {
            pending_ = model;
            return;
        }
        pending_.reset();
        install(model);
        if (!tray_->isVisible()) tray_->show();
    }

    void setActionHandler(std::function<void(const platform::MenuItemModel&)> handler) override {
        handler_ = std::move(handler);
    }

private:
    // Each form is drawn once per image and title.
    void showIcon() {
        auto drawn = icons_.find(activity_);
        if (drawn == icons_.end()) {
            QIcon icon;
            for (int size : {16, 22, 24, 32, 48, 64})
                icon.addPixmap(QPixmap::fromImage(renderStatusIcon(symbolFile_, title_, size, activity_)));
            drawn = icons_.emplace(activity_, icon).first;
        }
        tray_->setIcon(drawn->second);
    }

    // Below the icon, or above it in a panel at the screen's bottom, as a panel's own menus
    // open: at the pointer the menu would cover the icon, and its first row, under the
    // pointer, would open its submenu at once.
    QPoint menuPosition() const {
        const QRect icon = tray_->geometry();
        if (!icon.isValid()) return QCursor::pos();
        QPoint at(icon.left(), icon.bottom() + 1);
        if (const QScreen* screen = QGuiApplication::screenAt(icon.center()))
            if (at.y() + menu_->sizeHint().height() > screen->availableGeometry().bottom())
                at.setY(icon.top() - menu_->sizeHint().height());
        return at;
    }

    void install(const std::vector<platform::MenuItemModel>& model) {
        auto fresh = std::make_unique<QMenu>();
        fill(fresh.get(), model);
        // Once the open menu closes (its chosen action has run by then), the waiting one
        // takes its place; not from within the closing menu's own signal.
        QObject::connect(fresh.get(), &QMenu::aboutToHide, fresh.get(), [this] {
            QTimer::singleShot(0, tray_.get(), [this] {
                if (pending_ && !(menu_ && menu_->isVisible())) install(std::exchange(pending_, std::nullopt).value());
            });
        });
        tray_->setContextMenu(fresh.get());
        menu_.swap(fresh);
        if (fresh) fresh.release()->deleteLater();
    }

    void fill(QMenu* menu, const std::vector<platform::MenuItemModel>& model) {
        for (const auto& row : model) {
            if (row.separator) {
                menu->addSeparator();
                continue;
            }
            QAction* action;
            if (!row.submenu.empty()) {
                QMenu* sub = menu->addMenu(escapeMnemonic(row.title));
                fill(sub, row.submenu);
                action = sub->menuAction();
            } else {
                action = menu->addAction(escapeMnemonic(row.title));
                if (row.action != platform::MenuAction::none)
                    QObject::connect(action, &QAction::triggered, [this, row] {
                        runOrHold([this, row] {
                            if (handler_) handler_(row);
                        });
                    });
            }
            if (!row.keyEquivalent.empty()) {
                action->setShortcut(QKeySequence(QString("Ctrl+") + QString::fromStdString(row.keyEquivalent).toUpper()));
                action->setShortcutVisibleInContextMenu(true);
            }
            if (row.on) {
                action->setCheckable(true);
                action->setChecked(true);
            }
            if (!row.image.empty()) action->setIcon(symbolIcon(iconDirectory_, row.image));
            action->setEnabled(row.enabled);
        }
    }

    std::string iconDirectory_;
    std::string symbolFile_, title_;
    platform::StatusActivity activity_ = platform::StatusActivity::rest;
    std::map<platform::StatusActivity, QIcon> icons_;
    bool iconPosted_ = false;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> menu_;
    std::optional<std::vector<platform::MenuItemModel>> pending_;
    std::function<void(const platform::MenuItemModel&)> handler_;
};

}  // namespace

QIcon symbolIcon(const std::string& iconDirectory, const std::string& symbol) {
    const QIcon bundled(QString::fromStdString(iconDirectory + "/" + symbol + ".svg"));
    if (auto it = themeNames().find(symbol); it != themeNames().end()) return QIcon::fromTheme(it->second, bundled);
    return bundled;
}

namespace {

QColor badgeColour(platform::StatusActivity activity) {
    switch (activity) {
        case platform::StatusActivity::recording: return QColor(0xc6, 0x28, 0x28);
        case platform::StatusActivity::working: return QColor(0xa8, 0x5a, 0x00);
        case platform::StatusActivity::rest: break;
    }
    return QColor(0x1f, 0x5c, 0x52);
}

// Three dots across the area, for work under way.
void paintDots(QPainter& painter, const QRectF& area) {
    const double diameter = std::min(area.height() * 0.8, area.width() / 3.6);
    const double gap = (area.width() - 3 * diameter) / 4;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    for (int i = 0; i < 3; ++i)
        painter.drawEllipse(QRectF(area.left() + gap + i * (diameter + gap), area.center().y() - diameter / 2,
                                   diameter, diameter));
}

// The largest whole pixel size from the box's height down to 5 at which the text fits
// the box's width; below that, 4 or 5 as the half-pixel steps down from the height land.
// Every size measured is a font engine Qt keeps in its cache, and enough of them set Qt's
// cache-trimming timer waking the idle daemon: so the search starts from the size the
// first measurement's proportion gives and measures only around it.
int codePixelSize(QFont font, const QString& text, const QRectF& box) {
    const double height = box.height();
    const int top = static_cast<int>(height);
    if (height <= 5) return top;
    auto fits = [&](int pixels) {
        font.setPixelSize(pixels);
        return QFontMetricsF(font).horizontalAdvance(text) <= box.width();
    };
    // The first of the steps h, h - 0.5, ... that is 5 or less.
    const int floor = static_cast<int>(height - 0.5 * std::ceil((height - 5) * 2));
    font.setPixelSize(top);
    const double advance = QFontMetricsF(font).horizontalAdvance(text);
    if (advance <= box.width()) return top;
    int guess = std::clamp(static_cast<int>(top * box.width() / advance), 5, top - 1);
    if (fits(guess)) {
        while (guess + 1 < top && fits(guess + 1)) ++guess;
        return guess;
    }
    while (--guess >= 5)
        if (fits(guess)) return guess;
    return floor;
}

}  // namespace

QImage renderStatusIcon(const std::string& symbolFile, const std::string& title, int size,
                        platform::StatusActivity activity) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A filled badge reads on light and dark panels alike; its colour tells what Zelvo does.
    QPainterPath badge;
    badge.addRoundedRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0), size * 0.22, size * 0.22);
    painter.fillPath(badge, badgeColour(activity));
    painter.setPen(QPen(QColor(255, 255, 255, 90), 1.0));
    painter.drawPath(badge);

    const bool working = activity == platform::StatusActivity::working;
    const QIcon symbol(QString::fromStdString(symbolFile));
    const QString text = QString::fromStdString(title).trimmed();
    if (text.isEmpty()) {
        const QRectF area(size * 0.15, size * 0.15, size * 0.7, size * 0.7);
        if (working)
            paintDots(painter, area);
        else
            symbol.paint(&painter, area.toRect());
        return image;
    }
    // Beside the code the symbol is small: bars on whole pixels stay crisp where the
    // drawing would blur.
    const double heights[] = {0.45, 0.8, 1.0, 0.7, 0.4};
    const int bar = std::max(1, size / 11), gap = std::max(1, size / 22);
    const int total = 5 * bar + 4 * gap;
    const double top = size * 0.08, height = size * 0.34;
    int x = (size - total) / 2;
    if (working) {
        paintDots(painter, QRectF(size * 0.17, top, size * 0.66, height));
    } else {
        for (double h : heights) {
            const double barHeight = std::max(2.0, std::round(height * h));
            painter.fillRect(QRectF(x, std::round(top + (height - barHeight) / 2), bar, barHeight), Qt::white);
            x += bar + gap;
        }
    }
    // The code fills the lower part, as large as its width allows.
    QFont font = QApplication::font();
    font.setBold(true);
    const QRectF box(size * 0.06, size * 0.42, size * 0.88, size * 0.54);
    font.setPixelSize(codePixelSize(font, text, box));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
    return image;
}

std::unique_ptr<platform::StatusItem> QtStatusBar::makeStatusItem() {
    return std::make_unique<QtStatusItem>(iconDirectory_);
}

}  // namespace zelvo::linux_platform
