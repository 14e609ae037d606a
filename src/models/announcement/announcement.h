#pragma once

#include "core/object_id.h"
#include "core/result.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// The wire types, declared here and defined in "announcement.pb.h": only the conversions need them.
class PAnnouncement;
class PAnnouncement_PPopup;

namespace mavunt::db {
struct RAnnouncement;
struct RAnnouncementPopup;
} // namespace mavunt::db

namespace mavunt::models {

// One pop-up page of an announcement. The conversions carry the title and the text only; the
// announcement view shows no images.
class JAnnouncementPopup {
public:
    JAnnouncementPopup() = default;
    JAnnouncementPopup(QString title, QString content, QStringList imageUrls = {})
        : m_title(std::move(title)), m_content(std::move(content)),
          m_imageUrls(std::move(imageUrls)) {}

    const QString& title() const { return m_title; }
    const QString& content() const { return m_content; }
    const QStringList& imageUrls() const { return m_imageUrls; }

    bool operator==(const JAnnouncementPopup&) const = default;

    static JAnnouncementPopup fromProto(const PAnnouncement_PPopup& proto);
    static JAnnouncementPopup fromRealm(const db::RAnnouncementPopup& row);
    db::RAnnouncementPopup toRealm() const;

    QJsonObject toJson() const;
    QString toString() const;

private:
    QString m_title;
    QString m_content;
    QStringList m_imageUrls;
};

// One announcement of the service.
class JAnnouncement {
public:
    struct Fields {
        core::ObjectId id;
        QString listTitle;
        QString title;
        QString content;
        QList<JAnnouncementPopup> popup;
        QString caption;
        QString startDate; // the backend's text; never parsed
        QString endDate;
        bool isRead = false;

        bool operator==(const Fields&) const = default;
    };

    JAnnouncement() = default;
    explicit JAnnouncement(Fields fields) : m_f(std::move(fields)) {}

    const Fields& fields() const { return m_f; }
    template <class Change> JAnnouncement copyWith(Change&& change) const {
        Fields f = m_f;
        change(f);
        return JAnnouncement(std::move(f));
    }
    JAnnouncement withIsRead(bool isRead) const {
        return copyWith([isRead](Fields& f) { f.isRead = isRead; });
    }

    const core::ObjectId& id() const { return m_f.id; }
    const QString& listTitle() const { return m_f.listTitle; }
    const QString& title() const { return m_f.title; }
    const QString& content() const { return m_f.content; }
    const QList<JAnnouncementPopup>& popup() const { return m_f.popup; }
    const QString& caption() const { return m_f.caption; }
    const QString& startDate() const { return m_f.startDate; }
    const QString& endDate() const { return m_f.endDate; }
    bool isRead() const { return m_f.isRead; }

    bool operator==(const JAnnouncement&) const = default;

    // Fails ("invalid-object-id") unless the id is exactly 24 hexadecimal digits. Never read.
    static core::Result<JAnnouncement> fromProto(const PAnnouncement& proto);
    static JAnnouncement fromRealm(const db::RAnnouncement& row);
    db::RAnnouncement toRealm() const;

    QJsonObject toJson() const;
    QString toString() const;

private:
    Fields m_f;
};

} // namespace mavunt::models
