/*
 * Turns what the results database returns into the API's JSON bytes, and writes the English
 * sentences that describe entries held for review and computers an upload left out. The ranking
 * page is written as text straight into a byte array. The computer view, the upload answer and
 * errors are built as QJsonObject values and serialized by Compact. Every float reaches JSON
 * through Real or JsonNumber, so a NaN or an infinity comes out as null and the output stays valid
 * JSON. Rows are written by ExportJsonRow and AppendExportJsonRow, the same helpers the command
 * line's --export uses.
 */
#include "server/ServerJson.h"

#include "chart/ChartModel.h"
#include "server/OutlierRule.h"
#include "state/RecordColumns.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <charconv>
#include <cmath>

namespace {

// Indexed by chart kind 0..2. AccelerationFilterName adds the filter 0, "any", in front of these
// names, so filter n names KindNames[n - 1].
const char* const KindNames[ChartKindCount] = {"hw", "sw", "emulation"};

// JSON has no NaN or infinity, so those values become null. A finite float widens to double
// without loss.
QJsonValue Real(float value) {
    return std::isfinite(value) ? QJsonValue(static_cast<double>(value)) : QJsonValue::Null;
}

// The shortest JSON number that reads back as value; null for a NaN or an infinity.
QByteArray JsonNumber(float value) {
    if (!std::isfinite(value))
        return "null";
    // 64 bytes is more than any double needs in std::to_chars' shortest form, so the call cannot
    // run out of room here.
    char buffer[64];
    // Without a format argument, to_chars writes the shortest text that parses back to the same
    // double; ptr marks the end of what it wrote.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value)).ptr;
    return QByteArray(buffer, end - buffer);
}

// One line with no indentation or line breaks, as every answer except the ranking is sent.
QByteArray Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The one-computer view: per table the reference and the value of each of the ten modes.
QJsonArray SectionsJson(const TStoredComputer& computer) {
    QJsonArray sections;
    for (const TChartSection& section :
         ComputerChartSections(computer.Computer, computer.Results)) {
        QJsonArray modes;
        // k runs over sizes in the outer position and depths in the inner one: k = 5 gives size 2
        // and depth 1.
        for (int k = 0; k < ModeSizeCount * ModeDepthCount; ++k) {
            const int size = k / 2, depth = k % 2;
            QJsonObject mode{{"width", ModeSizes[size].Width},
                             {"height", ModeSizes[size].Height},
                             {"depth", ModeDepths[depth]}};
            // A negative index means the mode has no result of this kind. It gives a null rate and
            // tested false, so a client can tell an untested mode from a tested one whose rate is
            // not finite (tested true, rate null).
            const std::int32_t r = FindKindResult(computer.Results, size, depth, section.Kind);
            mode.insert("triangles_per_ms",
                        r >= 0 ? Real(computer.Results[static_cast<std::size_t>(r)].TrianglesPerMs)
                               : QJsonValue::Null);
            mode.insert("tested", r >= 0);
            modes.append(mode);
        }
        sections.append(QJsonObject{
            {"acceleration", KindNames[section.Kind]},
            {"heading", QString::fromUtf8(ChartKinds[section.Kind].Heading)},
            {"reference", section.HasReference ? Real(section.Reference) : QJsonValue::Null},
            {"modes", modes}});
    }
    return sections;
}

} // namespace

// Expects 0..3. For example, 2 reads KindNames[1], "sw". A value outside that range indexes past
// the array.
const char* AccelerationFilterName(std::int32_t acceleration) {
    return acceleration == 0 ? "any" : KindNames[acceleration - 1];
}

