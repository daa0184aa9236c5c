// One pass of the program on every graphics stack this machine can run: Mesa's llvmpipe and
// softpipe on the X server, zink over Vulkan's lavapipe, and a native Wayland session of a
// headless weston started here. On each, `--run` must end well, store a frame rate that the
// frames it drew bear out, and draw the same picture as llvmpipe did when the saved still was
// made. A stack whose parts are not installed is skipped, and says which part is missing.
#include "ProgramRun.h"
#include "support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

struct Stack {
    const char* Name;
    // Set in the program's environment; an empty value removes the variable.
    std::vector<std::pair<const char*, const char*>> Environment;
    // What the renderer's name holds when the stack was really used.
    const char* Renderer;
    bool Wayland;
};

// The stack's name in the test's output, in place of its bytes.
void PrintTo(const Stack& stack, std::ostream* out) {
    *out << stack.Name;
}

// A headless weston of the test's own, with a runtime folder only this user may enter; stopped
// when the object goes.
class Weston {
public:
    explicit Weston(const std::filesystem::path& runtime) : runtime_(runtime) {}
    ~Weston() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished();
            }
        }
    }
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    // Empty when the compositor is listening; otherwise why it is not.
    std::string Start() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("weston"));
        if (program.isEmpty())
            return "weston is not installed";
        std::filesystem::create_directories(runtime_);
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", Q(runtime_));
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // The pixman renderer composes every frame on the processor, as a desktop does.
        process_.start(program,
                       {"--backend=headless-backend.so", "--socket=" + SocketName(), "--width=1600",
                        "--height=1200", "--use-pixman", "--no-config", "--idle-time=0"});
        if (!process_.waitForStarted(10000))
            return "weston did not start: " + process_.errorString().toStdString();
        QElapsedTimer timer;
        timer.start();
        while (!std::filesystem::exists(runtime_ / SocketName().toStdString())) {
            if (process_.state() == QProcess::NotRunning || timer.elapsed() > 10000)
                return "weston did not listen within 10 s: " + process_.readAll().toStdString();
            QThread::msleep(50);
        }
        return {};
    }
    QString SocketName() const { return QStringLiteral("stendo-test-%1").arg(getpid()); }
    const std::filesystem::path& Runtime() const { return runtime_; }

private:
    std::filesystem::path runtime_;
    QProcess process_;
};

// Why a stack cannot start on this machine; nothing when its parts are installed.
std::optional<std::string> MissingPart(const Stack& stack) {
    if (std::string(stack.Renderer) == "zink") {
        const QDir icds(QStringLiteral("/usr/share/vulkan/icd.d"));
        if (icds.entryList({QStringLiteral("lvp_icd*.json")}).isEmpty())
            return "Mesa's Vulkan software driver (lavapipe, mesa-vulkan-drivers) is missing";
    }
    if (stack.Wayland) {
        const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                             QStringLiteral("/platforms"));
        if (platforms.entryList({QStringLiteral("libqwayland-egl.so")}).isEmpty())
            return "Qt's Wayland platform (qt6-wayland) is missing";
    }
    return std::nullopt;
}

constexpr int StillWidth = 320, StillHeight = 240;

QImage LoadStill(const QString& file) {
    const QImage image(file);
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

// How far two stills are apart, pixel by pixel, by the largest difference of their channels.
struct StillDifference {
    double CloseShare = 0; // within 2 of each other
    double FarShare = 0;   // more than 24 apart
    int Worst = 0;
};

StillDifference Compare(const QImage& drawn, const QImage& saved) {
    StillDifference difference;
    std::size_t close = 0, far = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = drawn.pixel(x, y), b = saved.pixel(x, y);
            const int diff = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                       std::abs(qBlue(a) - qBlue(b))});
            difference.Worst = std::max(difference.Worst, diff);
            close += diff <= 2 ? 1 : 0;
            far += diff > 24 ? 1 : 0;
        }
    const double pixels = double(drawn.width() * drawn.height());
    difference.CloseShare = double(close) / pixels;
    difference.FarShare = double(far) / pixels;
    return difference;
}

class GraphicsStack : public testing::TestWithParam<Stack> {
protected:
    // The environment of a program on this stack, apart from the tests' other programs.
    QProcessEnvironment Environment(const Stack& stack) {
        QProcessEnvironment environment = Isolated(DisplayEnvironment(), tmp_ / "tmp");
        for (const char* name :
             {"LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER", "MESA_LOADER_DRIVER_OVERRIDE"})
            environment.remove(name);
        for (const auto& [name, value] : stack.Environment) {
            if (*value == '\0')
                environment.remove(name);
            else
                environment.insert(name, value);
        }
        if (weston_) {
            environment.remove("DISPLAY");
            environment.insert("QT_QPA_PLATFORM", "wayland");
            environment.insert("WAYLAND_DISPLAY", weston_->SocketName());
            environment.insert("XDG_RUNTIME_DIR", Q(weston_->Runtime()));
        }
        return environment;
    }

