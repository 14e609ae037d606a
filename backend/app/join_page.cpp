/*
 * Serves the web page on which somebody asks a meeting's host to be let in, and the page that
 * shows the host's decision. The form is posted to submit(), which stores a page record and
 * normally a join request under the meeting, both with the same id, and then redirects to the
 * status page. That page reloads itself until the request's status is approved or rejected. Access
 * to it depends on a key whose hash is in the page record. Limits on rate and on waiting requests
 * are applied on the way, and a timer removes expired pages together with requests still
 * undecided.
 */
#include "join_page.h"

#include "app_service.h"
#include "backend_server.h"
#include "input_checks.h"
#include "meetings.h"

#include "core/instant.h"
#include "core/logger.h"

#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

#include <memory>

namespace mavunt::backend::app {

namespace {

constexpr QLatin1StringView kTitle{"Join a meeting"};

// The collection of a meeting's join requests. The id of a document in it is also the id of its
// page record, which is how one is found from the other.
QString joinRequestsOf(const QString& meetingId) {
    return QStringLiteral("meeting/%1/join_request").arg(meetingId);
}

// Page records hold what the visitor's side needs: meeting, key hash, visitor, address and expiry.
// They are kept apart from the join request under the meeting.
const QString kPageRecords = QStringLiteral("joinPages");

QString pageRecord(const QString& requestId) {
    return kPageRecords + QLatin1Char('/') + requestId;
}

// Seconds since the epoch, the unit of a page record's "expiresAt".
qint64 nowSeconds() {
    return core::Instant::nowUtc().micros() / 1000000;
}

// All of loopback is one address: everybody on this machine comes from it.
QString addressOf(const HttpRequest& request) {
    return clientAddressKey(request.peer);
}

// A page of the join road; `body` is HTML already escaped, `refresh` reloads it after so many
// seconds.
HttpResponse page(int status, const QByteArray& reason, const QString& body, int refresh = 0) {
    const QString meta =
        refresh > 0 ? QStringLiteral("<meta http-equiv=\"refresh\" content=\"%1\">").arg(refresh)
                    : QString();
    // The three values are filled in by one arg() call, which replaces in a single pass, so a "%1"
    // inside the body text stays as it is.
    const QString html =
        QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">%1<title>%2</title>"
                       "</head><body><h1>%2</h1>%3</body></html>")
            .arg(meta, QString(kTitle), body);
    return HttpResponse{status, reason, "text/html; charset=utf-8", html.toUtf8(), {}};
}

// Takes plain text and escapes it here. Callers must not escape it beforehand, or the visitor
// would see the entities.
HttpResponse message(int status, const QByteArray& reason, const QString& text, int refresh = 0) {
    return page(status, reason, QStringLiteral("<p id=\"status\">%1</p>").arg(text.toHtmlEscaped()),
                refresh);
}

// One answer for a malformed id, a missing or deleted meeting, a wrong key and an expired page, so
// the visitor cannot tell from it which of these it was.
HttpResponse notAvailable() {
    return message(404, "Not Found", QStringLiteral("This meeting is not available."));
}

// A rate's refusal, with the time its limiter will let the next request in.
HttpResponse tooOften(const QString& who, qint64 retryAfterMicros) {
    // Rounded up, so that nobody is told to come back too early: 1500000 microseconds give 2
    // seconds, and 0 is raised to 1.
    const qint64 seconds = std::max<qint64>(1, (retryAfterMicros + 999999) / 1000000);
    return message(429, "Too Many Requests",
                   QStringLiteral("Too many requests %1. Try again in %2 %3.")
                       .arg(who)
                       .arg(seconds)
                       .arg(seconds == 1 ? QStringLiteral("second") : QStringLiteral("seconds")));
}

// A refusal for requests that wait: only the host's answers make room.
HttpResponse tooManyWaiting(const QString& whose) {
    return message(429, "Too Many Requests",
                   QStringLiteral("Too many requests %1 are waiting for the host. Try again once "
                                  "the host has answered some of them.")
                       .arg(whose));
}

// Goes into the MAC together with the visitor's name. newVisitor and visitorOf must use the same
// text, or no form's token would be recognised.
constexpr QLatin1StringView kVisitorPurpose{"join-visitor"};
constexpr qsizetype kMaxVisitorLength = 128;

// A form body's fields; "+" stands for a space there.
QUrlQuery formFields(const QByteArray& body) {
    QByteArray spaced = body;
    // QUrlQuery does not decode '+', so it is rewritten before parsing; a real plus sign comes as
    // "%2B" and is kept.
    spaced.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(spaced));
}

