#include "ui/email/desktop_mail_composer.h"

#include "core/email_utils.h"
#include "core/logger.h"
#include "state/email/html_to_text_utils.h"

#include <QDesktopServices>
#include <QUrlQuery>

namespace mavunt::ui {

namespace {

QString encoded(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

DesktopMailComposer::DesktopMailComposer(Opener opener) : m_opener(std::move(opener)) {
    if (!m_opener)
        m_opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QUrl DesktopMailComposer::mailtoUrl(const state::QueuedEmail& email, const QString& bodyText) {
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(email.to, QUrl::DecodedMode);
    // Fully percent-encoded, so "&", "=", "?" and line breaks in a value stay inside it.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), encoded(email.subject));
    query.addQueryItem(QStringLiteral("body"), encoded(bodyText));
    url.setQuery(query);
    return url;
}

QCoro::Task<core::Status> DesktopMailComposer::open(state::QueuedEmail email, core::Owner owner) {
    if (!core::emailUtils::isValidEmail(email.to) ||
        core::emailUtils::hasControlCharacter(email.to))
        co_return core::Status::failure(core::errc::kInvalidArgument,
                                        QStringLiteral("not a valid address"));
    auto converting = state::HtmlToTextUtils::convertOffThread(email.html, std::move(owner));
    const std::optional<core::Result<QString>> text = co_await std::move(converting);
    if (!text)
        co_return core::Status::failure(core::errc::kCancelled,
                                        QStringLiteral("the e-mail was left"));
    if (!*text)
        co_return core::Status(text->error());
    if (!m_opener(mailtoUrl(email, **text)))
        co_return core::Status::failure(core::errc::kUnavailable,
                                        QStringLiteral("no mail program took the link"));
    core::logger.info(QStringLiteral("[FollowUpEmail] Mail program opened"));
    co_return core::Status();
}

} // namespace mavunt::ui
