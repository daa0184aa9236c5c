// Publishing: what goes to a results server, and its answer read into a value. The command
// line prints the answer; the results window tells it in Russian.
#pragma once

#include "state/ResultsFile.h"
#include "state/Variables.h"

#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

// Computers with their device lines and results, as the store holds them.
struct TResultsSet {
    std::vector<TComputerRecord> Computers;
    std::vector<std::vector<TStringSlot>> Devices;
    std::vector<std::vector<TResultRecord>> Results;
};

// The results file that sends set, with the owner fields emptied unless withOwner; nothing
// when it would not fit a results file.
std::optional<QByteArray> PublishedFile(TResultsSet set, bool withOwner);

// What a publish of the bytes of a results file sends: the computers the program's reader takes
// of it (what it leaves out is in *report), through PublishedFile. A file of which the reader
// takes nothing goes as it is, so that the server says why it takes nothing, as the reader
// would.
std::optional<QByteArray> PublishedFile(const QByteArray& file, bool withOwner,
                                        TMergeReport* report);

// The server's answer to an upload that it took.
struct TPublishAnswer {
    bool Read = false; // the body was the server's JSON answer
    std::int64_t Upload = 0;
    int ComputersAdded = 0;
    int ComputersKnown = 0;
    int ComputersNotYours = 0; // first published with another publisher key: left as they were
    int ResultsAdded = 0;
    int ResultsReplaced = 0;
    int ResultsNotLater = 0;
    QStringList LeftOut; // the server's lines on what it did not take, and why
    QStringList HeldForReview;
    // The server's ids of the file's computers in the file's order (0 for one it did not take);
    // empty from a server that does not name them.
    std::vector<std::int64_t> ComputerIds;
};
TPublishAnswer ReadPublishAnswer(const QByteArray& body);

// The address of a computer's page on the server at base.
QString ComputerPageAddress(const QString& base, std::int64_t id);
