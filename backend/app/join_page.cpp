#include "join_page.h"

#include "app_service.h"
#include "backend_server.h"
#include "meetings.h"

#include "core/logger.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <memory>

namespace mavunt::backend::app {

namespace {

constexpr QLatin1StringView kTitle{"Join a meeting"};

QString joinRequestsOf(const QString& meetingId) {
    return QStringLiteral("meeting/%1/join_request").arg(meetingId);
}

QString pageRecord(const QString& requestId) {
    return QStringLiteral("joinPages/") + requestId;
}

// A page of the join road; `body` is HTML already escaped, `refresh` reloads it after so many
// seconds.
HttpResponse page(int status, const QByteArray& reason, const QString& body, int refresh = 0) {
    const QString meta =
        refresh > 0 ? QStringLiteral("<meta http-equiv=\"refresh\" content=\"%1\">").arg(refresh)
                    : QString();
    const QString html =
        QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">%1<title>%2</title>"
                       "</head><body><h1>%2</h1>%3</body></html>")
            .arg(meta, QString(kTitle), body);
    return HttpResponse{status, reason, "text/html; charset=utf-8", html.toUtf8(), {}};
}

HttpResponse message(int status, const QByteArray& reason, const QString& text, int refresh = 0) {
    return page(status, reason, QStringLiteral("<p id=\"status\">%1</p>").arg(text.toHtmlEscaped()),
                refresh);
}

HttpResponse notAvailable() {
    return message(404, "Not Found", QStringLiteral("This meeting is not available."));
}

// A form body's fields; "+" stands for a space there.
QUrlQuery formFields(const QByteArray& body) {
    QByteArray spaced = body;
    spaced.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(spaced));
}

QString field(const QUrlQuery& fields, const char* key) {
    return fields.queryItemValue(QLatin1String(key), QUrl::FullyDecoded).trimmed();
}

bool isValidMeetingId(const QString& id) {
    return !id.isEmpty() && id.size() <= JoinPage::kMaxMeetingIdLength &&
           cloud::DocPath::isValidSegment(id);
}

bool hasControlCharacters(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

bool isJoinEmailAddress(const QString& text) {
    static const QRegularExpression form(QStringLiteral(R"(^[^@\s<>"]+@[^@\s<>"]+\.[^@\s<>"]+$)"));
    return text.size() <= JoinPage::kMaxEmailLength && form.match(text).hasMatch();
}

// The meeting a join request may be left for: there, and not deleted.
std::optional<PMeeting> openMeeting(AppData& data, const QString& meetingId) {
    if (!isValidMeetingId(meetingId))
        return std::nullopt;
    auto meeting = loadMeeting(data, meetingId);
    if (!meeting || meeting->has_deletedat())
        return std::nullopt;
    return meeting;
}

} // namespace

std::optional<HttpResponse> JoinPage::answer(const HttpRequest& request) {
    const QString path = request.url.path();
    if (path == QLatin1String(kStatusPath)) {
        if (request.method != "GET" && request.method != "HEAD")
            return message(405, "Method Not Allowed", QStringLiteral("Not allowed."));
        return status(request);
    }
    if (path != QLatin1String(kPath))
        return std::nullopt;
    if (request.method == "POST")
        return submit(request);
    if (request.method != "GET" && request.method != "HEAD")
        return message(405, "Method Not Allowed", QStringLiteral("Not allowed."));
    return form(QUrlQuery(request.url).queryItemValue(QStringLiteral("mid"), QUrl::FullyDecoded));
}

HttpResponse JoinPage::form(const QString& meetingId) {
    if (!openMeeting(m_data, meetingId))
        return notAvailable();
    const QString body =
        QStringLiteral(
            "<p>Ask the host to let you in. Give your name or your e-mail address.</p>"
            "<form method=\"post\" action=\"%1\">"
            "<input type=\"hidden\" name=\"mid\" value=\"%2\">"
            "<p><label>Name <input name=\"name\" maxlength=\"%3\"></label></p>"
            "<p><label>E-mail <input name=\"email\" type=\"email\" maxlength=\"%4\"></label></p>"
            "<p><button id=\"ask\" type=\"submit\">Ask to join</button></p></form>")
            .arg(QLatin1String(kPath), meetingId.toHtmlEscaped())
            .arg(kMaxNameLength)
            .arg(kMaxEmailLength);
    return page(200, "OK", body);
}

