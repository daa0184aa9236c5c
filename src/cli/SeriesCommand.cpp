/*
 * Runs a measuring series from the command line. It checks --results and moves into that file's
 * folder, claims the single-copy lock and makes sure the results file could be saved. It then
 * starts up without windows, maps the options onto the window's series choice and runs the series.
 * Each recorded pass is printed as one JSON line. The exit status is 2 for refusals before any
 * pass, 3 when another copy runs, 4 when results were measured but not saved, 1 for a failed
 * series and 0 otherwise.
 */
#include "cli/SeriesCommand.h"

#include "cli/Messages.h"
#include "cli/ResultsExport.h"
#include "cli/StandardOutput.h"
#include "cli/WindowlessStartUp.h"
#include "pass/FrameTimes.h"
#include "platform/Priority.h"
#include "platform/ScreenSaver.h"
#include "platform/SingleCopy.h"
#include "render/DirectXGraphics.h"
#include "render/GraphicsStack.h"
#include "state/ResultsFile.h"
#include "state/Variables.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

// The series' acceleration named by --accel; TAcceleration::Any names none and is refused
// when the command line is parsed.
TAccelerationChoice ChoiceOf(TAcceleration acceleration) {
    // Emulation and the refused Any both end as Emulation.
    switch (acceleration) {
    case TAcceleration::HwAndSw:
        return TAccelerationChoice::HwAndSw;
    case TAcceleration::Hw:
        return TAccelerationChoice::Hw;
    case TAcceleration::Sw:
        return TAccelerationChoice::Sw;
    case TAcceleration::Emulation:
    case TAcceleration::Any:
        break;
    }
    return TAccelerationChoice::Emulation;
}

