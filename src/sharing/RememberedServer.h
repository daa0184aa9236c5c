// The results server's address that the windows offer: the last one the user published to or
// fetched from, kept in the file server-address of the user's configuration folder of the
// program. Nothing is kept until the user has used a server.
#pragma once

#include <QString>

// The file the address is kept in.
QString RememberedServerFile();

// The address kept in file; empty when there is none.
QString RememberedServerAddress(const QString& file);

// Keeps address in file, written whole beside it and put in its place. The error text, or empty.
QString RememberServerAddress(const QString& file, const QString& address);
