/*
 * Builds placeholder pages for the room and fits them into a set of page factories. withPlainPages
 * takes a set that may have gaps and gives each empty member a lambda that ignores its arguments,
 * apart from the parent, and calls plainRoomPage. Code that opens a page can then call the factory
 * without testing it first.
 */
#include "ui/meeting/room/room_pages.h"

#include "ui/theme/theme.h"
#include "ui/widgets/custom_app_bar.h"

#include <QLabel>
#include <QVBoxLayout>

namespace mavunt::ui {

// The name serves three times: as the pageName property, in the app bar and as the centred text.
// With a null parent the caller has to take ownership of the page.
QWidget* plainRoomPage(const QString& name, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("roomPage"));
    page->setProperty("pageName", name);
    setFillRole(page, Token::background);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new CustomAppBar(name, page);
    setBottomBorderRole(bar, Token::border);
    column->addWidget(bar);
    auto* label = new QLabel(name, page);
    label->setAlignment(Qt::AlignCenter);
    setTextRole(label, Typo::body2, Token::textSecondary);
    // Stretch 1 gives the label all the height the bar leaves, so its text is centred in the rest
    // of the page.
    column->addWidget(label, 1);
    return page;
}

// Works on its own copy, so the caller's set stays as it was and the result must be used.
// Factories already set are kept. A page added to RoomPages needs a block here too, because
// calling an empty std::function throws std::bad_function_call.
RoomPages withPlainPages(RoomPages pages) {
    if (!pages.audioPlayer) {
        pages.audioPlayer = [](const models::JMeeting&, const models::JMeetingMessage&,
                               const QString&, const QString&, QWidget* parent) {
            return plainRoomPage(QStringLiteral("Audio player"), parent);
        };
    }
    if (!pages.liveTranscription) {
        pages.liveTranscription = [](const models::JMeeting&, QWidget* parent) {
            return plainRoomPage(QStringLiteral("Live transcription"), parent);
        };
    }
    if (!pages.summary) {
        pages.summary = [](const models::JMeeting&, const models::JMeetingMessage&,
                           QWidget* parent) {
            return plainRoomPage(QStringLiteral("Summary"), parent);
        };
    }
    if (!pages.fullAnswer) {
        pages.fullAnswer = [](const models::JMeetingMessage&, QWidget* parent) {
            return plainRoomPage(QStringLiteral("Full answer"), parent);
        };
    }
    if (!pages.emailEditor) {
        pages.emailEditor = [](const models::JMeeting&, const models::JMeetingMessage&,
                               QWidget* parent) {
            return plainRoomPage(QStringLiteral("E-mail editor"), parent);
        };
    }
    if (!pages.emailSuggestion) {
        pages.emailSuggestion = [](const models::JMeeting&, const models::JMeetingMessage&,
                                   QWidget* parent) {
            return plainRoomPage(QStringLiteral("E-mail suggestion"), parent);
        };
    }
    if (!pages.guestProfile) {
        pages.guestProfile = [](const models::JGuestProfile&, QWidget* parent) {
            return plainRoomPage(QStringLiteral("Guest profile"), parent);
        };
    }
    if (!pages.participantProfile) {
        pages.participantProfile = [](const QString&, const std::optional<models::JGuestProfile>&,
                                      const QString&, const QString&, QWidget* parent) {
            return plainRoomPage(QStringLiteral("Participant"), parent);
        };
    }
    return pages;
}

} // namespace mavunt::ui
