// Two copies of the program on one Results.bin (two users, or a shared folder) finishing their
// series at the same moment: each merges and saves under the file lock, so neither save drops
// what the other has just written. The copies are this test program run twice more.
#include "mainwin/Series.h"
#include "platform/RetryDialog.h"

#include "SeriesFixture.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

constexpr int Rounds = 3;
constexpr int PassesPerRound = 3;
constexpr int LargeStoreComputers = 3000;

// Marks this copy as being at the end of its last pass of round, then waits for the other.
void MeetOtherCopy(const std::string& self, const std::string& other, int round) {
    std::ofstream(self + "-" + std::to_string(round)).put('.');
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(other + "-" + std::to_string(round))) {
        if (std::chrono::steady_clock::now() > give_up)
            throw std::runtime_error("the other copy never came");
        QThread::msleep(2);
    }
}

// One copy: Rounds series of PassesPerRound plausible passes each, every series ending at the
// same moment as the other copy's. Runs only when the test below starts it.
TEST(SeriesCopies, DISABLED_OneCopy) {
    const char* dir = std::getenv("STENDO_COPY_DIR");
    const char* self = std::getenv("STENDO_COPY_SELF");
    const char* other = std::getenv("STENDO_COPY_OTHER");
    ASSERT_TRUE(dir != nullptr && self != nullptr && other != nullptr);
    std::filesystem::current_path(dir);
    // The other copy may hold the file for a while: keep trying rather than give up.
    SetRetryAsker([](const std::string&) { return true; });
    std::memset(ModeAvailable, 1, sizeof ModeAvailable);
    StartWithComputer(self, D3DCAPS8{});
    LoadResults("Results.bin");

    int round = 0;
    int pass = 0;
    SeriesSeams seams;
    seams.RunPass = [&] {
        RecordPlausiblePass();
        if (++pass % PassesPerRound == 0)
            MeetOtherCopy(self, other, round);
    };
    seams.ShowProgress = [](int, int) {};
    seams.ScreenSaver = [](bool) {};
    MessageBoxUser user(QMessageBox::Ok);
    for (round = 0; round < Rounds; ++round) {
        SeriesChoice choice;
        for (int i = 0; i < PassesPerRound; ++i)
            choice.Ticked[static_cast<std::size_t>(round * PassesPerRound + i)] = true;
        RunSeries(nullptr, choice, seams);
        ASSERT_FALSE(TestFailed) << StatusText;
    }
    EXPECT_EQ(user.Boxes().size(), static_cast<std::size_t>(Rounds));
}

// A Results.bin that many computers have already reached, so that a merge and a save take
// long enough for the other copy to come between them, were they not one locked step.
void WriteLargeStore(const TempDir& dir) {
    SharedStateGuard state;
    Computers.clear();
    ComputerDevices.clear();
    ComputerResults.clear();
    for (int i = 0; i < LargeStoreComputers; ++i) {
        TComputerRecord computer = ComputerOf("Owner number " + std::to_string(i), D3DCAPS8{});
        Computers.push_back(computer);
        ComputerDevices.push_back({RecordText("  chip")});
        ComputerResults.push_back(
            {PlausibleResult(46000, 640, 480, 16, TRecordAcceleration::Emulation, 20)});
    }
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    SaveResults();
    std::filesystem::current_path(previous);
}

TEST(SeriesCopies, TwoCopiesFinishingTogetherBothKeepEveryResult) {
    TempDir dir;
    WriteLargeStore(dir);
    QProcess copies[2];
    const char* names[2] = {"first copy", "second copy"};
    for (int i = 0; i < 2; ++i) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("STENDO_COPY_DIR", QString::fromStdString(dir.path().string()));
        env.insert("STENDO_COPY_SELF", names[i]);
        env.insert("STENDO_COPY_OTHER", names[1 - i]);
        copies[i].setProcessEnvironment(env);
        copies[i].setProcessChannelMode(QProcess::MergedChannels);
        copies[i].start(
            QCoreApplication::applicationFilePath(),
            {"--gtest_filter=SeriesCopies.DISABLED_OneCopy", "--gtest_also_run_disabled_tests"});
    }
    for (QProcess& copy : copies) {
        ASSERT_TRUE(copy.waitForFinished(180000));
        EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(copy.exitCode(), 0) << copy.readAll().toStdString();
    }

    const StoreOnDisk disk = ReadResultsFile((dir / "Results.bin").string());
    EXPECT_EQ(disk.Computers.size(), 2u + LargeStoreComputers);
    for (const char* name : names) {
        const auto* results = disk.ResultsOf(ComputerOf(name, D3DCAPS8{}));
        ASSERT_NE(results, nullptr) << name;
        EXPECT_EQ(results->size(), static_cast<std::size_t>(Rounds * PassesPerRound)) << name;
    }
}

} // namespace