bool JoinPage::admit(const QString& meetingId) {
    const qint64 now = m_clock.nowMicros();
    const auto forget = [now](std::deque<qint64>& times) {
        while (!times.empty() && times.front() <= now - kWindowMicros)
            times.pop_front();
    };
    if (!m_recent.contains(meetingId) && m_recent.size() >= kMaxTrackedMeetings) {
        for (auto it = m_recent.begin(); it != m_recent.end();) {
            forget(*it);
            it = it->empty() ? m_recent.erase(it) : std::next(it);
        }
        if (m_recent.size() >= kMaxTrackedMeetings)
            return false;
    }
    std::deque<qint64>& times = m_recent[meetingId];
    forget(times);
    if (qsizetype(times.size()) >= kMaxRequestsPerWindow)
        return false;
    times.push_back(now);
    return true;
}

HttpResponse JoinPage::submit(const HttpRequest& request) {
    if (request.body.size() > kMaxBodyBytes)
        return message(413, "Content Too Large", QStringLiteral("The request is too large."));
    const QByteArray type = request.headers.value("content-type").toLower();
    if (!type.startsWith("application/x-www-form-urlencoded"))
        return message(415, "Unsupported Media Type", QStringLiteral("Send the form."));
    const QUrlQuery fields = formFields(request.body);
    const QString meetingId = field(fields, "mid");
    const std::optional<PMeeting> meeting = openMeeting(m_data, meetingId);
    if (!meeting)
        return notAvailable();

    // Who asks: a signed-in user by a verified ID token, otherwise the address or the name.
    QString participantId;
    std::optional<Principal> caller;
    const QByteArray authorization = request.headers.value("authorization");
    if (authorization.startsWith("Bearer ")) {
        caller = m_tokens.verify(TokenService::Kind::Id, QString::fromLatin1(authorization.mid(7)));
        if (!caller)
            return message(401, "Unauthorized", QStringLiteral("The sign-in is not valid."));
        participantId = caller->uid;
    } else {
        const QString email = field(fields, "email");
        const QString name = field(fields, "name");
        if (!email.isEmpty()) {
            if (!isJoinEmailAddress(email))
                return message(400, "Bad Request",
                               QStringLiteral("Please give a valid e-mail address."));
            participantId = QStringLiteral("em:") + email.toLower();
        } else if (!name.isEmpty()) {
            if (name.size() > kMaxNameLength || hasControlCharacters(name))
                return message(400, "Bad Request",
                               QStringLiteral("Please give a name of at most %1 characters.")
                                   .arg(kMaxNameLength));
            participantId = QStringLiteral("nm:") + name;
        } else {
            return message(400, "Bad Request",
                           QStringLiteral("Please give your name or your e-mail address."));
        }
    }
    const bool listed =
        caller ? isParticipant(*meeting, *caller)
               : std::any_of(meeting->participantids().begin(), meeting->participantids().end(),
                             [&](const std::string& id) {
                                 return QString::fromStdString(id) == participantId;
                             });
    if (listed)
        return message(200, "OK", QStringLiteral("You are already in this meeting."));

    const QList<cloud::StoredDocument> pending =
        m_data.documents(joinRequestsOf(meetingId),
                         {cloud::QueryFilter{QStringLiteral("status"), cloud::FilterOp::Equal,
                                             core::DocValue(QStringLiteral("pending"))}});
    for (const cloud::StoredDocument& existing : pending) {
        if (existing.fields.value(QStringLiteral("participantId")).toString() == participantId)
            return message(409, "Conflict",
                           QStringLiteral("Your request is already waiting for the host."));
    }
    if (pending.size() >= kMaxPendingPerMeeting || !admit(meetingId))
        return message(429, "Too Many Requests",
                       QStringLiteral("This meeting has too many requests. Try again later."));

    const QString requestId = AppData::newId();
    const QString key = AppData::newSecret();
    if (auto kept = m_data.putRecord(pageRecord(requestId),
                                     {{QStringLiteral("meetingId"), meetingId},
                                      {QStringLiteral("keyHash"), AppData::hashSecret(key)}});
        !kept)
        return message(500, "Internal Server Error", QStringLiteral("Please try again."));
    const core::DocMap joinRequest{{QStringLiteral("participantId"), participantId},
                                   {QStringLiteral("status"), QStringLiteral("pending")},
                                   {QStringLiteral("createdAt"), core::Instant::nowUtc()}};
    if (auto written = m_data.writeDocument(joinRequestsOf(meetingId) + '/' + requestId,
                                            cloud::WriteMode::Set, joinRequest);
        !written) {
        (void)m_data.deleteRecord(pageRecord(requestId));
        return message(500, "Internal Server Error", QStringLiteral("Please try again."));
    }
    core::logger.info(QStringLiteral("[JoinPage] a join request was left for meeting ") +
                      meetingId);
    QUrl target;
    target.setPath(QLatin1String(kStatusPath));
    target.setQuery(QUrlQuery{{QStringLiteral("mid"), meetingId},
                              {QStringLiteral("request"), requestId},
                              {QStringLiteral("key"), key}});
    HttpResponse answer =
        message(303, "See Other", QStringLiteral("Your request was sent to the host."));
    answer.location = target.toString(QUrl::FullyEncoded).toLatin1();
    return answer;
}

