/*
 * Builds the address of a server's results file for one kind of acceleration, and reads a fetched
 * body with the program's own merge into sets that start empty.
 */
#include "sharing/ResultsDownload.h"

#include "sharing/ServerExchange.h"
#include "state/ResultPlausibility.h"

namespace {

QString KindName(TFetchKind kind) {
    switch (kind) {
    case TFetchKind::Hw:
        return QStringLiteral("hw");
    case TFetchKind::Sw:
        return QStringLiteral("sw");
    case TFetchKind::Emulation:
        return QStringLiteral("emulation");
    case TFetchKind::Any:
        break;
    }
    // Any, and any value outside the named kinds, is asked for as "any".
    return QStringLiteral("any");
}

} // namespace

QString FetchAddress(const QString& base, TFetchKind kind, int top) {
    return ServerAddress(
        base, QStringLiteral("/Results.bin?accel=%1&top=%2").arg(KindName(kind)).arg(top));
}

TFetchedFile ReadFetchedFile(const QByteArray& body) {
    TFetchedFile fetched;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.constData());
    MergeResultsFile({bytes, static_cast<std::size_t>(body.size())}, LatestPlausibleTimestamp(),
                     fetched.Believed.Computers, fetched.Believed.Devices, fetched.Believed.Results,
                     &fetched.Report);
    return fetched;
}
