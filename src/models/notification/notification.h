/*
 * Holds one notification as a plain value. The constructor takes its texts by value and moves them
 * into place; after that the fields can only be read, and a change means assigning a whole new
 * object.
 */
#pragma once

#include "core/instant.h"

#include <QString>

#include <utility>

namespace mavunt::models {

// One notification of the user. Nothing produces one yet; the lists that hold them stay empty.
class JNotification {
public:
    JNotification() = default;
    JNotification(QString id, QString type, core::Instant createdAt, QString title, QString body,
                  bool isRead)
        : m_id(std::move(id)), m_type(std::move(type)), m_createdAt(createdAt),
          m_title(std::move(title)), m_body(std::move(body)), m_isRead(isRead) {}

    const QString& id() const { return m_id; }
    const QString& type() const { return m_type; }
    const core::Instant& createdAt() const { return m_createdAt; }
    const QString& title() const { return m_title; }
    const QString& body() const { return m_body; }
    bool isRead() const { return m_isRead; }

    // Compares every field, not just the id, so the same notification before and after being read
    // counts as two different values.
    bool operator==(const JNotification&) const = default;

private:
    QString m_id;
    QString m_type;
    core::Instant m_createdAt;
    QString m_title;
    QString m_body;
    bool m_isRead = false;
};

} // namespace mavunt::models