HttpResponse JoinPage::status(const HttpRequest& request) {
    const QUrlQuery query(request.url);
    const QString meetingId = query.queryItemValue(QStringLiteral("mid"), QUrl::FullyDecoded);
    const QString requestId = query.queryItemValue(QStringLiteral("request"), QUrl::FullyDecoded);
    const QString key = query.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
    if (!isValidMeetingId(meetingId) || !cloud::DocPath::isValidSegment(requestId) || key.isEmpty())
        return notAvailable();
    const auto record = m_data.record(pageRecord(requestId));
    const auto stored = [&record](const char* name) {
        return record ? record->value(QLatin1String(name)).toString().value_or(QString())
                      : QString();
    };
    if (!record || stored("meetingId") != meetingId ||
        !AppData::sameSecret(stored("keyHash").toLatin1(), AppData::hashSecret(key).toLatin1()))
        return notAvailable();
    const auto joinRequest = m_data.document(joinRequestsOf(meetingId) + '/' + requestId);
    if (!joinRequest || !openMeeting(m_data, meetingId))
        return notAvailable();
    const QString decision =
        joinRequest->value(QStringLiteral("status")).toString().value_or(QString());
    const QString participantId =
        joinRequest->value(QStringLiteral("participantId")).toString().value_or(QString());
    // Who asked, as the person gave it: a name or an address (a user id stays as it is).
    const QString asked = participantId.startsWith(QLatin1String("em:")) ||
                                  participantId.startsWith(QLatin1String("nm:"))
                              ? participantId.mid(3)
                              : participantId;
    QString text;
    int refresh = 0;
    if (decision == QLatin1String("approved")) {
        text = QStringLiteral("The host let you in. Open the meeting in Mavunt.");
    } else if (decision == QLatin1String("rejected")) {
        text = QStringLiteral("The host declined your request.");
    } else {
        text = QStringLiteral("Waiting for the host to let you in…");
        refresh = kStatusRefreshSeconds;
    }
    return page(200, "OK",
                QStringLiteral("<p id=\"asked\">You asked as %1.</p><p id=\"status\">%2</p>")
                    .arg(asked.toHtmlEscaped(), text.toHtmlEscaped()),
                refresh);
}

void registerJoinPage(AppService& service) {
    BackendServer& server = service.server();
    auto page = std::make_shared<JoinPage>(service.data(), server.tokens(), core::Clock::system());
    server.downloadServer()->addRoute(
        [page](const HttpRequest& request) { return page->answer(request); });
}

} // namespace mavunt::backend::app
