// Records as the database holds them: bytea columns of the records' own bytes, and SHA-256
// (OpenSSL's) for identities and publisher keys.
#pragma once

#include "server/ConnectionPool.h"

#include <QByteArray>
#include <cstring>
#include <openssl/evp.h>
#include <pqxx/pqxx>
#include <string>

inline pqxx::binarystring Bytes(const void* data, std::size_t size) {
    return pqxx::binarystring(data, size);
}

inline pqxx::binarystring Bytes(const QByteArray& bytes) {
    return Bytes(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The bytes of a bytea field. Each connection of the server asks for them as text in the hex
// form ("\x" and two digits a byte), which is decoded here straight into the caller's memory:
// libpq's PQunescapeBytea (any form, into memory of its own, then copied) cost the server more
// than anything else of a ranking page. Both throw TDatabaseError for a field of another form.
std::size_t ByteaSize(const pqxx::field& field);
// The first size bytes (at most ByteaSize) into out.
void ByteaCopy(const pqxx::field& field, void* out, std::size_t size);

inline QByteArray BytesOf(const pqxx::field& field) {
    QByteArray bytes(static_cast<qsizetype>(ByteaSize(field)), Qt::Uninitialized);
    ByteaCopy(field, bytes.data(), static_cast<std::size_t>(bytes.size()));
    return bytes;
}

template <typename Record> Record RecordFrom(const pqxx::field& field) {
    const std::size_t size = ByteaSize(field);
    if (size != sizeof(Record))
        throw TDatabaseError("a stored record has " + std::to_string(size) + " bytes, not " +
                             std::to_string(sizeof(Record)));
    Record record;
    ByteaCopy(field, &record, sizeof(Record));
    return record;
}

inline QByteArray Sha256(const void* data, std::size_t size) {
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data, size, reinterpret_cast<unsigned char*>(digest.data()), &length,
                   EVP_sha256(), nullptr) != 1 ||
        length != 32)
        throw TDatabaseError("SHA-256 could not be computed");
    return digest;
}
