// The main window's start-up without the window, for the commands that measure or draw as the
// windows do: the display modes tested, the results file loaded, this computer identified and
// found or added in the store. Nothing is asked: other ".bin" files are not offered.
#pragma once

#include <QString>
#include <QStringList>

struct TWindowlessStartUp {
    bool Loaded = false;  // the results file was read (in part), or may be started afresh
    QStringList Messages; // for standard error: what the reader left out, or why it failed
};

// Loads the runtime library (freed by the caller with FreeDirect3DLibrary). For a series
// (forSeries), as in the window, a results file that does not exist yet or that the reader
// cannot take whole (too short, cut short, of another version) is no failure: the series goes
// on and its save keeps such a file aside. Otherwise only a file read (in part) is. The caller
// answers the Retry/Ignore questions (WindowlessFileAnswers).
TWindowlessStartUp StartUpWithoutWindows(const QString& resultsFile, bool forSeries);
