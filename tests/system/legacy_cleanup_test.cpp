#include "system/legacy_cleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/daemon_fixture.h"

namespace zelvo {
namespace {

using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

const Strings kLegacyFiles = {"switch-model.sh", "update.sh", "uninstall.sh", "version.txt",
                              "com.zelvo.helper.plist", "com.zelvo.server.plist"};

// Notes, at each start of a child, which legacy service files still exist.
class WatchingProcesses : public fake::FakeProcesses {
public:
    Result<std::shared_ptr<platform::ChildProcess>> launch(platform::LaunchRequest request) override {
        Strings present;
        for (const auto& file : watched)
            if (fs::exists(file)) present.push_back(fs::path(file).filename());
        presentAtLaunch.push_back(present);
        outputFds.push_back(request.outputFd);
        return FakeProcesses::launch(std::move(request));
    }
    Strings watched;
    std::vector<Strings> presentAtLaunch;
    std::vector<int> outputFds;
};

class LegacyCleanup : public test::DaemonFixture {
protected:
    void SetUp() override {
        home = dir.file("home");
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        auto services = platform::services();
        services.processes = &processes;
        platform::install(services);
    }
    std::string serviceFile(const std::string& configHome, const std::string& label) {
        return configHome + "/systemd/user/" + label + ".service";
    }
    static void touch(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        test::writeFile(path, "x\n");
    }
    // The command lines of the children started.
    std::vector<Strings> commands() {
        std::vector<Strings> out;
        for (const auto& child : processes.children) {
            Strings line{child->request.executable};
            line.insert(line.end(), child->request.arguments.begin(), child->request.arguments.end());
            out.push_back(line);
        }
        return out;
    }

    std::string home;
    WatchingProcesses processes;
};

const std::vector<Strings> kStops = {{"/usr/bin/systemctl", "--user", "stop", "com.zelvo.helper"},
                                     {"/usr/bin/systemctl", "--user", "stop", "com.zelvo.server"}};

TEST_F(LegacyCleanup, NothingLeftBehindLogsNothingAndOnlyAsksForTheStops) {
    removeLegacyInstall();
    EXPECT_EQ(logged(), Strings{});
    EXPECT_EQ(commands(), kStops);
    for (const int fd : processes.outputFds) EXPECT_GE(fd, 0) << "the stops' output goes to the null device";
    EXPECT_TRUE(fs::is_empty(home)) << "nothing was created";
}

TEST_F(LegacyCleanup, BothServicesAreStoppedThenTheirFilesRemovedAndLoggedInOrder) {
    struct Case {
        std::string name;
        std::optional<std::string> xdgConfigHome;
        std::string configHome;  // where the service files are looked for
    };
    const std::vector<Case> cases = {
        {"default", std::nullopt, dir.file("home/.config")},
        {"XDG_CONFIG_HOME", dir.file("xdg"), dir.file("xdg")},
        {"a relative XDG_CONFIG_HOME is ignored", "xdg", dir.file("home/.config")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xdgConfigHome)
            ::setenv("XDG_CONFIG_HOME", c.xdgConfigHome->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        const auto helper = serviceFile(c.configHome, "com.zelvo.helper");
        const auto server = serviceFile(c.configHome, "com.zelvo.server");
        touch(helper);
        touch(server);
        processes.children.clear();
        processes.watched = {helper, server};
        processes.presentAtLaunch.clear();
        loggedSinceLastLook();

        removeLegacyInstall();
        EXPECT_EQ(loggedSinceLastLook(),
                  (Strings{"Removed the earlier installation's service com.zelvo.helper",
                           "Removed the earlier installation's service com.zelvo.server"}));
        EXPECT_FALSE(fs::exists(helper));
        EXPECT_FALSE(fs::exists(server));
        EXPECT_EQ(commands(), kStops);
        EXPECT_EQ(processes.presentAtLaunch,
                  (std::vector<Strings>{{"com.zelvo.helper.service", "com.zelvo.server.service"},
                                        {"com.zelvo.server.service"}}))
            << "each service is stopped before its file goes";
    }
}

TEST_F(LegacyCleanup, WithoutSystemctlTheFilesStillGo) {
    processes.launchError = "The file could not be run: No such file or directory";
    const auto server = serviceFile(home + "/.config", "com.zelvo.server");
    touch(server);
    removeLegacyInstall();
    EXPECT_EQ(logged(), Strings{"Removed the earlier installation's service com.zelvo.server"});
    EXPECT_FALSE(fs::exists(server));
}

TEST_F(LegacyCleanup, TheSixOldFilesGoAndTheModelsStay) {
    const std::string config = home + "/.config/zelvo";
    for (const auto& name : kLegacyFiles) touch(config + "/" + name);
    touch(config + "/models/ggml-base.bin");
    fs::create_symlink(config + "/models/ggml-base.bin", config + "/models/current.bin");
    touch(config + "/preferences.json");

    removeLegacyInstall();
    for (const auto& name : kLegacyFiles) EXPECT_FALSE(fs::exists(config + "/" + name)) << name;
    EXPECT_TRUE(fs::is_directory(config + "/models"));
    EXPECT_TRUE(fs::is_symlink(config + "/models/current.bin"));
    EXPECT_EQ(fs::read_symlink(config + "/models/current.bin"), config + "/models/ggml-base.bin");
    EXPECT_TRUE(fs::exists(config + "/models/ggml-base.bin"));
    EXPECT_TRUE(fs::exists(config + "/preferences.json"));
    EXPECT_EQ(logged(), Strings{}) << "only the service files are logged";
}

}  // namespace
}  // namespace zelvo
