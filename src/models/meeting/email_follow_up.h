#pragma once

#include "core/doc_value.h"

#include <QJsonObject>
#include <QString>

#include <utility>

// The wire types, declared here and defined in "meeting.pb.h": only the conversions need them.
// Enum fields start at zero, the first value each enum declares.
enum EFollowUpEmailLength : int;

namespace mavunt::db {
struct REmailFollowUp;
} // namespace mavunt::db

namespace mavunt::models {

// An AI-written follow-up e-mail carried by a message. It travels in documents and the database
// only: the models neither read nor send it on the wire.
class JEmailFollowUp {
public:
    JEmailFollowUp() = default;
    JEmailFollowUp(QString subject, QString bodyHtml, EFollowUpEmailLength emailLength)
        : m_subject(std::move(subject)), m_bodyHtml(std::move(bodyHtml)),
          m_emailLength(emailLength) {}

    const QString& subject() const { return m_subject; }
    const QString& bodyHtml() const { return m_bodyHtml; }
    EFollowUpEmailLength emailLength() const { return m_emailLength; }

    bool operator==(const JEmailFollowUp&) const = default;

    static JEmailFollowUp fromRealm(const db::REmailFollowUp& row);
    db::REmailFollowUp toRealm() const;
    // Text rule for all three keys; never fails.
    static JEmailFollowUp fromFirestore(const core::DocMap& map);

    // "emailLength" is written as the value's number (0 to 3), not its name.
    QJsonObject toJson() const;
    QString toString() const;

private:
    QString m_subject;
    QString m_bodyHtml;
    EFollowUpEmailLength m_emailLength{};
};

} // namespace mavunt::models
