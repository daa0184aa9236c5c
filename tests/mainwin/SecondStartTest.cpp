// The program started a second time while the first copy is busy: during a pass of a series
// the test screen stays in front and the first copy's window appears only after the series;
// during a series of the command line, the new window says so and ends. The second copy is the
// program itself, in a temporary folder of its own so that it meets no other copy.
#include "mainwin/SecondStart.h"
#include "mainwin/UnsavedResults.h"
#include "mainwin/VideoMain1.h"

#include "BoxAnswerer.h"
#include "SeriesFixture.h"
#include "pass/Test1.h"
#include "platform/SingleCopy.h"
#include "render/DirectXGraphics.h"
#include "state/StoreReset.h"
#include "support/TempDir.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString ProgramTitle = TVideoMainStartUp{}.CopyTitle;

// The program's own title, for this test and its children only: the single-copy folder is
// taken from a temporary folder of the test's.
class OwnSingleCopyFolder {
public:
    explicit OwnSingleCopyFolder(const std::filesystem::path& tmp)
        : tmp_(qgetenv("TMPDIR")), runtime_(qgetenv("XDG_RUNTIME_DIR")) {
        std::filesystem::create_directories(tmp);
        qputenv("TMPDIR", QByteArray(tmp.c_str()));
        qunsetenv("XDG_RUNTIME_DIR");
    }
    ~OwnSingleCopyFolder() {
        tmp_.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", tmp_);
        if (!runtime_.isNull())
            qputenv("XDG_RUNTIME_DIR", runtime_);
    }

private:
    QByteArray tmp_;
    QByteArray runtime_;
};

QProcessEnvironment ChildEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    return environment;
}

class SecondStart : public testing::Test {
protected:
    void TearDown() override { FreeDirect3DLibrary(); }
    StartState state_;
    TempDir folder_{true};
    OwnSingleCopyFolder tmp_{folder_ / "tmp"};
};

// Whether a window of the program itself (not of this test program) is on the screen: the
// second copy's box.
bool ProgramShowsAWindow() {
    QProcess list;
    list.start("xwininfo", {"-root", "-children"});
    list.waitForFinished(10000);
    for (const QByteArray& line : list.readAllStandardOutput().split('\n')) {
        // Its class: the program's file name, then the same capitalised.
        if (!line.contains("(\"stendograph\" "))
            continue;
        QProcess window;
        window.start("xwininfo", {"-id", QString::fromLatin1(line.trimmed().split(' ').first())});
        window.waitForFinished(10000);
        if (window.readAllStandardOutput().contains("Map State: IsViewable"))
            return true;
    }
    return false;
}

// A second start from the desktop's menu while a pass is measured: the test screen stays in
// front; the second copy says it on standard error at once and in a box once the pass has
// ended, a box that goes by itself when the series is over and the first copy's window
// appears.
TEST_F(SecondStart, DuringAPassTheTestScreenStaysAndTheSecondCopySaysItWhenThePassHasEnded) {
    LoadDirect3DLibrary();
    QProcess second;
    second.setProcessEnvironment(ChildEnvironment());
    bool mainShownDuringSeries = false;
    bool screenHidden = false;
    bool boxDuringThePass = false;
    bool boxAfterThePass = false;
    std::string end;

    TVideoMainStartUp startUp;
    startUp.MeasureCpuMhz = [] { return 2400; };
    startUp.DisplayModeAccepted = [](int width, int, int depth) {
        return width == 640 && depth == 32;
    };
    startUp.Series.RunPass = [&] {
        // A second start while the pass draws, once it is under way.
        QTimer::singleShot(1500, [&] { second.start(STENDO_PROGRAM, QStringList()); });
        RunTestScreenPass();
        // A box shown during the pass would still be there: it goes only with the series.
        boxDuringThePass = ProgramShowsAWindow();
    };
    // Between the pass and the end of the series, the second copy's box comes.
    startUp.Series.ShowProgress = [&](int, int) {
        QElapsedTimer waited;
        waited.start();
        while (!boxAfterThePass && waited.elapsed() < 60000) {
            QTest::qWait(200);
            boxAfterThePass = ProgramShowsAWindow();
        }
        if (const QByteArray dir = qgetenv("STENDO_SHOT_DIR"); !dir.isEmpty())
            QGuiApplication::primaryScreen()->grabWindow(0).save(
                QString::fromLocal8Bit(dir) + "/second-start-after-the-pass.png");
    };
    startUp.Series.ShowEnd = [&](const std::string& text) { end = text; };
    auto window = std::make_unique<TVideoMain>(nullptr, startUp);
    ASSERT_FALSE(window->SecondCopy());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        mainShownDuringSeries |= !end.empty() ? false : window->isVisible();
        screenHidden |= TestScreen != nullptr && !TestScreen->isVisible();
    });
    watcher.start(100);
    window->ModeCheckBox(1)->setChecked(true);
    QTest::mouseClick(window->findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
    watcher.stop();

    EXPECT_FALSE(boxDuringThePass);
    EXPECT_TRUE(boxAfterThePass);
    EXPECT_FALSE(mainShownDuringSeries);
    EXPECT_FALSE(screenHidden);
    EXPECT_EQ(end, SeriesSucceededText);
    EXPECT_TRUE(window->isVisible());
    // The series is over: the second copy's box went by itself, and the copy ended.
    QElapsedTimer waited;
    waited.start();
    while (second.state() != QProcess::NotRunning && waited.elapsed() < 30000)
        QTest::qWait(50);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    const QString said = QString::fromUtf8(second.readAllStandardError());
    EXPECT_EQ(second.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains(WindowInSeriesLine())) << said.toStdString();
    // One undisturbed pass was recorded.
    const auto& results = ComputerResults[static_cast<std::size_t>(CurrentComputerIndex)];
    ASSERT_EQ(results.size(), 1u);
    EXPECT_GT(results[0].FrameCount, 16u);
    EXPECT_GE(results[0].TotalTimeMs, 7000);
}