QString field(const QUrlQuery& fields, const char* key) {
    // Trimmed, so a field of spaces counts as empty. A missing field gives an empty string as
    // well.
    return fields.queryItemValue(QLatin1String(key), QUrl::FullyDecoded).trimmed();
}

// The id becomes part of document paths, so it must be a single valid segment before any lookup is
// made with it.
bool isValidMeetingId(const QString& id) {
    return !id.isEmpty() && id.size() <= JoinPage::kMaxMeetingIdLength &&
           cloud::DocPath::isValidSegment(id);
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

// No value means the path belongs to somebody else. For its own two paths the page rate is charged
// first, before method and content are looked at, so wrong methods and form posts count as well.
std::optional<HttpResponse> JoinPage::answer(const HttpRequest& request) {
    const QString path = request.url.path();
    if (path != QLatin1String(kStatusPath) && path != QLatin1String(kPath))
        return std::nullopt;
    if (!m_rates.pages.admit(addressOf(request)))
        return tooOften(QStringLiteral("from this address"),
                        m_rates.pages.retryAfterMicros(addressOf(request)));
    if (path == QLatin1String(kStatusPath)) {
        if (request.method != "GET" && request.method != "HEAD")
            return message(405, "Method Not Allowed", QStringLiteral("Not allowed."));
        return status(request);
    }
    if (request.method == "POST")
        return submit(request);
    if (request.method != "GET" && request.method != "HEAD")
        return message(405, "Method Not Allowed", QStringLiteral("Not allowed."));
    return form(QUrlQuery(request.url).queryItemValue(QStringLiteral("mid"), QUrl::FullyDecoded));
}

// The form is shown for an open meeting only. Each display carries a new visitor token in a hidden
// field, which comes back with the post.
HttpResponse JoinPage::form(const QString& meetingId) {
    if (!openMeeting(m_data, meetingId))
        return notAvailable();
    // The first arg() call fills %1 and %2, and each later one fills the lowest number left. The
    // visitor token is therefore given last for %5, although it stands before %3 and %4 in the
    // text.
    const QString body =
        QStringLiteral(
            "<p>Ask the host to let you in. Give your name or your e-mail address.</p>"
            "<form method=\"post\" action=\"%1\">"
            "<input type=\"hidden\" name=\"mid\" value=\"%2\">"
            "<input type=\"hidden\" name=\"visitor\" value=\"%5\">"
            "<p><label>Name <input name=\"name\" maxlength=\"%3\"></label></p>"
            "<p><label>E-mail <input name=\"email\" type=\"email\" maxlength=\"%4\"></label></p>"
            "<p><button id=\"ask\" type=\"submit\">Ask to join</button></p></form>")
            .arg(QLatin1String(kPath), meetingId.toHtmlEscaped())
            .arg(kMaxNameLength)
            .arg(kMaxEmailLength)
            .arg(newVisitor());
    return page(200, "OK", body);
}

// The token is a random name, a dot and the MAC of that name. Nothing is stored for it, because
// visitorOf can check it by computing the MAC again. Sixteen bytes give 22 characters without
// padding, and this alphabet has no dot, so the first dot is the separator.
QString JoinPage::newVisitor() const {
    const QByteArray name = TokenService::randomBytes(16).toBase64(QByteArray::Base64UrlEncoding |
                                                                   QByteArray::OmitTrailingEquals);
    return QString::fromLatin1(
        name + '.' +
        m_tokens.mac(QByteArray(kVisitorPurpose.data(), kVisitorPurpose.size()), name)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Turns a form's token into the key under which its requests are counted. A token that is missing,
// too long or not made by newVisitor falls back to the address, so inventing tokens brings no
// fresh allowance. The prefixes "form:", "address:" and "uid:" keep the three kinds of key from
// colliding.
QString JoinPage::visitorOf(const QString& token, const QString& address) const {
    const QByteArray bytes = token.toLatin1();
    const qsizetype dot = bytes.indexOf('.');
    // A dot at position 0 would mean an empty name, and -1 no dot at all; both are refused.
    if (token.size() <= kMaxVisitorLength && dot > 0) {
        const QByteArray name = bytes.left(dot);
        const QByteArray expected =
            m_tokens.mac(QByteArray(kVisitorPurpose.data(), kVisitorPurpose.size()), name)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (AppData::sameSecret(bytes.mid(dot + 1), expected))
            return QStringLiteral("form:") + QString::fromLatin1(name);
    }
    return QStringLiteral("address:") + address;
}

// Counts the unexpired page records of one visitor or one address in this meeting whose request
// still waits. The field name is either "visitor" or "address", as submit() stores them.
int JoinPage::pendingFrom(const QString& meetingId, const QString& field, const QString& value) {
    int pending = 0;
    for (const cloud::StoredDocument& record : m_data.records(
             kPageRecords, {{QStringLiteral("meetingId"), cloud::FilterOp::Equal, meetingId},
                            {field, cloud::FilterOp::Equal, value},
                            {QStringLiteral("expiresAt"), cloud::FilterOp::GreaterThan,
                             core::DocValue(nowSeconds())}})) {
        const auto detached = record.fields.value(QStringLiteral("detached")).toBool();
        const auto joinRequest =
            m_data.document(joinRequestsOf(meetingId) + '/' + record.path.section('/', -1));
        // A detached record has no join request whose status could be read, so it counts until its
        // page expires. Others stop counting once their status is no longer "pending" or their
        // document is gone.
        if (detached.value_or(false) ||
            (joinRequest &&
             joinRequest->value(QStringLiteral("status")).toString() == QStringLiteral("pending")))
            ++pending;
    }
    return pending;
}

// The order of the steps is part of the behaviour: check the form and the meeting, settle who
// asks, apply the limits, then write the page record and the join request. The success answer is a
// redirect to the status page with the key in its address.
HttpResponse JoinPage::submit(const HttpRequest& request) {
    // Checked before the body is copied and parsed.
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
        // A bearer token that does not verify ends the request. It is not treated as an anonymous
        // one, so a person whose sign-in has run out learns of it.
        if (!caller)
            return message(401, "Unauthorized", QStringLiteral("The sign-in is not valid."));
        participantId = caller->uid;
    } else {
        const QString email = field(fields, "email");
        const QString name = field(fields, "name");
        // If both fields are filled in, the e-mail address is used and the name is ignored.
        if (!email.isEmpty()) {
            if (!isEmailAddress(email))
                return message(400, "Bad Request",
                               QStringLiteral("Please give a valid e-mail address."));
            // Lower-cased so that two spellings of an address count as one person in the
            // comparisons below.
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
    // Read once and used twice: to see whether this person already waits, and for the meeting's
    // limit.
    const QList<cloud::StoredDocument> pending =
        m_data.documents(joinRequestsOf(meetingId),
                         {cloud::QueryFilter{QStringLiteral("status"), cloud::FilterOp::Equal,
                                             core::DocValue(QStringLiteral("pending"))}});
    // A signed-in caller is matched by isParticipant; an anonymous one just by exact equality with
    // a listed id, so "nm:Ann" and "nm:ann" are different people.
    const bool listed =
        caller ? isParticipant(*meeting, *caller)
               : std::any_of(meeting->participantids().begin(), meeting->participantids().end(),
                             [&](const std::string& id) {
                                 return QString::fromStdString(id) == participantId;
                             });
    const bool waiting = std::any_of(pending.begin(), pending.end(), [&](const auto& existing) {
        return existing.fields.value(QStringLiteral("participantId")).toString() == participantId;
    });
    // Signed in, the person asks about themselves and is told.
    if (caller && listed)
        return message(200, "OK", QStringLiteral("You are already in this meeting."));
    if (caller && waiting)
        return message(409, "Conflict",
                       QStringLiteral("Your request is already waiting for the host."));
    // A signed-in guest counts as their account, which has one request waiting at most; an
    // anonymous one as the visitor, whose flood cannot take the places of the others on the same
    // machine, and as the address, which one flood cannot take all of a meeting's places from.
    // What is refused is not counted against the rate.
    const QString address = addressOf(request);
    // Signed-in callers are counted by account, so the form's visitor token plays no part for
    // them.
    const QString visitor = caller ? QStringLiteral("uid:") + caller->uid
                                   : visitorOf(field(fields, "visitor"), address);
    if (!caller &&
        pendingFrom(meetingId, QStringLiteral("visitor"), visitor) >= kMaxPendingPerVisitor)
        return tooManyWaiting(QStringLiteral("of yours"));
    if (!caller &&
        pendingFrom(meetingId, QStringLiteral("address"), address) >= kMaxPendingPerAddress)
        return tooManyWaiting(QStringLiteral("from this address"));
    // Applies to signed-in callers too. Detached requests are not in this number, as they have no
    // document under the meeting.
    if (pending.size() >= kMaxPendingPerMeeting)
        return tooManyWaiting(QStringLiteral("for this meeting"));
    // The last check before writing, because admit() uses up a place in the rate.
    if (!m_rates.joinRequests.admit(visitor))
        return tooOften(QStringLiteral("from you"), m_rates.joinRequests.retryAfterMicros(visitor));
    // A name or an address anybody could type: whether it is in the meeting, or waiting, is not
    // the visitor's to learn. The answer is the one every request gets, and nothing new reaches
    // the host.
    const bool detached = listed || waiting;

    // The id names both the page record and the join request. The key goes to the visitor alone,
    // in the redirect; the store gets its hash.
    const QString requestId = AppData::newId();
    const QString key = AppData::newSecret();
    core::DocMap record{{QStringLiteral("meetingId"), meetingId},
                        {QStringLiteral("keyHash"), AppData::hashSecret(key)},
                        {QStringLiteral("visitor"), visitor},
                        {QStringLiteral("expiresAt"), nowSeconds() + kRecordLifetimeSeconds}};
    // The address's share is of guests who are not signed in.
    if (!caller)
        record.insert(QStringLiteral("address"), address);
    // The participant id is normally read from the join request. A detached page has none, so it
    // keeps a copy for status() to show.
    if (detached) {
        record.insert(QStringLiteral("detached"), true);
        record.insert(QStringLiteral("participantId"), participantId);
    }
    // The page record is written first and taken back if the join request fails. The other way
    // round, a failure between the two could leave the host a request whose sender has no page to
    // see the answer on.
    if (auto kept = m_data.putRecord(pageRecord(requestId), record); !kept)
        return message(500, "Internal Server Error", QStringLiteral("Please try again."));
    const core::DocMap joinRequest{{QStringLiteral("participantId"), participantId},
                                   {QStringLiteral("status"), QStringLiteral("pending")},
                                   {QStringLiteral("createdAt"), core::Instant::nowUtc()}};
    // A detached request skips this write, and the default Status counts as success, so it goes on
    // to the same redirect as the others.
    if (auto written = detached ? core::Status()
                                : m_data.writeDocument(joinRequestsOf(meetingId) + '/' + requestId,
                                                       cloud::WriteMode::Set, joinRequest);
        !written) {
        (void)m_data.deleteRecord(pageRecord(requestId));
        return message(500, "Internal Server Error", QStringLiteral("Please try again."));
    }
    if (!detached)
        core::logger.info(QStringLiteral("[JoinPage] a join request was left for meeting ") +
                          meetingId);
    QUrl target;
    target.setPath(QLatin1String(kStatusPath));
    target.setQuery(QUrlQuery{{QStringLiteral("mid"), meetingId},
                              {QStringLiteral("request"), requestId},
                              {QStringLiteral("key"), key}});
    // With 303 the browser fetches the target by GET, so reloading the status page does not send
    // the form again.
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
    // Both ids go into record and document paths below, so they are checked first. An empty key is
    // refused without a lookup.
    if (!isValidMeetingId(meetingId) || !cloud::DocPath::isValidSegment(requestId) || key.isEmpty())
        return notAvailable();
    const auto record = m_data.record(pageRecord(requestId));
    const auto stored = [&record](const char* name) {
        return record ? record->value(QLatin1String(name)).toString().value_or(QString())
                      : QString();
    };
    // The record must belong to the meeting named in the address, the key must hash to the stored
    // value, and the expiry must lie ahead. A missing expiry reads as 0 and counts as passed.
    if (!record || stored("meetingId") != meetingId ||
        !AppData::sameSecret(stored("keyHash").toLatin1(), AppData::hashSecret(key).toLatin1()) ||
        record->value(QStringLiteral("expiresAt")).toInt().value_or(0) <= nowSeconds())
        return notAvailable();
    const bool detached = record->value(QStringLiteral("detached")).toBool().value_or(false);
    const auto joinRequest =
        detached ? std::nullopt : m_data.document(joinRequestsOf(meetingId) + '/' + requestId);
    // The page also closes when its join request has been removed or its meeting deleted, even if
    // the record has not expired.
    if ((!detached && !joinRequest) || !openMeeting(m_data, meetingId))
        return notAvailable();
    // A request that was not written waits as long as its page lasts.
    const QString decision =
        detached ? QStringLiteral("pending")
                 : joinRequest->value(QStringLiteral("status")).toString().value_or(QString());
    const QString participantId =
        detached
            ? stored("participantId")
            : joinRequest->value(QStringLiteral("participantId")).toString().value_or(QString());
    // Who asked, as the person gave it: a name or an address (a user id stays as it is).
    const QString asked = participantId.startsWith(QLatin1String("em:")) ||
                                  participantId.startsWith(QLatin1String("nm:"))
                              ? participantId.mid(3)
                              : participantId;
    // Any status other than "approved" or "rejected", an empty one included, is shown as waiting.
    // The refresh is set in that branch alone, so the page stops reloading once there is a
    // decision.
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

// Takes every page record with expiresAt at or before the given time, the same boundary at which
// status() stops showing a page. Returns how many records were deleted; withdrawn join requests
// are not counted.
int purgeExpiredJoinPages(AppData& data, qint64 now) {
    int purged = 0;
    for (const cloud::StoredDocument& record :
         data.records(kPageRecords, {{QStringLiteral("expiresAt"), cloud::FilterOp::LessThanOrEqual,
                                      core::DocValue(now)}})) {
        const QString meetingId =
            record.fields.value(QStringLiteral("meetingId")).toString().value_or(QString());
        // The last segment of the record's path is the request id shared with the join request.
        const QString requestPath =
            joinRequestsOf(meetingId) + '/' + record.path.section(QLatin1Char('/'), -1);
        // A request nobody decided in a day is withdrawn with its page; a decided one stays
        // with its meeting.
        if (isValidMeetingId(meetingId)) {
            // Done before the page record is deleted, since that record is what leads here to the
            // join request.
            const auto joinRequest = data.document(requestPath);
            if (joinRequest && joinRequest->value(QStringLiteral("status")).toString() ==
                                   QStringLiteral("pending"))
                (void)data.writeDocument(requestPath, cloud::WriteMode::Delete, {});
        }
        // A record that could not be deleted is not counted, and the next run finds it again.
        if (data.deleteRecord(record.path))
            ++purged;
    }
    return purged;
}

// Deletes the meeting's page records whatever their age, which closes their status pages. The join
// requests under the meeting are not touched here.
void removeJoinPagesOf(AppData& data, const QString& meetingId) {
    for (const cloud::StoredDocument& record : data.records(
             kPageRecords, {{QStringLiteral("meetingId"), cloud::FilterOp::Equal, meetingId}}))
        (void)data.deleteRecord(record.path);
}

void registerJoinPage(AppService& service) {
    BackendServer& server = service.server();
    AppData& data = service.data();
    // The route's function shares ownership, so the page object lives as long as the route.
    auto page = std::make_shared<JoinPage>(data, server.tokens(), service.rates());
    server.downloadServer()->addRoute(
        [page](const HttpRequest& request) { return page->answer(request); });
    // The service is the timer's parent and the connection's context, so both end with it and the
    // captured store reference is not used by a later tick. The first purge comes one full
    // interval after the start; until then status() refuses expired pages by itself.
    auto* purge = new QTimer(&service);
    purge->setInterval(std::chrono::milliseconds(JoinPage::kPurgeIntervalMs));
    QObject::connect(purge, &QTimer::timeout, &service, [&data] {
        if (const int purged = purgeExpiredJoinPages(data, nowSeconds()); purged > 0)
            core::logger.info(QStringLiteral("[JoinPage] %1 expired requests removed").arg(purged));
    });
    purge->start();
}

} // namespace mavunt::backend::app
