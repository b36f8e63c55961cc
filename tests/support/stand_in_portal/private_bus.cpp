#include "support/stand_in_portal/private_bus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "support/wait.h"

namespace zelvo::test {

namespace {

std::string busConfig(const std::string& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path=" +
           socket +
           "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
}

}  // namespace

PrivateBus::PrivateBus() {
    const std::string socket = dir_.file("bus");
    writeFile(dir_.file("bus.conf"), busConfig(socket));
    daemon_ = std::make_unique<Process>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + dir_.file("bus.conf")});
    address_ = "unix:path=" + socket;
    const bool listening = waitUntil(
        [&] {
            return run({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus", "/",
                        "org.freedesktop.DBus.GetId"},
                       {}, 5)
                .ok();
        },
        10);
    if (!listening) throw std::runtime_error("the private bus did not answer: " + daemon_->standardError());
}

std::unique_ptr<Process> startStandIn(const std::vector<std::string>& command, const std::string& busAddress,
                                      const std::string& what) {
    SpawnOptions options;
    options.environment["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
    auto process = std::make_unique<Process>(command, options);
    const bool owned = waitUntil(
        [&] { return process->standardOutput().find("ready") != std::string::npos || !process->running(); }, 10);
    if (!owned || process->standardOutput().find("ready") == std::string::npos)
        throw std::runtime_error(what + " did not start: " + process->standardError());
    return process;
}

namespace {
std::string nextRecord(const PrivateBus& bus) {
    static int made = 0;
    return bus.scratch("portal-" + std::to_string(++made) + ".record");
}
}  // namespace

StandInPortal::StandInPortal(const PrivateBus& bus, unsigned version)
    : StandInPortal(bus.address(), nextRecord(bus), Offers{version}) {}

StandInPortal::StandInPortal(const PrivateBus& bus, Offers offers)
    : StandInPortal(bus.address(), nextRecord(bus), offers) {}

StandInPortal::StandInPortal(std::string busAddress, std::string recordPath, unsigned version)
    : StandInPortal(std::move(busAddress), std::move(recordPath), Offers{version}) {}

StandInPortal::StandInPortal(std::string busAddress, std::string recordPath, Offers offers)
    : busAddress_(std::move(busAddress)), record_(std::move(recordPath)) {
    writeFile(record_, "");
    process_ = startStandIn({ZELVO_STAND_IN_PORTAL, "--record", record_, "--version", std::to_string(offers.shortcuts),
                             "--remote-desktop", std::to_string(offers.remoteDesktop), "--device-types",
                             std::to_string(offers.deviceTypes), "--clipboard", std::to_string(offers.clipboard)},
                            busAddress_, "the stand-in portal");
}

StandInPortal::~StandInPortal() = default;

std::vector<std::string> StandInPortal::asked() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(record_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string StandInPortal::waitForAsked(const std::string& prefix, double timeoutSeconds) const {
    std::string found;
    waitUntil(
        [&] {
            for (const auto& line : asked())
                if (line.rfind(prefix, 0) == 0) found = line;
            return !found.empty();
        },
        timeoutSeconds);
    return found;
}

void StandInPortal::press(const std::string& shortcut) const { control("Press", shortcut); }
void StandInPortal::release(const std::string& shortcut) const { control("Release", shortcut); }

void StandInPortal::control(const std::string& method, const std::string& shortcut) const {
    call(method, {"string:" + shortcut});
}

void StandInPortal::refuseRemoteDesktop(bool refusing) const {
    call("Refuse", {refusing ? "boolean:true" : "boolean:false"});
}
void StandInPortal::closeRemoteDesktopSession() const { call("CloseSession", {}); }
void StandInPortal::rejectKeysym(unsigned keysym) const { call("RejectKeysym", {"uint32:" + std::to_string(keysym)}); }

RunResult StandInPortal::call(const std::string& method, const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"dbus-send",
                                     "--bus=" + busAddress_,
                                     "--print-reply",
                                     "--reply-timeout=20000",
                                     "--dest=org.freedesktop.portal.Desktop",
                                     "/org/zelvo/StandInPortal",
                                     "org.zelvo.StandInPortal." + method};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto sent = run(command, {}, 30);
    EXPECT_TRUE(sent.ok()) << method << ": " << sent.err;
    return sent;
}

std::string StandInPortal::nextFile() { return record_ + "." + std::to_string(++files_); }

namespace {
// dbus-send's own list syntax; the types and paths here hold no commas.
std::string listArgument(const std::vector<std::string>& items) {
    std::string list = "array:string:";
    for (std::size_t i = 0; i < items.size(); ++i) list += (i ? "," : "") + items[i];
    return list;
}
}  // namespace

void StandInPortal::applicationOwns(const std::vector<std::pair<std::string, std::string>>& served,
                                    const std::vector<std::string>& silent) {
    std::vector<std::string> types, files;
    for (const auto& [type, bytes] : served) {
        files.push_back(nextFile());
        writeFile(files.back(), bytes);
        types.push_back(type);
    }
    for (const auto& type : silent) {
        types.push_back(type);
        files.push_back("-");
    }
    call("ApplicationOwns", {listArgument(types), listArgument(files)});
}

std::vector<std::string> StandInPortal::applicationTypes() const {
    std::vector<std::string> types;
    std::istringstream reply(call("ApplicationTypes", {}).out);
    for (std::string line; std::getline(reply, line);) {
        const auto quote = line.find("string \"");
        if (quote != std::string::npos) types.push_back(line.substr(quote + 8, line.rfind('"') - quote - 8));
    }
    return types;
}

RunResult StandInPortal::applicationReads(const std::string& type) {
    const std::string file = nextFile();
    auto result = call("ApplicationReads", {"string:" + type, "string:" + file});
    const bool whole = result.ok() && result.out.find("boolean true") != std::string::npos;
    if (!whole) result.status.reset();
    result.out = whole ? readFile(file) : "";
    return result;
}

std::string StandInPortal::pasteOnKey(unsigned keysym, const std::string& type) {
    const std::string file = nextFile();
    call("PasteOnKey", {"uint32:" + std::to_string(keysym), "string:" + type, "string:" + file});
    return file;
}

void StandInPortal::vanish() { process_->stop(); }

}  // namespace zelvo::test
