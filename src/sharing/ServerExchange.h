// One request to a results server, and what came of it. The program makes none but those the
// user asks for: --publish and --fetch on the command line, and the publish and fetch dialogs
// of the results window, each to the address the user gave.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>

// The answer of a server to one request, or why there was none.
struct TServerAnswer {
    bool Reached = false;   // false: no answer at all; Error says why
    bool Cancelled = false; // the user stopped the transfer
    bool CutShort = false;  // the server began to answer, but the answer did not arrive whole
    int Status = 0;         // the HTTP status
    QByteArray Body;
    QString Error;
};

// What a front end may do to a transfer while it runs on another thread: stop it, and hear of
// its progress (called on the transfer's thread; total is -1 while it is not known).
struct TTransferControl {
    std::atomic<bool> Cancel = false;
    std::function<void(qint64 done, qint64 total)> Progress;
};

// The address of a path of the server at base (with or without a trailing slash).
QString ServerAddress(const QString& base, const QString& pathAndQuery);

// Whether base is an http:// or https:// address with a host, as a request needs it.
bool IsServerAddress(const QString& base);

// The reason a server gives in its JSON answer ({"error": ...}), or the status line.
QString RefusalReason(const TServerAnswer& answer);

// A GET of address, or a POST of *upload to it with the publisher key (its hexadecimal digits)
// when one is given. Blocks the calling thread, which needs no event loop of its own. A body
// larger than a results file of the largest answer is cut off and reported unreached.
TServerAnswer ExchangeWithServer(const QString& address, const QByteArray* upload,
                                 const QByteArray& publisherKey = {},
                                 TTransferControl* control = nullptr);
