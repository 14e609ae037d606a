#pragma once

// What the program writes in its data folder is its user's alone: the walk the end-to-end runs
// make over that folder.
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace {

// Every file below `dir` whose mode is not 0600 and every folder's not 0700, with its mode.
inline QStringList notOwnerOnly(const QString& dir) {
    QStringList wider;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue; // gone meanwhile (a journal file of a closed transaction)
        const mode_t mode = info.st_mode & 07777;
        if (mode != (S_ISDIR(info.st_mode) ? 0700u : 0600u))
            wider.append(QStringLiteral("%1 %2").arg(path).arg(mode, 4, 8, QLatin1Char('0')));
    }
    return wider;
}

// Empty when the data folder holds the program's stores and Qt's own settings (the file dialogs'
// state, in the config folder inside it) and everything in it is its user's alone; else what is
// not, a line each.
inline QString dataFolderProblems(const QString& data) {
    QStringList problems;
    for (const char* name :
         {"/mavunt.db", "/cloud_cache.db", "/settings.json", "/config/QtProject.conf"})
        if (!QFile::exists(data + QLatin1String(name)))
            problems.append(QStringLiteral("missing: ") + QLatin1String(name));
    const QStringList wider = notOwnerOnly(data);
    if (!wider.isEmpty())
        problems.append(QStringLiteral("not owner-only:\n") + wider.join(QLatin1Char('\n')));
    return problems.join(QLatin1Char('\n'));
}

} // namespace
