#pragma once

#include "core/awaiting.h"
#include "core/result.h"

#include <QCoroTask>
#include <QString>

namespace mavunt::state {

// One e-mail of a send: one recipient, the subject and the HTML body with its signature block.
struct QueuedEmail {
    QString to;
    QString subject;
    QString html;

    bool operator==(const QueuedEmail&) const = default;
};

// The user's own mail program, which does the sending: the program hands it one e-mail to open
// for review. Fails when the mail program could not be opened. A composer that prepares the
// e-mail first stops waiting for that work when `owner` goes (and then opens nothing).
class MailComposer {
public:
    virtual ~MailComposer() = default;
    virtual QCoro::Task<core::Status> open(QueuedEmail email, core::Owner owner) = 0;
};

} // namespace mavunt::state
