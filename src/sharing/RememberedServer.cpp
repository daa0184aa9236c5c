/*
 * Reads and writes one address, kept as the first line of a small text file; writing replaces the
 * whole file at once through QSaveFile.
 */
#include "sharing/RememberedServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// An address is one line; a longer file is none of ours.
constexpr qint64 MaxAddressBytes = 4096;

} // namespace

QString RememberedServerFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Стендограф/server-address");
}

QString RememberedServerAddress(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    // Anything past the first line, or past the first MaxAddressBytes, is ignored; a file that
    // cannot be opened gives the empty address.
    return QString::fromUtf8(in.read(MaxAddressBytes)).section(QLatin1Char('\n'), 0, 0).trimmed();
}

QString RememberServerAddress(const QString& file, const QString& address) {
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("the folder %1 cannot be made").arg(folder);
    // QSaveFile writes a temporary file and puts it over file on commit, so a failed write leaves
    // the old address in place.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(address.trimmed().toUtf8() + '\n') < 0 ||
        !out.commit())
        return QStringLiteral("%1 cannot be written: %2").arg(file, out.errorString());
    return {};
}
