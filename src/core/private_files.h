#pragma once

#include "core/result.h"

#include <QIODevice>
#include <QString>

class QFile;
class QProcess;
class QSaveFile;

namespace mavunt::core {

// Recordings, pictures, the database, the settings and the logs hold what a user said and wrote:
// other accounts on the machine must not read them, whatever umask the program was started with.
// Every file the program writes in its folders is made through these, so each is 0600 from the
// moment it exists (and one an earlier version left wider is narrowed on its next write).

// Creates dir and every missing folder above it owner-only (0700), and narrows dir itself to
// 0700 when it already existed. False when it cannot be created or is not a folder.
bool ensurePrivateDir(const QString& dir);

// Narrows an existing file to owner read and write (0600). False when the file is missing or
// its mode cannot be changed.
bool makeOwnerOnly(const QString& file);

// Narrows the file to 0600 when it exists with another mode (a database's journal an earlier run
// left). True when it is missing or already so.
bool narrowIfPresent(const QString& file);

// open(2) of path with `flags` (close-on-exec added): a file it creates is 0600, one already
// there with another mode is narrowed to 0600 through the descriptor. The descriptor, which the
// caller closes, or the reason it could not be had.
Result<int> openOwnerOnly(const QString& path, int flags);

// Opens `file` (its name set) in `mode`; when the mode writes, as openOwnerOnly above: created
// 0600 or narrowed to it. Write-only without Append, ReadOnly or ExistingOnly truncates, as
// QFile does; NewOnly fails on a file already there.
Status openOwnerOnly(QFile& file, QIODevice::OpenMode mode);

// Opens a QSaveFile (its name set) for writing: the file it puts in place on commit is 0600,
// whatever the mode of the one it replaces.
Status openOwnerOnly(QSaveFile& file);

// Copies the file `from` to `to`, replacing what `to` held; the copy is 0600 from its first byte
// (QFile::copy gives it the source's mode).
Status copyOwnerOnly(const QString& from, const QString& to);

// Qt keeps its own state (the file dialogs' last folders and history) in its user-scope
// settings, "QtProject.conf", which it would make with the umask's mode in the user's config
// folder. This moves Qt's user-scope settings into `dir` (made owner-only) and makes that file
// 0600 before Qt's first write: Qt saves it whole and keeps the mode of the file it replaces.
// Called once, before anything reads Qt's settings. False when the folder or the file cannot be
// made so.
bool keepQtSettingsPrivate(const QString& dir);

// A child the program starts to write its files (FFmpeg) makes them 0600 and its folders 0700:
// it starts with the umask 077, whatever the program's own. Set before the process starts.
void childMakesOwnerOnlyFiles(QProcess& process);

} // namespace mavunt::core
