#pragma once

#include "state/attachment_service.h"

#include <QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class ModalOverlay;

// What the attachment sheet was closed with.
enum class AttachmentChoice { none, album, audio };

// "Add to Meeting": "Select from Album", "Upload audio" and "Cancel", in the texts lt.
ModalOverlay* buildAttachmentSheet(QWidget* context, const l10n::Lt& lt);

// The attachment sheet of a meeting room and what follows from it: the picker, the progress
// dialog, the attachment service's road and the toast of its outcome. afterSend runs once an
// attachment has been handled. Audio cannot be added while this meeting is being recorded. The
// texts are lt's.
QCoro::Task<void> showAttachmentOptions(state::AttachmentService& attachments, QWidget* context,
                                        const l10n::Lt& lt, QString meetingId,
                                        std::function<void()> afterSend, QString senderId,
                                        state::Visibility visibility);

// The pickers' name filters.
QString audioFileFilter();
QString imageFileFilter();

} // namespace mavunt::ui
