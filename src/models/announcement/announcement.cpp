/*
 * Converts announcements and their pop-up pages between the wire message, the database row and the
 * in-memory model, and writes the model out as JSON and as text. The announcement conversions
 * handle their own fields and pass each pop-up, in order, to the matching pop-up conversion.
 * Reading the wire message can fail, on the id alone; reading a row cannot. The read flag travels
 * between model and row but is not taken from the wire.
 */
#include "models/announcement/announcement.h"

#include "db/model_utils.h"
#include "db/schema/announcement_objects.h"
#include "models/text_form.h"

#include "announcement.pb.h"

#include <QJsonArray>

namespace mavunt::models {

// ---- JAnnouncementPopup ----

JAnnouncementPopup JAnnouncementPopup::fromProto(const PAnnouncement_PPopup& proto) {
    // The image list keeps its empty default, so a pop-up read from the wire writes an empty
    // "imageUrls" in toJson().
    return JAnnouncementPopup(QString::fromStdString(proto.title()),
                              QString::fromStdString(proto.content()));
}

JAnnouncementPopup JAnnouncementPopup::fromRealm(const db::RAnnouncementPopup& row) {
    return JAnnouncementPopup(row.title, row.content);
}

// The images are not stored: a pop-up that has some does not compare equal to itself after a trip
// through the row.
db::RAnnouncementPopup JAnnouncementPopup::toRealm() const {
    db::RAnnouncementPopup row;
    row.title = m_title;
    row.content = m_content;
    return row;
}

QJsonObject JAnnouncementPopup::toJson() const {
    return QJsonObject{
        {QStringLiteral("title"), m_title},
        {QStringLiteral("content"), m_content},
        {QStringLiteral("imageUrls"), json::strings(m_imageUrls)},
    };
}

QString JAnnouncementPopup::toString() const {
    return TextForm("JAnnouncementPopup")
        .field("title", m_title)
        .field("content", m_content)
        .secret("imageUrls", m_imageUrls)
        .toString();
}

// ---- JAnnouncement ----

core::Result<JAnnouncement> JAnnouncement::fromProto(const PAnnouncement& proto) {
    // The id is converted first, so a bad one returns before anything is copied. The other fields
    // need no check: protobuf gives an empty string for one that is not set.
    auto id = db::convertStringToObjectId(QString::fromStdString(proto.id()));
    if (!id)
        return id.error();
    Fields f;
    f.id = *id;
    f.listTitle = QString::fromStdString(proto.listtitle());
    f.title = QString::fromStdString(proto.title());
    f.content = QString::fromStdString(proto.content());
    for (const PAnnouncement_PPopup& popup : proto.popup())
        f.popup.append(JAnnouncementPopup::fromProto(popup));
    f.caption = QString::fromStdString(proto.caption());
    f.startDate = QString::fromStdString(proto.startdate());
    f.endDate = QString::fromStdString(proto.enddate());
    // isRead keeps its default of false here. Code that replaces a stored announcement with a
    // fresh one must carry the flag over, for example with withIsRead(), or the announcement turns
    // unread again.
    return JAnnouncement(std::move(f));
}

// The row already holds a typed id, so nothing needs parsing and no Result is needed.
JAnnouncement JAnnouncement::fromRealm(const db::RAnnouncement& row) {
    Fields f;
    f.id = row.id;
    f.listTitle = row.listTitle;
    f.title = row.title;
    f.content = row.content;
    for (const db::RAnnouncementPopup& popup : row.popup)
        f.popup.append(JAnnouncementPopup::fromRealm(popup));
    f.caption = row.caption;
    f.startDate = row.startDate;
    f.endDate = row.endDate;
    f.isRead = row.isRead;
    return JAnnouncement(std::move(f));
}

// A member added to Fields must be added by hand here and in fromRealm, toJson and toString.
// Leaving it out still compiles and silently drops the value, while the defaulted comparison picks
// it up by itself.
db::RAnnouncement JAnnouncement::toRealm() const {
    db::RAnnouncement row(m_f.id);
    row.listTitle = m_f.listTitle;
    row.title = m_f.title;
    row.content = m_f.content;
    for (const JAnnouncementPopup& popup : m_f.popup)
        row.popup.append(popup.toRealm());
    row.caption = m_f.caption;
    row.startDate = m_f.startDate;
    row.endDate = m_f.endDate;
    row.isRead = m_f.isRead;
    return row;
}

QJsonObject JAnnouncement::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), m_f.id.toHex()},
        {QStringLiteral("listTitle"), m_f.listTitle},
        {QStringLiteral("title"), m_f.title},
        {QStringLiteral("content"), m_f.content},
        {QStringLiteral("popup"), json::list(m_f.popup)},
        {QStringLiteral("caption"), m_f.caption},
        {QStringLiteral("startDate"), m_f.startDate},
        {QStringLiteral("endDate"), m_f.endDate},
        {QStringLiteral("isRead"), m_f.isRead},
    };
}

QString JAnnouncement::toString() const {
    return TextForm("JAnnouncement")
        .field("id", m_f.id.toHex())
        .field("listTitle", m_f.listTitle)
        .field("title", m_f.title)
        .field("content", m_f.content)
        .raw("popup", TextForm::list(m_f.popup))
        .field("caption", m_f.caption)
        .field("startDate", m_f.startDate)
        .field("endDate", m_f.endDate)
        .field("isRead", m_f.isRead)
        .toString();
}

} // namespace mavunt::models
