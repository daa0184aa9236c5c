// Fetching: the ranking's results file of a server, checked with the program's reader and rule
// before anything of it is kept.
#pragma once

#include "sharing/ResultsUpload.h"

#include <QByteArray>
#include <QString>

// The kinds of acceleration the server ranks by.
enum class TFetchKind { Any, Hw, Sw, Emulation };

// The largest number of computers a server sends in one results file.
inline constexpr int MaxFetchedComputers = 10000;

// The address of the results file of the ranking's first top computers of that kind.
QString FetchAddress(const QString& base, TFetchKind kind, int top);

// A results file as the server sent it, read by the program's reader.
struct TFetchedFile {
    TMergeReport Report;
    TResultsSet Believed; // the records the reader took
    // The reader reached every record the file states (records may still have been left out).
    bool Whole() const { return Report.ReadWhole(); }
    bool LeftSomeOut() const { return Report.ComputersLeftOut > 0 || Report.ResultsLeftOut > 0; }
};
TFetchedFile ReadFetchedFile(const QByteArray& body);
