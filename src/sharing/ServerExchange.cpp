/*
 * Makes one HTTP request and waits for it on the calling thread. ExchangeWithServer runs the reply
 * in a local QEventLoop and watches its size; through an optional TTransferControl it also watches
 * the user's cancel flag and reports progress. It then folds the reply's state into a
 * TServerAnswer. ServerAddress and IsServerAddress shape and check the addresses it is given, and
 * RefusalReason turns an answer into the one line a front end shows.
 */
#include "sharing/ServerExchange.h"

#include "state/Publishing.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

namespace {

// A server that answers nothing for this long is given up.
constexpr int TransferTimeoutMs = 120000;

// The largest body taken, as the server answers at most 10,000 computers.
constexpr qint64 MaxAnswerBytes = 512LL * 1024 * 1024;

// How often a transfer looks whether the user stopped it.
constexpr int CancelPollMs = 50;

} // namespace

QString ServerAddress(const QString& base, const QString& pathAndQuery) {
    QString address = base.trimmed();
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address + pathAndQuery;
}

bool IsServerAddress(const QString& base) {
    const QUrl url(base.trimmed(), QUrl::StrictMode);
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") &&
           !url.host().isEmpty();
}

QString RefusalReason(const TServerAnswer& answer) {
    if (!answer.Reached)
        return answer.Error;
    const QString error =
        QJsonDocument::fromJson(answer.Body).object().value(QStringLiteral("error")).toString();
    // A reached answer with body {"error":"busy"} and status 503 reads "busy (HTTP status 503)";
    // without an error field, "HTTP status 503".
    return error.isEmpty() ? QStringLiteral("HTTP status %1").arg(answer.Status)
                           : QStringLiteral("%1 (HTTP status %2)").arg(error).arg(answer.Status);
}

TServerAnswer ExchangeWithServer(const QString& address, const QByteArray* upload,
                                 const QByteArray& publisherKey, TTransferControl* control) {
    TServerAnswer answer;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) {
        answer.Error = QStringLiteral("\"%1\" is no http:// or https:// address").arg(address);
        return answer;
    }
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setTransferTimeout(TransferTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    if (!publisherKey.isEmpty())
        request.setRawHeader("Authorization", PublisherKeyScheme + publisherKey);
    QNetworkReply* reply =
        upload != nullptr ? network.post(request, *upload) : network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    bool cutOff = false;
    // The reply is aborted once more than MaxAnswerBytes have come; cutOff tells that abort apart
    // from the user's cancel.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, control, &cutOff](qint64 received, qint64 total) {
                         if (received > MaxAnswerBytes) {
                             cutOff = true;
                             reply->abort();
                         } else if (control != nullptr && control->Progress) {
                             control->Progress(received, total);
                         }
                     });
    QTimer cancelPoll;
    if (control != nullptr) {
        if (control->Progress)
            QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                             [control](qint64 sent, qint64 total) {
                                 // Upload progress with no known size is not passed on.
                                 if (total > 0)
                                     control->Progress(sent, total);
                             });
        // The flag is set from another thread, so this thread polls it every CancelPollMs.
        QObject::connect(&cancelPoll, &QTimer::timeout, reply, [reply, control] {
            if (control->Cancel.load())
                reply->abort();
        });
        cancelPoll.start(CancelPollMs);
    }
    // A reply that finished before finished was connected would never emit it, and exec would not
    // return.
    if (!reply->isFinished())
        loop.exec();
    cancelPoll.stop();
    // Read once the loop ends, so a cancel asked just as the reply finished still counts, and the
    // answer is then unreached.
    answer.Cancelled = control != nullptr && control->Cancel.load();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A body stopped halfway is no answer, whatever its status line said.
    const bool whole = reply->error() == QNetworkReply::NoError ||
                       reply->error() > QNetworkReply::UnknownNetworkError;
    // Qt numbers connection failures, among them the OperationCanceledError of abort, up to
    // UnknownNetworkError. The codes above it, such as those for HTTP error statuses, come with a
    // body that arrived whole, so the answer still counts as reached.
    answer.Reached = status.isValid() && whole && !cutOff && !answer.Cancelled;
    // Includes the cutOff case: a status line came, but the body was not kept as an answer.
    answer.CutShort = status.isValid() && !answer.Reached && !answer.Cancelled;
    answer.Status = status.toInt();
    answer.Body = reply->readAll();
    if (!answer.Reached)
        answer.Error =
            cutOff ? QStringLiteral("the answer is larger than any results file")
            : answer.CutShort
                ? QStringLiteral("the answer was cut short: %1").arg(reply->errorString())
                : reply->errorString();
    reply->deleteLater();
    return answer;
}
