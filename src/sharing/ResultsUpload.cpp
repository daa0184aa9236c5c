/*
 * Prepares what a publish sends and reads what the server answers. A results file to publish is
 * first read back through MergeResultsFile, so only what the program's judge takes is sent. It is
 * then encoded again by EncodeResultsFile with fresh random string tails and, unless withOwner,
 * empty owner fields. The server's JSON answer is read field by field into TPublishAnswer.
 */
#include "sharing/ResultsUpload.h"

#include "sharing/ServerExchange.h"
#include "state/ResultPlausibility.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <random>

namespace {

QStringList Lines(const QJsonValue& value) {
    QStringList lines;
    // A value that is no array gives no lines, and an element that is no string gives an empty
    // line.
    for (const QJsonValue& line : value.toArray())
        lines.append(line.toString());
    return lines;
}

} // namespace

std::optional<QByteArray> PublishedFile(TResultsSet set, bool withOwner) {
    if (!withOwner)
        for (TComputerRecord& computer : set.Computers)
            computer.Owner = TStringSlot{}; // the empty text
    // One generator per thread, seeded once; each file draws a new tail seed, so two encodings of
    // the same set differ in their tail bytes.
    static thread_local std::mt19937 tails{std::random_device{}()};
    const auto encoded = EncodeResultsFile(set.Computers, set.Devices, set.Results, tails());
    if (!encoded)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(encoded->data()),
                      static_cast<qsizetype>(encoded->size()));
}

std::optional<QByteArray> PublishedFile(const QByteArray& file, bool withOwner,
                                        TMergeReport* report) {
    TResultsSet set;
    MergeResultsFile({reinterpret_cast<const std::uint8_t*>(file.constData()),
                      static_cast<std::size_t>(file.size())},
                     LatestPlausibleTimestamp(), set.Computers, set.Devices, set.Results, report);
    // Returned unchanged, even when it is no results file at all.
    if (set.Computers.empty())
        return file;
    return PublishedFile(std::move(set), withOwner);
}

TPublishAnswer ReadPublishAnswer(const QByteArray& body) {
    TPublishAnswer answer;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject object = document.object();
    // A body that is no JSON object, or that lacks "upload", is not the server's answer; the
    // counts below then stay 0, as they do for any field an answer leaves out.
    answer.Read = document.isObject() && object.contains(QStringLiteral("upload"));
    answer.Upload = object.value(QStringLiteral("upload")).toInteger();
    answer.ComputersAdded = object.value(QStringLiteral("computers_added")).toInt();
    answer.ComputersKnown = object.value(QStringLiteral("computers_known")).toInt();
    answer.ComputersNotYours = object.value(QStringLiteral("computers_not_yours")).toInt();
    answer.ResultsAdded = object.value(QStringLiteral("results_added")).toInt();
    answer.ResultsReplaced = object.value(QStringLiteral("results_replaced")).toInt();
    answer.ResultsNotLater = object.value(QStringLiteral("results_not_later")).toInt();
    answer.LeftOut = Lines(object.value(QStringLiteral("left_out")));
    answer.HeldForReview = Lines(object.value(QStringLiteral("held_for_review")));
    for (const QJsonValue& id : object.value(QStringLiteral("computer_ids")).toArray())
        answer.ComputerIds.push_back(id.toInteger());
    return answer;
}

QString ComputerPageAddress(const QString& base, std::int64_t id) {
    return ServerAddress(base, QStringLiteral("/computers/%1").arg(id));
}
