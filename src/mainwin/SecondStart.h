// What a start of the window says when the single-copy rule meets a running copy or cannot be
// set up.
#pragma once

#include "platform/SingleCopy.h"

#include <QString>

// A window started while a copy runs a series from the command line.
QString SeriesRunsText();
// A window whose single-copy rule could not be set up, the reason in the windows' Russian.
QString SingleCopyNotSetUpText(const TSingleCopyFailure& failure);
// The line on standard error of a start while the running copy's window runs a series: no
// window of this copy may cover the series' test screen.
QString WindowInSeriesLine();
// The box of that start, shown once the pass being measured has ended (Russian).
QString WindowInSeriesText();
// The line on standard error of a window started while a series of the command line measures
// a pass: its box waits for the pass to end.
QString SeriesRunsLine();

// Waits while the running copy copy found measures a pass, so that no window of this copy
// covers its test screen; asks it again every quarter of a second.
void WaitWhileOtherCopyMeasures(SingleCopy& copy);