// One line for a recorded pass: the computer and the stored result as --export json gives
// them, and the figures of the pass's frame times that the record cannot hold.
QByteArray PassLine(const TPassOutcome& pass) {
    // The export numbers computers from 1, hence computer + 1 below.
    const auto computer = static_cast<std::size_t>(CurrentComputerIndex);
    const TResultRecord& result = pass.Result;
    QJsonObject line =
        ExportJsonRow(computer + 1, Computers[computer], ComputerDevices[computer], &result);
    const TFrameTimeFigures figures = FrameTimeFigures(pass.FrameTimes.Times());
    // A non-zero HardwareDevice is written as "hal", zero as "ref".
    line.insert("device", result.HardwareDevice != 0 ? "hal" : "ref");
    line.insert("vertex_processing",
                result.HardwareVertexProcessing != 0 ? "hardware" : "software");
    // Frames that were timed and frames that were not are given apart, so the percentiles can be
    // weighed by how many frames they rest on.
    line.insert("frames_timed", static_cast<qint64>(figures.Frames));
    line.insert("frames_not_timed", static_cast<qint64>(pass.FrameTimes.Dropped()));
    line.insert("frame_time_p50_ms", figures.P50Ms);
    line.insert("frame_time_p90_ms", figures.P90Ms);
    line.insert("frame_time_p99_ms", figures.P99Ms);
    line.insert("low_1_percent_fps", figures.Low1PercentFps);
    // Compact JSON plus a newline gives exactly one object per line of standard output.
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

// Box numbers count only the combinations the display accepts, so Ticked lines up with the
// window's boxes. For example, with modes 0 and 1 of two depths each and mode 1 depth 0 refused,
// mode 1 depth 1 becomes box 2. A refused combination that was asked for is an error, unless
// AllModes asked for all of them.
std::optional<SeriesChoice> SeriesChoiceFor(const TCommandLineOptions& options,
                                            const TModeAvailability& available,
                                            const std::vector<TAccelerationChoice>& offered,
                                            QString* error) {
    SeriesChoice choice;
    choice.Presentation = options.Presentation;
    int box = 0;
    for (int mode = 0; mode < ModeSizeCount; ++mode) {
        for (int depth = 0; depth < ModeDepthCount; ++depth) {
            const bool chosen = options.ModeChosen[mode][depth];
            if (available[mode][depth] == 0) {
                if (chosen && !options.AllModes) {
                    *error = QStringLiteral("the display does not accept %1x%2x%3")
                                 .arg(ModeSizes[mode].Width)
                                 .arg(ModeSizes[mode].Height)
                                 .arg(ModeDepths[depth]);
                    return std::nullopt;
                }
                continue;
            }
            choice.Ticked[static_cast<std::size_t>(box++)] = chosen;
        }
    }

    // An empty list means no Direct3D 8, so no acceleration item exists to pick.
    if (offered.empty()) {
        *error = QStringLiteral("Direct3D 8 is missing on this computer: no series can run");
        return std::nullopt;
    }
    choice.AccelerationItem = 0; // the window's first item, as it starts
    if (options.Acceleration) {
        const TAccelerationChoice wanted = ChoiceOf(*options.Acceleration);
        // -1 marks "not found" until the loop meets the wanted choice; all offered words are kept
        // for the error.
        choice.AccelerationItem = -1;
        QStringList words;
        for (std::size_t i = 0; i < offered.size(); ++i) {
            words.append(QString::fromLatin1(AccelerationWord(offered[i])));
            if (offered[i] == wanted)
                choice.AccelerationItem = static_cast<int>(i);
        }
        if (choice.AccelerationItem < 0) {
            *error = QStringLiteral("this computer does not offer %1; it offers: %2")
                         .arg(QString::fromLatin1(AccelerationWord(wanted)),
                              words.join(QStringLiteral(", ")));
            return std::nullopt;
        }
    }
    return choice;
}

int RunSeriesCommand(const TCommandLineOptions& options) {
    // A series rewrites Results.bin of its folder, as the window does there.
    const QFileInfo results(options.ResultsFile);
    // The comparison is exact and case-sensitive; only the folder part of --results is free.
    if (results.fileName() != QLatin1String(ResultsFileName)) {
        Say(QStringLiteral("--results: a series keeps its results in a file named Results.bin"));
        return 2;
    }
    // From here on the results file is named bare, relative to this folder.
    if (!QDir::setCurrent(results.absolutePath())) {
        Say(QStringLiteral("--results: cannot work in %1").arg(results.absolutePath()));
        return 2;
    }

    SingleCopy copy(QString::fromUtf8(RunningCopyTitle), TCopyRole::Series);
    // Another copy, window or series, ends the command with 3. An unknown state is said and the
    // command goes on.
    switch (copy.Claim(false)) {
    case TClaimResult::First:
        break;
    case TClaimResult::WindowRuns:
    case TClaimResult::WindowInSeries:
        Say(QStringLiteral("the program's window is open; close it first"));
        return 3;
    case TClaimResult::SeriesRuns:
        Say(QStringLiteral("another series of the command line is running; wait for its end"));
        return 3;
    case TClaimResult::NotSetUp:
        Say(QStringLiteral("cannot tell whether another copy of the program runs (%1); "
                           "going on all the same")
                .arg(copy.FailureReason()));
        break;
    }
    // What would stop the save is said at once, before the clock is measured and anything
    // else is.
    if (const TFileError obstacle = ResultsFileObstacle(); obstacle.Failed()) {
        Say(QStringLiteral("no pass was run, for its results could not be saved: %1")
                .arg(FileFailure(obstacle, QString::fromLatin1(ResultsFileName))));
        return 2;
    }
    SetHighPriority();

    const TWindowlessStartUp startUp =
        StartUpWithoutWindows(QString::fromLatin1(ResultsFileName), true);
    for (const QString& message : startUp.Messages)
        Say(message);
    QString error;
    // With nothing loaded, no choice is made and no error text is set; the start-up messages were
    // already said.
    const std::optional<SeriesChoice> choice =
        startUp.Loaded
            ? SeriesChoiceFor(options, ModeAvailable,
                              AccelerationChoices(CurrentComputer, Direct3DMissing), &error)
            : std::nullopt;
    if (!choice) {
        if (!error.isEmpty())
            Say(error);
        // A graphics stack the runtime cannot draw on offers no acceleration: say why.
        if (startUp.Loaded && !RuntimeCanDraw(GraphicsStackFound))
            Say(GraphicsStackProblemText(GraphicsStackFound));
        // The runtime library loaded by StartUpWithoutWindows is freed on this path as on the
        // normal one.
        FreeDirect3DLibrary();
        return 2;
    }

    TSeriesSeams seams;
    // Captures copy by reference; copy lives until this function returns, after RunSeries.
    seams.RunPass = [&copy] {
        // A window started meanwhile keeps its box back until the pass has ended.
        const PassMark mark(copy);
        const TPassOutcome pass = RunTestScreenPass();
        if (pass.Recorded) {
            // A line that cannot be written ends the command with a failure; the series and
            // its save go on.
            WriteStandardOutput(PassLine(pass));
        }
    };
    seams.ScreenSaver = SetScreenSaverActive;
    const TSeriesOutcome outcome = RunSeries(*choice, seams);
    FreeDirect3DLibrary();
    // A stop with Esc gets its own line; any other failure repeats StatusText.
    if (outcome.Failed)
        Say(StatusText == PassStoppedText ? QStringLiteral("the series was stopped with Esc")
                                          : QString::fromStdString(StatusText));
    // A failed save takes precedence over a failed series, giving 4.
    if (!outcome.Save.Saved) {
        Say(QStringLiteral("the results of this series were measured but not saved: %1")
                .arg(SaveFailureMessage(outcome.Save)));
        return 4;
    }
    // A kept-aside old file is reported but still counts as success.
    if (!outcome.Save.KeptAs.empty())
        Say(KeptFileMessage(outcome.Save));
    return outcome.Failed ? 1 : 0;
}