QByteArray RankingJson(const TRankingPage& page, std::int32_t acceleration, std::int64_t offset,
                       std::int64_t limit) {
    // Written as text row by row: building the document first took most of a page's time.
    static const std::vector<TStringSlot> noDevices;
    QByteArray out;
    // Room for the header plus an estimate per row, so that most pages are written without
    // reallocating. A larger page still works, because QByteArray grows as needed.
    out.reserve(1024 + static_cast<qsizetype>(page.Rows.size()) * 2048);
    out += "{\"accel\":\"";
    out += AccelerationFilterName(acceleration);
    out += "\",\"offset\":" + QByteArray::number(offset);
    out += ",\"limit\":" + QByteArray::number(limit);
    out += ",\"total\":" + QByteArray::number(page.Total);
    // The page's Max goes through JsonNumber, so a non-finite maximum is written as null.
    out += ",\"max\":" + JsonNumber(page.Max);
    out += ",\"entries\":[";
    QByteArray more;
    for (std::size_t i = 0; i < page.Rows.size(); ++i) {
        const TRankingRow& row = page.Rows[i];
        // The devices are not read for the ranking; the computer's view has them.
        more = "\"rank\":" + QByteArray::number(offset + static_cast<std::int64_t>(i) + 1) +
               ",\"heading\":";
        AppendJsonString(more, QString::fromUtf8(ChartKinds[row.Kind].Heading));
        // A comma goes before every entry but the first, so the array never has a trailing comma.
        if (i > 0)
            out += ',';
        // Each row gets the shared empty device list, the row's own result, and the rank and
        // heading members already written as JSON text.
        AppendExportJsonRow(
            out, static_cast<std::size_t>(row.ComputerId), row.Computer, noDevices, &row.Result,
            "devices", std::string_view(more.constData(), static_cast<std::size_t>(more.size())));
    }
    out += "]}";
    return out;
}

// Builds the computer's row with no result, keeps only its non-null fields, then adds one full
// export row per stored result, and the per-kind sections of the chart view.
QByteArray ComputerJson(const TStoredComputer& computer) {
    const auto id = static_cast<std::size_t>(computer.Id);
    QJsonObject object = ExportJsonRow(id, computer.Computer, computer.Devices, nullptr);
    // The computer's own fields; its results follow as rows of their own.
    const QStringList names = object.keys();
    for (const QString& name : names)
        if (object.value(name).isNull())
            object.remove(name);
    QJsonArray results;
    for (const TResultRecord& result : computer.Results)
        results.append(ExportJsonRow(id, computer.Computer, computer.Devices, &result));
    object.insert("results", results);
    object.insert("sections", SectionsJson(computer));
    return Compact(object);
}

// One sentence per entry: the computer and its value, then a reason chosen by HoldReason from the
// value, the median of its peers and their count.
QString HeldEntryText(const THeldEntry& entry) {
    const QString which = QStringLiteral("/computers/%1 (%2), %3: %4 triangles per ms")
                              .arg(entry.ComputerId)
                              .arg(QString::fromStdString(entry.Processor))
                              .arg(QLatin1String(KindNames[entry.Kind]))
                              .arg(entry.Value);
    const QString adapter = QString::fromStdString(entry.Adapter);
    QString why;
    switch (HoldReason(entry.Value, entry.Median, entry.Peers)) {
    case TOutlierVerdict::HoldFarBelow:
        why = QStringLiteral("is less than a %1th of the median %2 of %3 other publishers' "
                             "computers with the adapter \"%4\"")
                  .arg(OutlierFactor)
                  .arg(entry.Median)
                  .arg(entry.Peers)
                  .arg(adapter);
        break;
    case TOutlierVerdict::HoldUnjudged:
        why = QStringLiteral("would enter the top %1 while only %2 other publishers have "
                             "computers with the adapter \"%3\" to compare it with")
                  .arg(OutlierTopEntries)
                  .arg(entry.Peers)
                  .arg(adapter);
        break;
    // Every verdict other than the two above is reported as being too far above the median.
    default:
        why = QStringLiteral("is more than %1 times the median %2 of %3 other publishers' "
                             "computers with the adapter \"%4\"")
                  .arg(OutlierFactor)
                  .arg(entry.Median)
                  .arg(entry.Peers)
                  .arg(adapter);
    }
    // Every held entry's text ends the same way, whichever reason was chosen.
    return which + QStringLiteral(" ") + why +
           QStringLiteral("; kept, and ranked once it has "
                          "been reviewed");
}

