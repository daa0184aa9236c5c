// Publishing the store to a results server and fetching the ranking's computers into it, from
// the results window: what is sent, the work done off the window's thread, and what the user is
// told (Russian). The dialogs call these; nothing here needs a screen.
#pragma once

#include "sharing/ResultsDownload.h"
#include "sharing/ResultsUpload.h"
#include "sharing/ServerExchange.h"

#include <QString>
#include <optional>

// Why the address cannot be used, or empty.
QString ServerAddressProblem(const QString& address);

// What the user asked to publish.
struct TPublishChoice {
    QString Address;
    bool AllComputers = false; // every computer of the store, or this computer alone
    bool WithOwner = false;
};

// The computers a publish sends: this computer (CurrentComputerIndex) with its results, or the
// whole store.
TResultsSet PublishedComputers(bool allComputers);

// What came of a publish.
struct TPublishRun {
    QString Problem; // why nothing was sent (no publisher key, too large); empty when sent
    TServerAnswer Answer;
    TPublishAnswer Taken;
    int ComputersSent = 0;
};

// Sends set to the server of choice with the publisher key of keyFile (made when there is none).
// Runs on any thread; control stops it.
TPublishRun RunPublish(const TPublishChoice& choice, TResultsSet set, const QString& keyFile,
                       TTransferControl* control);

// What the user is told when a publish ends: what the server did, or why it did nothing.
QString PublishOutcomeText(const TPublishChoice& choice, const TPublishRun& run);
// The page of the computer published, when the server named it: this computer's, or the first
// computer's of the file.
std::optional<QString> PublishedComputerPage(const TPublishChoice& choice, const TPublishRun& run);

// What the user asked to fetch.
struct TFetchChoice {
    QString Address;
    TFetchKind Kind = TFetchKind::Any;
    int Top = 100;
};

// Downloads the ranking's results file. Runs on any thread; control stops it.
TServerAnswer RunFetch(const TFetchChoice& choice, TTransferControl* control);

// What came of taking a downloaded file into the store.
struct TFetchMerge {
    bool Taken = false; // merged and saved; otherwise the store and Results.bin are as they were
    QString Problem;    // why it was not taken (a refusal, no whole file)
    TMergeReport Read;  // what the reader took of the download
    int ComputersAdded = 0;
    TSaveOutcome Save;
};

// Takes the server's answer into the store: a results file the reader reached whole is merged
// and saved with Results.bin read again and merged first, as after a series. Anything short of
// a saved file leaves the store as it was, and Results.bin is never replaced but whole.
TFetchMerge TakeFetchedResults(const TFetchChoice& choice, const TServerAnswer& answer);

// What the user is told when a fetch ends.
QString FetchOutcomeText(const TFetchChoice& choice, const TServerAnswer& answer,
                         const TFetchMerge& merge);
