// The selector started as a user starts it, in a fresh program folder: a second copy leaves at
// once without a window, a copy killed outright does not keep the next one out, and under Xvfb
// the main window is up with its title and its Data folder written beside the program.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <QImage>
#include <QSet>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/child_process.h"
#include "common/scratch_dir.h"

namespace selector::testing {
namespace {

namespace fs = std::filesystem;
using kavori::testing::ChildProcess;

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(KO_SELECTOR_PROGRAM, Program());
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("KO_SCREENSHOT");
    }
    void TearDown() override { unsetenv("KO_SCREENSHOT"); }

    std::string Program() const { return Folder.Path + "kesvrf"; }

    // True once another process holds the program folder's lock (waits up to a minute for it).
    bool LockTakenByAnother() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = open((Folder.Path + "KESVRF.lock").c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0) {
                const bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0;
                close(fd);
                if (busy) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    kavori::testing::ScratchDir Folder;
};

TEST_F(ProgramTest, SecondCopyLeavesQuietlyAndAKilledCopyLeavesNoLock) {
    ChildProcess first(Program(), {});
    ASSERT_TRUE(LockTakenByAnother());

    // A copy that got as far as its main window would save it here.
    setenv("KO_SCREENSHOT", (Folder.Path + "second.png").c_str(), 1);
    ChildProcess second(Program(), {});
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_FALSE(fs::exists(Folder.Path + "second.png")) << "the second copy showed no window";

    EXPECT_EQ(first.Kill(), 128 + SIGKILL);
    setenv("KO_SCREENSHOT", (Folder.Path + "third.png").c_str(), 1);
    ChildProcess third(Program(), {});
    EXPECT_EQ(third.Wait(), 0);
    EXPECT_TRUE(fs::exists(Folder.Path + "third.png")) << "a new start runs after the first was killed";
}

TEST_F(ProgramTest, ScreenshotUnderXvfbShowsTheMainWindow) {
    ASSERT_FALSE(fs::exists(Folder.Path + "Data"));
    const std::string shot = Folder.Path + "main_window.png";
    setenv("KO_SCREENSHOT", shot.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    ChildProcess xvfb("/usr/bin/xvfb-run", {"-a", "-s", "-screen 0 1024x768x24", Program()});
    EXPECT_EQ(xvfb.Wait(), 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull()) << shot;
    EXPECT_EQ(image.text("Title"), "Kestrane Orlumen Selector");
    EXPECT_GE(image.width(), 640);
    EXPECT_GE(image.height(), 480);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8) << "the picture is not blank";

    // The built-in Data folder was written into the fresh folder, and the program's own files
    // went with it.
    EXPECT_TRUE(fs::exists(Folder.Path + "Data/kesmain.DAT"));
    EXPECT_TRUE(fs::exists(Folder.Path + "Data/blankdata.zip"));
    EXPECT_TRUE(fs::exists(Folder.Path + "mru.ini"));
}

}  // namespace
}  // namespace selector::testing