    void StartStack(const Stack& stack) {
        if (const auto missing = MissingPart(stack))
            GTEST_SKIP() << stack.Name << " cannot start here: " << *missing;
        if (stack.Wayland) {
            weston_ = std::make_unique<Weston>(tmp_ / "runtime");
            const std::string failure = weston_->Start();
            if (!failure.empty())
                GTEST_SKIP() << stack.Name << " cannot start here: " << failure;
        }
    }

    TempDir tmp_{false};
    std::unique_ptr<Weston> weston_;
};

TEST_P(GraphicsStack, RunsAPassWhoseFrameRateTheFramesBearOutAndDrawsTheSavedStill) {
    const Stack& stack = GetParam();
    StartStack(stack);
    if (testing::Test::IsSkipped())
        return;
    const QProcessEnvironment environment = Environment(stack);
    const TempDir folder(false);

    // The still: the pass's own frame code at a fixed moment of the fly-through, against the
    // picture llvmpipe drew of it when it was saved. Rasterisers may round texel coordinates
    // and the edges of a wall otherwise, so a few pixels take the neighbouring texel's colour;
    // a missing light, texture or wall would change far more than the share allowed here.
    const QString stillFile = Q(folder / "still.png");
    const ProgramRun still =
        RunProgram(QStringLiteral(STENDO_BUILD_DIR "/bin/still_frame"),
                   {stillFile, "--size", QStringLiteral("%1x%2").arg(StillWidth).arg(StillHeight),
                    "--kind", "ref"},
                   Q(folder.path()), environment);
    ASSERT_EQ(still.ExitCode, 0) << still.Err.toStdString();
    const QImage drawn = LoadStill(stillFile);
    const QImage saved = LoadStill(QStringLiteral(STENDO_PASS_FIXTURES "/still-software-vp.png"));
    ASSERT_EQ(drawn.size(), QSize(StillWidth, StillHeight));
    ASSERT_EQ(saved.size(), drawn.size());
    const StillDifference difference = Compare(drawn, saved);
    EXPECT_GE(difference.CloseShare, 0.99);
    EXPECT_LE(difference.FarShare, 0.002);
    std::printf("%s: still within 2 of the saved one: %.4f, more than 24 apart: %.4f, worst %d\n",
                stack.Name, difference.CloseShare, difference.FarShare, difference.Worst);

    // One measured pass of the series command.
    const ProgramRun run = RunProgram(QStringLiteral(STENDO_PROGRAM),
                                      {"--run", "--modes", "640x480x32", "--accel", "emulation"},
                                      Q(folder.path()), environment);
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const QList<QByteArray> lines = run.Out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1) << run.Out.toStdString();
    const QJsonObject result = QJsonDocument::fromJson(lines[0]).object();
    const QString renderer = result.value("video_adapter").toString();
    EXPECT_TRUE(renderer.contains(QLatin1String(stack.Renderer)))
        << "the pass ran on " << renderer.toStdString() << ", not on " << stack.Renderer;

    // The stored rate is the geometric mean of the frame times; frames drawn per second is
    // what the same pass managed in all. They part only when frame times stop measuring the
    // drawing: a present that returns before the frame is drawn gives short frames and a few
    // long stalls, and the mean of the logarithms rewards exactly that.
    const double fps = result.value("fps").toDouble();
    const double frames = result.value("frame_count").toDouble();
    const double totalMs = result.value("total_time_ms").toDouble();
    ASSERT_GT(totalMs, 0.0);
    const double drawnPerSecond = frames * 1000.0 / totalMs;
    EXPECT_NEAR(fps, drawnPerSecond, 0.10 * drawnPerSecond)
        << stack.Name << ": fps " << fps << ", frames drawn per second " << drawnPerSecond
        << " (min fps " << result.value("min_fps").toDouble() << ", max fps "
        << result.value("max_fps").toDouble() << ")";
    std::printf("%s: fps %.1f, frames drawn per second %.1f, renderer %s\n", stack.Name, fps,
                drawnPerSecond, renderer.toUtf8().constData());
}

INSTANTIATE_TEST_SUITE_P(
    ThisMachine, GraphicsStack,
    testing::Values(
        Stack{"llvmpipe",
              {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"GALLIUM_DRIVER", "llvmpipe"}},
              "llvmpipe",
              false},
        Stack{"softpipe",
              {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"GALLIUM_DRIVER", "softpipe"}},
              "softpipe",
              false},
        Stack{"zink", {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"GALLIUM_DRIVER", "zink"}}, "zink", false},
        Stack{"wayland", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, "llvmpipe", true}),
    [](const testing::TestParamInfo<Stack>& info) { return std::string(info.param.Name); });

} // namespace
