// Displays the program cannot draw on. Without a display (a server, a session over ssh) the
// program says so and ends with status 2 where it needs one, instead of the toolkit's abort;
// with an OpenGL too old for the runtime, or none, `--run` says what it found and what is
// needed before any pass. Neither writes a results file.
#include "ProgramRun.h"
#include "state/StoreFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

TEST(NoDisplay, RunAndWindowSaySoAndEndWithStatus2) {
    const TempDir folder(false);
    QProcessEnvironment environment = Isolated(DisplayEnvironment(), folder / "tmp");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    const struct {
        const char* Name;
        QStringList Arguments;
    } cases[] = {
        {"--run", {"--run", "--modes", "640x480x32", "--accel", "emulation"}},
        {"the window", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ProgramRun run =
            RunProgram(QStringLiteral(STENDO_PROGRAM), c.Arguments, Q(folder.path()), environment);
        EXPECT_EQ(run.ExitCode, 2) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.startsWith("stendograph: there is no display to run on: neither "
                                       "DISPLAY (X) nor WAYLAND_DISPLAY (Wayland) is set"))
            << run.Err.toStdString();
        EXPECT_FALSE(run.Err.contains("Reinstalling")) << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
        EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"tmp"});
    }
}

TEST(UnusableOpenGl, RunSaysWhatWasFoundAndWhatIsNeededBeforeAnyPass) {
    const struct {
        const char* Name;
        const char* Variable;
        const char* Value;
        const char* Says;
    } cases[] = {
        {"too old", "MESA_GL_VERSION_OVERRIDE", "2.1",
         "stendograph: this display's OpenGL is version 2.1 (llvmpipe"},
        {"no driver", "LIBGL_DRIVERS_PATH", "/nonexistent",
         "stendograph: no OpenGL driver could be loaded for this display; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TempDir folder(false);
        QProcessEnvironment environment = Isolated(DisplayEnvironment(), folder / "tmp");
        environment.insert("LIBGL_ALWAYS_SOFTWARE", "1");
        environment.insert(c.Variable, c.Value);
        const ProgramRun run =
            RunProgram(QStringLiteral(STENDO_PROGRAM),
                       {"--run", "--modes", "640x480x32", "--accel", "emulation"}, Q(folder.path()),
                       environment);
        EXPECT_EQ(run.ExitCode, 2) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(c.Says)) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains("the passes need OpenGL 3.0 or later"))
            << run.Err.toStdString();
        EXPECT_FALSE(run.Err.contains("can not configure")) << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
        EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"tmp"});
    }
}

} // namespace