QString UploadName(std::int64_t uploadId) {
    return QStringLiteral("upload %1").arg(uploadId);
}

// withKey changes only the wording of AnotherKey, depending on whether the upload itself carried a
// key. The other reasons read the same either way.
QString LeftOutText(const QString& upload, const TComputerLeftOut& computer, bool withKey) {
    QString why;
    switch (computer.Why) {
    case TComputerLeftOut::Reason::AnotherKey:
        why = withKey ? QStringLiteral("was first published with another publisher key; only "
                                       "that key changes it")
                      : QStringLiteral("was first published with a publisher key; only an "
                                       "upload with that key changes it");
        break;
    case TComputerLeftOut::Reason::PublishedWithoutKey:
        why = QStringLiteral("was published before without a publisher key, and such a computer "
                             "stays as it was first published");
        break;
    case TComputerLeftOut::Reason::NoRankedResult:
        why = QStringLiteral("is new and has no result that could be ranked; it was not stored");
        break;
    case TComputerLeftOut::Reason::TooManyDevices:
        why = QStringLiteral("is new and lists more than %1 devices, more than a computer has; "
                             "it was not stored")
                  .arg(MostDeviceLines);
        break;
    }
    // Only these two reasons concern a computer that was already stored. The sentence then gains
    // "; nothing of it was changed"; the texts of the other two already say that nothing was
    // stored.
    const bool stored = computer.Why == TComputerLeftOut::Reason::AnotherKey ||
                        computer.Why == TComputerLeftOut::Reason::PublishedWithoutKey;
    return QStringLiteral("%1: computer %2 of those read (%3) %4%5")
        .arg(upload)
        .arg(computer.Computer)
        .arg(QString::fromStdString(computer.Processor))
        .arg(why)
        .arg(stored ? QStringLiteral("; nothing of it was changed") : QString());
}

// left_out lists the merge report's lines first, then the computers kept from this publisher, then
// those that were not stored. The merge has already sorted each of the last two groups by position
// in the file.
QByteArray UploadJson(const TUploadOutcome& outcome) {
    QJsonArray leftOut;
    const QString name = UploadName(outcome.UploadId);
    for (const QString& line : DescribeMergeReport(name, outcome.Report))
        leftOut.append(line);
    for (const TComputerLeftOut& computer : outcome.NotYours)
        leftOut.append(LeftOutText(name, computer, outcome.WithKey));
    for (const TComputerLeftOut& computer : outcome.NotStored)
        leftOut.append(LeftOutText(name, computer, outcome.WithKey));
    QJsonArray held;
    for (const THeldEntry& entry : outcome.Held)
        held.append(HeldEntryText(entry));
    QJsonArray ids;
    // The merge fills one id per computer read, in file order, and leaves 0 where a computer was
    // not stored. The cast picks QJsonValue's 64-bit integer constructor.
    for (const std::int64_t id : outcome.ComputerIds)
        ids.append(static_cast<qint64>(id));
    return Compact({{"upload", static_cast<qint64>(outcome.UploadId)},
                    {"blocks_declared", outcome.Report.BlocksDeclared},
                    {"blocks_read", outcome.Report.BlocksMerged},
                    {"computers_added", outcome.ComputersAdded},
                    {"computers_known", outcome.ComputersKnown},
                    {"computers_not_yours", static_cast<qint64>(outcome.NotYours.size())},
                    {"results_added", outcome.ResultsAdded},
                    {"results_replaced", outcome.ResultsReplaced},
                    {"results_not_later", outcome.ResultsNotLater},
                    {"left_out", leftOut},
                    {"held_for_review", held},
                    {"computer_ids", ids}});
}

// The answer for any error: a single "error" member holding the message.
QByteArray ErrorJson(const QString& message) {
    return Compact({{"error", message}});
}
