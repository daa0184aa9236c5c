/*
 * Does the window's start-up without windows: it loads the runtime, tests display modes and loads
 * the results file with a merge report. It then decides whether the caller may go on, and only
 * then identifies and registers this computer.
 */
#include "cli/WindowlessStartUp.h"

#include "cli/ResultsExport.h"
#include "render/DirectXGraphics.h"
#include "series/DisplayModes.h"
#include "series/Identification.h"
#include "state/ResultsFile.h"
#include "state/Variables.h"

#include <QFile>

TWindowlessStartUp StartUpWithoutWindows(const QString& resultsFile, bool forSeries) {
    TWindowlessStartUp outcome;
    LoadDirect3DLibrary();
    TestDisplayModes();

    TMergeReport report;
    LoadResults(QFile::encodeName(resultsFile).toStdString(), &report);
    // For a series, a missing file is normal and gets no message.
    if (!(forSeries && report.Outcome == TMergeOutcome::Missing))
        outcome.Messages = DescribeMergeReport(resultsFile, report);
    // A file ignored because it is not a file, or because reading it failed, is never started
    // afresh.
    const bool startedAfresh = report.Outcome == TMergeOutcome::Missing ||
                               (report.Outcome == TMergeOutcome::Ignored &&
                                report.IgnoredBecause != TIgnoredBecause::NotAFile &&
                                report.IgnoredBecause != TIgnoredBecause::ReadFailed);
    outcome.Loaded = report.Outcome == TMergeOutcome::Merged ||
                     report.Outcome == TMergeOutcome::Stopped || (forSeries && startedAfresh);
    if (!outcome.Loaded)
        return outcome;

    IdentifyAndRegisterComputer();
    return outcome;
}
