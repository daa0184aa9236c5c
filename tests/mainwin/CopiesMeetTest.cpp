// The window and the program run from the command line on one folder at the same time: a save
// of the window keeps what the other copy saved while a question was open, and no question of
// the window holds the file from the other copy. The other copy is the program itself.
// Before any Qt header: the fixture has a variable that Qt's "slots" keyword would hide.
#include "state/StoreFixture.h"

#include "SeriesFixture.h"
#include "cli/ProgramRun.h"
#include "mainwin/MergeOffer.h"
#include "mainwin/Series.h"
#include "state/StoreReset.h"

#include <QElapsedTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

struct CopiesMeet : testing::Test {
    StartState state;
    TempDir folder{true};
    // The other copy's single-copy socket lives here, apart from any other program running.
    QProcessEnvironment otherCopy = Isolated(DisplayEnvironment(), folder / "tmp");
};

TEST_F(CopiesMeet, AMergeAnsweredAfterAnotherCopySavedKeepsBothCopiesResults) {
    StoreImage home;
    home.Add(MakeComputer("home"), {"  chip"}, {MakeResult(45000.5, 1024, 768, 32, 55)});
    WriteBytes(folder / "Results.bin", home.Encode());
    StoreImage other;
    other.Add(MakeComputer("other"), {"  chip"}, {MakeResult(45001.5, 800, 600, 16, 40)});
    WriteBytes(folder / "Other.bin", other.Encode());
    LoadResultsAtStart(nullptr);

    // While the question is open, a series of the command line measures and saves.
    ProgramRun run;
    MessageBoxUser user(QMessageBox::Yes, [&](const MessageBoxUser::Seen& seen) {
        if (seen.Text.contains("Other.bin"))
            run = RunProgram(QStringLiteral(STENDO_PROGRAM),
                             {"--run", "--modes", "640x480x32", "--accel", "emulation"},
                             Q(folder.path()), otherCopy);
    });
    OfferResultsMerges(nullptr);
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    // The question and nothing else: no copy kept aside, nothing to warn of.
    ASSERT_EQ(user.Boxes().size(), 1u);

    const StoreOnDisk disk = ReadResultsFile((folder / "Results.bin").string());
    ASSERT_EQ(disk.Computers.size(), 3u);
    EXPECT_NE(disk.ResultsOf(MakeComputer("home")), nullptr);
    EXPECT_NE(disk.ResultsOf(MakeComputer("other")), nullptr);
    // The third is the computer the other copy measured, with its result.
    ASSERT_EQ(disk.Results[2].size(), 1u);
    EXPECT_EQ(disk.Results[2][0].Width, 640);
    EXPECT_EQ(disk.Results[2][0].Depth, 32);
    for (const std::string& name : FolderEntries(folder.path()))
        EXPECT_FALSE(name.starts_with("Results.bin.kept-")) << name;
}

TEST_F(CopiesMeet, TheSeriesEndMessageHoldsNoFileFromAnotherCopy) {
    StoreImage home;
    home.Add(MakeComputer("home"), {"  chip"}, {MakeResult(45000.5, 1024, 768, 32, 55)});
    WriteBytes(folder / "Results.bin", home.Encode());
    std::memset(ModeAvailable, 1, sizeof ModeAvailable);
    LoadResults("Results.bin");
    CurrentComputer = MakeComputer("this one");
    Computers.push_back(CurrentComputer);
    ComputerDevices.emplace_back();
    ComputerResults.emplace_back();
    CurrentComputerIndex = static_cast<std::int32_t>(Computers.size() - 1);

    QWidget mainWindow;
    mainWindow.show();
    SeriesSeams seams;
    seams.RunPass = RecordPlausiblePass;
    seams.ShowProgress = [](int, int) {};
    seams.ScreenSaver = [](bool) {};
    SeriesChoice choice;
    choice.Ticked[0] = true;
    // While the end message is open, another copy reads the file.
    ProgramRun exported;
    qint64 exportMs = -1;
    MessageBoxUser user(QMessageBox::Ok, [&](const MessageBoxUser::Seen&) {
        QElapsedTimer timer;
        timer.start();
        exported = RunProgram(QStringLiteral(STENDO_PROGRAM),
                              {"--export", "csv", "--results", "Results.bin"}, Q(folder.path()),
                              otherCopy);
        exportMs = timer.elapsed();
    });
    const TSeriesOutcome outcome = RunSeries(&mainWindow, choice, seams);
    ASSERT_TRUE(outcome.Save.Saved);
    ASSERT_EQ(user.Boxes().size(), 1u);
    EXPECT_EQ(user.Boxes()[0].Text.toStdString(), SeriesSucceededText);

    EXPECT_EQ(exported.ExitCode, 0) << exported.Err.toStdString();
    EXPECT_LT(exportMs, 10000) << "the export waited for the window";
    // The export read what the series saved: both computers.
    EXPECT_TRUE(exported.Out.contains("home")) << exported.Out.toStdString();
    EXPECT_TRUE(exported.Out.contains("this one")) << exported.Out.toStdString();
}

// What a merge left out is told in a box after the save; meanwhile another copy reads the
// file at once.
TEST_F(CopiesMeet, TheMergeOfferWarningHoldsNoFileFromAnotherCopy) {
    StoreImage home;
    home.Add(MakeComputer("home"), {"  chip"}, {MakeResult(45000.5, 1024, 768, 32, 55)});
    WriteBytes(folder / "Results.bin", home.Encode());
    StoreImage other;
    other.Add(MakeComputer("other"), {"  chip"}, {MakeResult(45001.5, 800, 600, 16, 40)});
    std::vector<std::uint8_t> cut = other.Encode();
    cut.resize(cut.size() - 100);
    WriteBytes(folder / "Other.bin", cut);
    LoadResults("Results.bin");

    ProgramRun exported;
    qint64 exportMs = -1;
    MessageBoxUser user(QMessageBox::Yes, [&](const MessageBoxUser::Seen& seen) {
        if (seen.Text.contains("Объединить"))
            return;
        QElapsedTimer timer;
        timer.start();
        exported = RunProgram(QStringLiteral(STENDO_PROGRAM),
                              {"--export", "csv", "--results", "Results.bin"}, Q(folder.path()),
                              otherCopy);
        exportMs = timer.elapsed();
    });
    OfferResultsMerges(nullptr);
    ASSERT_EQ(user.Boxes().size(), 2u);
    EXPECT_TRUE(user.Boxes()[1].Text.contains("Other.bin")) << user.Boxes()[1].Text.toStdString();
    EXPECT_EQ(exported.ExitCode, 0) << exported.Err.toStdString();
    EXPECT_LT(exportMs, 10000) << "the export waited for the window";
}

} // namespace
