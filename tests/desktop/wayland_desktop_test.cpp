// The Wayland desktop the Wayland platform's tests will stand on: what they rely on must
// work here first (the clipboard through data-control, virtual-keyboard input reaching
// sway's bindings and a focused window, a tray host on the bus, screenshots).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/wait.h"
#include "support/wayland_desktop.h"

namespace zelvo::test {
namespace {

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

TEST(WaylandDesktop, ClipboardBringsBackEachTypeByteForByte) {
    WaylandDesktop desktop;
    const struct {
        std::string type, content;
    } cases[] = {
        {"text/plain;charset=utf-8", "plain text, with ünïcödé and a tab\there"},
        {"text/html", "<p>some <b>bold</b> text</p>\n"},
        {"application/octet-stream", randomBytes(3 * 1024 * 1024 + 17)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string source = desktop.scratch("clip");
        writeFile(source, c.content);
        Process copy({"sh", "-c", "exec wl-copy --foreground --type " + shellQuoted(c.type) + " <" + source},
                     SpawnOptions{desktop.environment()});
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto listed = run({"wl-paste", "--list-types"}, desktop.environment());
                return listed.ok() && listed.out.find(c.type + "\n") != std::string::npos;
            },
            20))
            << "the clipboard never offered the type";
        const auto pasted = run({"wl-paste", "--no-newline", "--type", c.type}, desktop.environment());
        ASSERT_TRUE(pasted.ok()) << pasted.err;
        EXPECT_EQ(pasted.out.size(), c.content.size());
        EXPECT_TRUE(pasted.out == c.content);
        copy.stop();
    }
}

TEST(WaylandDesktop, VirtualKeyboardReachesBindingsAndTheFocusedWindow) {
    WaylandDesktop desktop;
    const std::string pressed = desktop.shared("pressed"), released = desktop.shared("released");
    desktop.bind("F9", "touch " + pressed);
    desktop.bind("--release F9", "touch " + released);
    // The first key after wtype hands over its keymap can be lost: a harmless one goes first.
    ASSERT_TRUE(run({"wtype", "-k", "Shift_L", "-k", "F9"}, desktop.environment()).ok());
    EXPECT_TRUE(waitUntil([&] { return fileExists(pressed); }, 20)) << "the press binding did not run";
    EXPECT_TRUE(waitUntil([&] { return fileExists(released); }, 20)) << "the release binding did not run";

    Process entry({"zenity", "--entry", "--title=zelvo-entry"},
                  SpawnOptions{[&] {
                      Environment env = desktop.environment();
                      env["GDK_BACKEND"] = "wayland";
                      return env;
                  }()});
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto tree = run({"swaymsg", "-t", "get_tree"}, desktop.environment());
            const auto at = tree.out.find("\"name\": \"zelvo-entry\"");
            return tree.ok() && at != std::string::npos;
        },
        30))
        << "the entry window never appeared";
    // GTK takes wtype's printable keys, but not its Return; the entry is read off the screen.
    const std::string text = "Hello Wayland 123";
    ASSERT_TRUE(run({"wtype", "-k", "Shift_L", text}, desktop.environment()).ok());
    const std::string shot = desktop.scratch("entry.png");
    std::string shown;
    EXPECT_TRUE(waitUntil(
        [&] {
            desktop.screenshot(shot);
            shown = run({"tesseract", shot, "-"}, desktop.environment()).out;
            return shown.find(text) != std::string::npos;
        },
        30))
        << "the entry shows:\n" << shown;
}

TEST(WaylandDesktop, WaybarIsTheTrayHost) {
    WaylandDesktop desktop;
    const auto registered =
        run({"dbus-send", "--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
             "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierWatcher",
             "string:IsStatusNotifierHostRegistered"},
            desktop.environment());
    ASSERT_TRUE(registered.ok()) << registered.err;
    EXPECT_NE(registered.out.find("boolean true"), std::string::npos) << registered.out;
    const auto owner = run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                            "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.kde.StatusNotifierWatcher"},
                           desktop.environment());
    ASSERT_TRUE(owner.ok()) << owner.err;
    const auto at = owner.out.find("uint32 ");
    ASSERT_NE(at, std::string::npos) << owner.out;
    const std::string pid = std::to_string(std::stoul(owner.out.substr(at + 7)));
    EXPECT_EQ(readFile("/proc/" + pid + "/comm"), "waybar\n");
}

TEST(WaylandDesktop, GrimTakesAScreenshotOfTheWholeOutput) {
    WaylandDesktop desktop;
    const std::string path = desktop.scratch("screen.png");
    desktop.screenshot(path);
    const std::string png = readFile(path);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndian32(png, 16), 1280u);
    EXPECT_EQ(bigEndian32(png, 20), 800u);
}

}  // namespace
}  // namespace zelvo::test
