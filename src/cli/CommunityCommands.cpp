#include "cli/CommunityCommands.h"

#include "cli/Messages.h"
#include "cli/StandardOutput.h"
#include "platform/FileReplacement.h"
#include "sharing/PublisherKey.h"
#include "sharing/ResultsDownload.h"
#include "sharing/ResultsUpload.h"
#include "sharing/ServerExchange.h"
#include "state/RecordColumns.h"

#include <QFile>
#include <QFileInfo>

namespace {

TFetchKind FetchKindOf(const std::optional<TAcceleration>& kind) {
    switch (kind.value_or(TAcceleration::Any)) {
    case TAcceleration::Hw:
        return TFetchKind::Hw;
    case TAcceleration::Sw:
        return TFetchKind::Sw;
    case TAcceleration::Emulation:
        return TFetchKind::Emulation;
    default:
        return TFetchKind::Any;
    }
}

} // namespace

int RunPublishCommand(const TCommandLineOptions& options) {
    QFile file(options.ResultsFile);
    if (!file.open(QIODevice::ReadOnly)) {
        Say(QStringLiteral("%1: cannot be read: %2").arg(options.ResultsFile, file.errorString()));
        return 2;
    }
    const TPublisherKey key = ReadOrMakePublisherKey(PublisherKeyFile());
    if (key.Hex.isEmpty()) {
        Say(QStringLiteral("no publisher key: %1").arg(key.Error));
        return 2;
    }
    // What the reader leaves out is said before the upload, as the server will not see it.
    TMergeReport read;
    const auto bytes = PublishedFile(file.readAll(), options.PublishOwner, &read);
    if (read.BlocksMerged > 0)
        for (const QString& line :
             DescribeMergeReport(QFileInfo(options.ResultsFile).fileName(), read))
            Say(line);
    if (!bytes) {
        Say(QStringLiteral("%1: too large to be sent").arg(options.ResultsFile));
        return 2;
    }
    const QString address = ServerAddress(options.ServerUrl, QStringLiteral("/api/results"));
    const TServerAnswer answer = ExchangeWithServer(address, &*bytes, key.Hex);
    if (!answer.Reached) {
        Say(QStringLiteral("%1 could not be reached: %2").arg(address, answer.Error));
        return 1;
    }
    WriteStandardOutput(answer.Body + '\n');
    if (answer.Status != 200) {
        Say(QStringLiteral("the server did not take %1: %2")
                .arg(options.ResultsFile, RefusalReason(answer)));
        return 1;
    }
    // What the server took but could not change, or keeps aside, is said apart from the answer.
    const TPublishAnswer taken = ReadPublishAnswer(answer.Body);
    if (const int notYours = taken.ComputersNotYours; notYours > 0)
        Say(QStringLiteral("%1 of %2 first published with another publisher key: the server "
                           "left them as they were")
                .arg(notYours == 1 ? QStringLiteral("1 computer")
                                   : QStringLiteral("%1 computers").arg(notYours),
                     options.ResultsFile));
    if (const qsizetype held = taken.HeldForReview.size(); held > 0)
        Say(QStringLiteral("%1 far above what the same adapter scores elsewhere: kept, and "
                           "ranked once reviewed")
                .arg(held == 1 ? QStringLiteral("1 result is")
                               : QStringLiteral("%1 results are").arg(held)));
    return 0;
}

int RunFetchCommand(const TCommandLineOptions& options) {
    const QString address =
        FetchAddress(options.ServerUrl, FetchKindOf(options.Acceleration), options.FetchTop);
    const TServerAnswer answer = ExchangeWithServer(address, nullptr);
    if (!answer.Reached || answer.Status != 200) {
        Say(QStringLiteral("%1: %2").arg(address, RefusalReason(answer)));
        return 1;
    }
    // Only a results file whose every block the program's reader reached is kept, and only with
    // the records it believes: a record it leaves out never reaches Community.bin, so that the
    // next start offers a file it takes whole. Refusing all for one record the reader does not
    // believe (a server whose clock runs ahead of this one's, say) would throw away the rest.
    const TFetchedFile fetched = ReadFetchedFile(answer.Body);
    const TResultsSet& believed = fetched.Believed;
    if (!fetched.Whole()) {
        Say(QStringLiteral("%1 sent no whole results file; Community.bin is left as it was")
                .arg(address));
        return 1;
    }
    QByteArray kept = answer.Body;
    if (fetched.LeftSomeOut()) {
        for (const QString& line :
             DescribeMergeReport(QStringLiteral("the server's file"), fetched.Report))
            Say(line);
        const auto encoded =
            EncodeResultsFile(believed.Computers, believed.Devices, believed.Results,
                              static_cast<std::uint32_t>(answer.Body.size()));
        if (!encoded) {
            Say(QStringLiteral("Community.bin is left as it was: what the server sent does not "
                               "fit a results file"));
            return 1;
        }
        kept = QByteArray(reinterpret_cast<const char*>(encoded->data()),
                          static_cast<qsizetype>(encoded->size()));
    }
    // Written beside the old one, every write checked and synced, then put in its place.
    const QString name = QStringLiteral("Community.bin");
    FileReplacement file;
    if (!file.Begin(QFile::encodeName(name).toStdString()) ||
        !file.Write(kept.constData(), static_cast<std::size_t>(kept.size())) || !file.Commit()) {
        Say(FileFailure(file.Error(), name) +
            QStringLiteral("; an earlier Community.bin is left as it was"));
        return 1;
    }
    WriteStandardOutput(QStringLiteral("Community.bin: %1 computers from %2\n")
                            .arg(believed.Computers.size())
                            .arg(options.ServerUrl)
                            .toUtf8());
    return 0;
}
