#include "platform/pulse/pulse_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.h"

namespace zelvo {
namespace {

// Only the file is made here: no sound server is needed until record().
TEST(PulseRecorderFile, IsAnOwnerOnlyWaveFileAndWhatIsNoFileOfOursIsRefused) {
    test::TempDir dir;
    {
        const auto path = dir.file("recording.wav");
        test::writeFile(path, std::string(5000, 'x'));
        ::chmod(path.c_str(), 0644);
        auto made = linux_platform::createPulseRecorder(path, {});
        ASSERT_TRUE(made) << made.error();
        made.value()->stop();
        const std::string wave = test::readFile(path);
        EXPECT_EQ(wave.substr(0, 4), "RIFF");
        EXPECT_EQ(wave.size(), 44u) << "the earlier recording is gone";
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    const struct {
        std::string name;
        std::function<bool(const std::string&)> plant;  // false: cannot be set up here
        std::string reason;
    } cases[] = {
        {"fifo", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }, "is not a regular file"},
        {"another user's file",
         [](const std::string& path) {
             test::writeFile(path, "theirs");
             return ::chown(path.c_str(), 65534, 65534) == 0;
         },
         "belongs to another user (uid 65534)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.file(c.name + ".wav");
        if (!c.plant(path)) {
            if (::geteuid() == 0) ADD_FAILURE() << "cannot plant it";
            continue;  // another user's file needs root
        }
        const auto made = linux_platform::createPulseRecorder(path, {});
        EXPECT_EQ(made.error(), path + " " + c.reason + "; refusing to use it");
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(test::readFile(path), "theirs");
        }
    }
}

}  // namespace
}  // namespace zelvo
