#pragma once

#include <QString>

namespace mavunt::core {

// Recordings, pictures and the database hold what a user said and wrote: other accounts on the
// machine must not read them, whatever umask the program was started with.

// Creates dir and every missing folder above it owner-only (0700), and narrows dir itself to
// 0700 when it already existed. False when it cannot be created or is not a folder.
bool ensurePrivateDir(const QString& dir);

// Narrows an existing file to owner read and write (0600). False when the file is missing or
// its mode cannot be changed.
bool makeOwnerOnly(const QString& file);

} // namespace mavunt::core