// A window started while a series of the command line measures a pass: its box waits for the
// pass to end, then says why the window does not open, and the window ends.
TEST_F(SecondStart, AWindowStartedDuringACommandLinePassSaysSoOnceThePassHasEnded) {
    QProcess series;
    series.setProcessEnvironment(ChildEnvironment());
    series.setWorkingDirectory(QString::fromStdString(folder_.path().string()));
    series.start(STENDO_PROGRAM, {"--run", "--modes", "640x480x32", "--accel", "emulation"});
    ASSERT_TRUE(series.waitForStarted(10000));
    // Started once the series is in its pass.
    SingleCopy asker(ProgramTitle);
    QElapsedTimer waited;
    waited.start();
    while (!(asker.AskAgain() && asker.OtherInPass()) && waited.elapsed() < 60000)
        QTest::qWait(50);
    ASSERT_TRUE(asker.OtherInPass()) << series.readAllStandardError().toStdString();

    bool passEnded = false;
    MessageBoxUser user(QMessageBox::Ok, [&](const MessageBoxUser::Seen&) {
        series.waitForReadyRead(100);
        // The series writes its pass's line once the pass is over.
        passEnded = series.state() == QProcess::NotRunning || series.canReadLine();
    });
    TVideoMainStartUp startUp;
    startUp.MeasureCpuMhz = [] { return 2400; };
    TVideoMain window(nullptr, startUp);
    EXPECT_TRUE(window.SecondCopy());
    ASSERT_EQ(user.Boxes().size(), 1u);
    EXPECT_EQ(user.Boxes()[0].Text, SeriesRunsText());
    EXPECT_TRUE(passEnded) << "the box came while the pass was measured";
    EXPECT_TRUE(Computers.empty()) << "the second copy read nothing";

    series.waitForFinished(120000);
    EXPECT_EQ(series.exitCode(), 0) << series.readAllStandardError().toStdString();
}

// Another user took the name of this user's single-copy folder: the window says that it cannot
// tell whether another copy runs, and starts all the same. Needs a second user: root only.
TEST_F(SecondStart, ARuleThatCannotBeSetUpIsToldAndTheWindowStarts) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::filesystem::path own = folder_ / "tmp" / ("stendograph-" + std::to_string(getuid()));
    std::filesystem::create_directory(own);
    ASSERT_EQ(chown(own.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    BoxAnswerer answerer({QMessageBox::Ok});
    TVideoMainStartUp startUp;
    startUp.MeasureCpuMhz = [] { return 2400; };
    TVideoMain window(nullptr, startUp);
    EXPECT_FALSE(window.SecondCopy());
    ASSERT_EQ(answerer.Boxes().size(), 1u);
    // In the windows' Russian throughout: the folder's name is the only other word.
    EXPECT_EQ(answerer.Boxes()[0].Text,
              "Не удалось проверить, не запущена ли уже другая копия программы: папка " +
                  own.string() +
                  " принадлежит другому пользователю.\r\nПрограмма продолжит работу, но второй "
                  "её запуск не будет замечен.");
    EXPECT_EQ(Computers.size(), 1u) << "the start-up went on";
}

// Every reason the single-copy rule could not be set up, in the windows' Russian; only the
// names of files and the words of the system that have no translation stay as they are.
TEST(SecondStartTexts, TheRuleThatCannotBeSetUpIsToldInRussian) {
    using TStep = TSingleCopyFailure::TStep;
    using TFault = TSingleCopyFailure::TFault;
    const struct {
        TSingleCopyFailure Failure;
        const char* Reason;
    } cases[] = {
        {{TStep::MakeFolder, TFault::None, "/tmp/stendograph-7", EACCES, {}},
         "не удалось создать папку /tmp/stendograph-7: доступ запрещён"},
        {{TStep::MakeFolder, TFault::None, "/tmp/stendograph-7", ENOSPC, {}},
         "не удалось создать папку /tmp/stendograph-7: на диске нет места"},
        {{TStep::CheckFolder, TFault::None, "/run/user/7", ENOENT, {}},
         "папку /run/user/7 не удалось проверить: нет такого файла или папки"},
        {{TStep::CheckFolder, TFault::NotAFolder, "/tmp/stendograph-7", 0, {}},
         "/tmp/stendograph-7 — не папка"},
        {{TStep::CheckFolder, TFault::OthersMayEnter, "/tmp/stendograph-7", 0, {}},
         "в папку /tmp/stendograph-7 могут входить другие пользователи"},
        {{TStep::Lock, TFault::None, "/tmp/stendograph-7/s.lock", 0, {}},
         "файл блокировки /tmp/stendograph-7/s.lock так и не освободился"},
        // An error without words of ours: the system's own.
        {{TStep::MakeFolder, TFault::None, "/tmp/x", EXDEV, {}},
         "не удалось создать папку /tmp/x: Invalid cross-device link"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SingleCopyNotSetUpText(c.Failure).toStdString(),
                  std::string("Не удалось проверить, не запущена ли уже другая копия программы: ") +
                      c.Reason +
                      ".\r\nПрограмма продолжит работу, но второй её запуск не будет замечен.");
}

} // namespace
