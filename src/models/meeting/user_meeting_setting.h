#pragma once

#include "core/doc_value.h"
#include "core/result.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace mavunt::db {
struct RUserMeetingSetting;
} // namespace mavunt::db

namespace mavunt::models {

// One user's meeting defaults: spoken languages, the language results are shown in, translation,
// and contextual keywords. Kept in the cloud document "user/{uid}/setting/meeting" and locally.
class JUserMeetingSetting {
public:
    JUserMeetingSetting() = default;
    JUserMeetingSetting(QString userId, QStringList originalLanguages, QString viewLanguage,
                        bool translationEnabled, QStringList translationLanguages,
                        QStringList contextualKeywords)
        : m_userId(std::move(userId)), m_originalLanguages(std::move(originalLanguages)),
          m_viewLanguage(std::move(viewLanguage)), m_translationEnabled(translationEnabled),
          m_translationLanguages(std::move(translationLanguages)),
          m_contextualKeywords(std::move(contextualKeywords)) {}

    // The setting of a user who has none yet, in the language of `localeLanguageCode` (the app's
    // current locale; none before the shell sets one gives "en").
    static JUserMeetingSetting defaultSettings(const QString& userId,
                                               const std::optional<QString>& localeLanguageCode);
    // The language part of a locale code, lower case, deprecated codes replaced ("iw" gives "he");
    // "en" for none or an empty code.
    static QString defaultLanguage(const std::optional<QString>& localeLanguageCode);

    const QString& userId() const { return m_userId; }
    const QStringList& originalLanguages() const { return m_originalLanguages; }
    const QString& viewLanguage() const { return m_viewLanguage; }
    bool translationEnabled() const { return m_translationEnabled; }
    const QStringList& translationLanguages() const { return m_translationLanguages; }
    const QStringList& contextualKeywords() const { return m_contextualKeywords; }

    JUserMeetingSetting withViewLanguage(QString viewLanguage) const {
        JUserMeetingSetting copy = *this;
        copy.m_viewLanguage = std::move(viewLanguage);
        return copy;
    }

    bool operator==(const JUserMeetingSetting&) const = default;

    // `data` is the document's field map, none when the document does not exist (which fails, as
    // do "userId"/"viewLanguage" that are not text, a "translationEnabled" that is not a flag and
    // a list key that holds anything but a list of texts).
    static core::Result<JUserMeetingSetting> fromFirestore(const std::optional<core::DocMap>& data);
    core::DocMap toFirestore() const;
    db::RUserMeetingSetting toRealm() const;

    QJsonObject toJson() const;
    QString toString() const;

private:
    QString m_userId;
    QStringList m_originalLanguages;
    QString m_viewLanguage;
    bool m_translationEnabled = false;
    QStringList m_translationLanguages;
    QStringList m_contextualKeywords;
};

size_t qHash(const JUserMeetingSetting& setting, size_t seed = 0);

} // namespace mavunt::models
