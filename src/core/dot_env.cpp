/*
 * Keeps KEY=VALUE settings in one map and answers lookups from it. Both files go through parse(),
 * but the base file replaces the whole map while the overrides are merged over it key by key. A
 * separate loaded flag lets get() tell "nothing loaded" from "key absent"; value() gives its
 * fallback for both.
 */
#include "core/dot_env.h"

#include "core/app_paths.h"
#include "core/error_code.h"

#include <QFile>

namespace mavunt::core {

Status DotEnv::load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return Status::failure(core::errc::kNotFound,
                               QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    loadFromText(QString::fromUtf8(file.readAll()));
    return {};
}

Status DotEnv::loadDefault() {
    if (Status loaded = load(AppPaths::assetsDir() + QStringLiteral("/release.env")); !loaded)
        return loaded;
    const QString overrides = qEnvironmentVariable(kOverridesVariable);
    if (overrides.isEmpty())
        return {};
    QFile file(overrides);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // The base file is already in the map here. Without this, isLoaded() would stay true after
        // a failed load, and readers would get values the overrides were meant to replace.
        clear();
        return Status::failure(
            core::errc::kNotFound,
            QStringLiteral("cannot read %1 (named by %2): %3")
                .arg(overrides, QLatin1String(kOverridesVariable), file.errorString()));
    }
    // Calls parse() rather than loadFromText(), which would drop the base keys. With A=1 and B=2
    // loaded, an override B=3 leaves A=1 and B=3.
    const QHash<QString, QString> replaced = parse(QString::fromUtf8(file.readAll()));
    for (auto it = replaced.cbegin(); it != replaced.cend(); ++it)
        m_values.insert(it.key(), it.value());
    return {};
}

void DotEnv::loadFromText(const QString& text) {
    m_values = parse(text);
    m_loaded = true;
}

QHash<QString, QString> DotEnv::parse(const QString& text) {
    QHash<QString, QString> values;
    const auto lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Also drops the '\r' of CRLF text handed straight to loadFromText().
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1String("export ")))
            line = line.mid(7).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Splits at the first '=', so "K=a=b" gives the value "a=b". Lines without '=' or with
        // nothing before it are skipped.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        // The size test keeps a lone quote mark from counting as both ends.
        const bool quoted =
            value.size() >= 2 &&
            ((value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) ||
             (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\''))));
        if (quoted) {
            value = value.mid(1, value.size() - 2);
        } else if (const qsizetype hash = value.indexOf(QStringLiteral(" #")); hash >= 0) {
            // A comment needs a blank before its '#': "8080 # dev" becomes "8080", while "a#b"
            // stays whole.
            value = value.left(hash).trimmed();
        }
        // For a repeated key the last line wins.
        values.insert(key, value);
    }
    return values;
}

void DotEnv::clear() {
    m_values.clear();
    m_loaded = false;
}

Result<std::optional<QString>> DotEnv::get(const QString& key) const {
    if (!m_loaded)
        return Error::make(kNotInitialized,
                           QStringLiteral("release.env was read before it was loaded"));
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::optional<QString>{};
    return std::optional<QString>{*it};
}

QString DotEnv::value(const QString& key, const QString& fallback) const {
    return m_values.value(key, fallback);
}

} // namespace mavunt::core
