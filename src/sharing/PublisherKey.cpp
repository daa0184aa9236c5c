/*
 * Keeps the user's publisher key in one file and hands it out. ReadOrMakePublisherKey reads the
 * file through ReadKey. Only when no file exists does it have MakeKey write a fresh random key
 * beside the name, link it into place, and then read the file again. ReadKey refuses a link, a
 * file of another owner and a file others may read, so a key is taken only from a private regular
 * file. Linking fails rather than replaces when the name already exists, so two copies racing on
 * the first run both end with whichever key was linked first.
 */
#include "sharing/PublisherKey.h"

#include "state/Publishing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

bool IsKey(const QByteArray& text) {
    if (text.size() != 2 * PublisherKeyBytes)
        return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The key in an existing file; errno ENOENT in *missing when there is no file.
TPublisherKey ReadKey(const QString& keyFile, bool* missing) {
    *missing = false;
    // O_NOFOLLOW makes a symbolic link at the key's name fail to open rather than be followed;
    // that error is not ENOENT, so no new key is made over it.
    const int fd = ::open(Native(keyFile).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return {{}, QStringLiteral("%1 cannot be read: %2").arg(keyFile, SystemError(errno))};
    }
    struct stat status {};
    TPublisherKey key;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        key.Error = QStringLiteral("%1 is not a file of this user; move it away, and a new key "
                                   "is made")
                        .arg(keyFile);
    } else if ((status.st_mode & 077) != 0) {
        key.Error = QStringLiteral("%1 may be read by others, and whoever reads it may publish "
                                   "as you; make it yours alone with chmod 600 %1")
                        .arg(keyFile);
    } else {
        // One read takes at most twice the key's digits, so the newline MakeKey writes still fits;
        // what it got is trimmed before IsKey asks for exactly 2 * PublisherKeyBytes hexadecimal
        // digits.
        char bytes[4 * PublisherKeyBytes];
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        const QByteArray text =
            QByteArray(bytes, got > 0 ? static_cast<qsizetype>(got) : 0).trimmed();
        // Kept in lower case, so a key typed by hand in upper case gives the same text as one
        // MakeKey writes.
        if (IsKey(text))
            key.Hex = text.toLower();
        else
            key.Error = QStringLiteral("%1 holds no publisher key (%2 hexadecimal digits)")
                            .arg(keyFile)
                            .arg(2 * PublisherKeyBytes);
    }
    ::close(fd);
    return key;
}

// Writes a new key beside keyFile and links it to that name, which fails when another copy
// was first; the temporary file goes either way. An error text, or empty.
QString MakeKey(const QString& keyFile) {
    const QString folder = QFileInfo(keyFile).absolutePath();
    // The folders above are made with the default mode, the program's own folder with 0700; a
    // folder that already exists is taken with whatever mode it has.
    if (!QDir().mkpath(QFileInfo(folder).absolutePath()) ||
        (::mkdir(Native(folder).constData(), 0700) != 0 && errno != EEXIST))
        return QStringLiteral("the folder %1 cannot be made: %2").arg(folder, SystemError(errno));
    QByteArray key(PublisherKeyBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key.data()),
                                          PublisherKeyBytes / sizeof(quint32));
    const QByteArray line = key.toHex() + '\n';

    QByteArray temporary = Native(folder + QStringLiteral("/.publisher-key.XXXXXX"));
    const int fd = mkstemp(temporary.data()); // mode 0600
    if (fd < 0)
        return QStringLiteral("a key cannot be written in %1: %2").arg(folder, SystemError(errno));
    const bool written =
        ::write(fd, line.constData(), static_cast<std::size_t>(line.size())) == line.size() &&
        fsync(fd) == 0;
    // Taken before close, which may set errno again.
    const int writeError = errno;
    ::close(fd);
    QString error;
    // Only a key written whole is linked. Unlike rename, link never replaces an existing name:
    // EEXIST means another copy put its key there first, so that key stays and this one is
    // dropped.
    if (!written)
        error = QStringLiteral("a key cannot be written in %1: %2")
                    .arg(folder, SystemError(writeError));
    else if (::link(temporary.constData(), Native(keyFile).constData()) != 0 && errno != EEXIST)
        error = QStringLiteral("%1 cannot be made: %2").arg(keyFile, SystemError(errno));
    ::unlink(temporary.constData());
    return error;
}

} // namespace

QString PublisherKeyFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Стендограф/publisher-key");
}

TPublisherKey ReadOrMakePublisherKey(const QString& keyFile) {
    bool missing = false;
    // Only a file that does not exist at all leads to a new key; any other failure of ReadKey is
    // returned as it is.
    TPublisherKey key = ReadKey(keyFile, &missing);
    if (!missing)
        return key;
    if (const QString error = MakeKey(keyFile); !error.isEmpty())
        return {{}, error};
    // This copy's key, or the one another copy linked there a moment before.
    return ReadKey(keyFile, &missing);
}
