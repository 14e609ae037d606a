#pragma once

#include "core/result.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace mavunt::l10n {

// Texts downloaded for one language: message key -> text with "{name}" placeholders.
struct OtaLanguage {
    QString localeName;
    QHash<QString, QString> texts;

    bool operator==(const OtaLanguage&) const = default;
};

// A set of downloaded texts for one project and app version. Version 0 is the empty bundle.
struct OtaBundle {
    QString projectId;
    QString appVersion;
    int version = 0;
    QList<OtaLanguage> languages;

    bool isEmpty() const { return languages.isEmpty(); }
    bool operator==(const OtaBundle&) const = default;

    // {"projectId", "appVersion", "version", "languages": [{"locale", "texts": {key: text}}]}
    QJsonObject toJson() const;
    // None when the object does not have that shape.
    static std::optional<OtaBundle> fromJson(const QJsonObject& json);
};

// The bundle kept on the device between runs, as one JSON file.
class OtaBundleStore {
public:
    // "l10n/ota_bundle.json" in the app data folder.
    static QString defaultPath();

    explicit OtaBundleStore(QString path = defaultPath());

    const QString& path() const { return m_path; }
    // None when nothing is stored or the file cannot be read as a bundle.
    std::optional<OtaBundle> load() const;
    core::Status save(const OtaBundle& bundle) const;
    void remove() const;

private:
    QString m_path;
};

} // namespace mavunt::l10n
