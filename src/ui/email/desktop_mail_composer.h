#pragma once

#include "state/email/mail_composer.h"

#include <QUrl>

#include <functional>

namespace mavunt::ui {

// The desktop's mail program, opened through a "mailto:" link: one recipient, the subject and
// the body as plain text (a mailto link carries no HTML, so the formatting is lost). The body is
// converted on a worker thread; one too large or too deep to convert opens nothing and fails.
class DesktopMailComposer : public state::MailComposer {
public:
    // Hands a URL to the desktop; gives whether it was taken. Unset: QDesktopServices.
    using Opener = std::function<bool(const QUrl&)>;
    explicit DesktopMailComposer(Opener opener = {});

    QCoro::Task<core::Status> open(state::QueuedEmail email, core::Owner owner) override;

    // The link for an e-mail with its body as plain text. The address is the link's path and the
    // subject and body are encoded query values, so none of them can add a recipient or a header.
    static QUrl mailtoUrl(const state::QueuedEmail& email, const QString& bodyText);

private:
    Opener m_opener;
};

} // namespace mavunt::ui
