/*
 * Keeps one base template plus a body per recipient, and swaps them through the single editor
 * surface as the selection changes. start() builds the recipients and loads the signature, and the
 * first text goes to the surface once editorReady() has been called too. The id being edited
 * decides where the surface's text is saved, so each switch saves first and changes the id
 * afterwards. send() turns the selection into a queue and opens its first e-mail; next() then
 * takes one entry per call. Coroutines hold a QPointer to the editor and check it after each wait,
 * since the object may be gone by then.
 */
#include "state/email/follow_up_email_editor.h"

#include "core/email_utils.h"
#include "core/logger.h"
#include "state/email/follow_up_recipients.h"
#include "state/signature_block.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace mavunt::state {

namespace {

constexpr QLatin1StringView kTag{"[FollowUpEmail] "};

// Korean for "Select a recipient"; send() shows it when nothing is selected.
const QString& noTargetText() {
    static const QString text = QStringLiteral("받는 사람을 선택하세요");
    return text;
}

// The shared address pattern and no control character: anything else could carry a header or a
// second recipient into the mail program.
bool isSendableAddress(const QString& address) {
    return core::emailUtils::isValidEmail(address) &&
           !core::emailUtils::hasControlCharacter(address);
}

} // namespace

// The surface is held by reference, so it must outlive this object. The given body may already
// carry a signature block, which is cut here so that the base template starts without one.
FollowUpEmailEditor::FollowUpEmailEditor(QString subject, QString bodyHtml,
                                         EmailEditorSurface& surface, Sources sources,
                                         QObject* parent)
    : QObject(parent), m_subject(std::move(subject)), m_surface(surface),
      m_sources(std::move(sources)), m_baseHtml(SignatureBlock::stripSignatureBlock(bodyHtml)) {}

void FollowUpEmailEditor::start() {
    // With no id being edited, the editor stands for the base template, and saveCurrentEditing()
    // writes there.
    m_editingId.reset();
    const std::optional<models::JMeeting> meeting =
        m_sources.meeting ? m_sources.meeting() : std::nullopt;
    const std::optional<models::JUser> me = m_sources.me ? m_sources.me() : std::nullopt;
    m_recipients = FollowUpRecipients::build(meeting, me);
    m_selectedIds.clear();
    // All ids are listed although m_allSelected is set as well: tapRecipient() removes single ids
    // from this list, and recomputeAllSelected() compares its size with the recipients.
    for (const models::RecipientTag& recipient : m_recipients)
        m_selectedIds.append(recipient.participantId());
    m_allSelected = true;
    m_loadingRecipients = false;
    emit changed();
    m_tasks.start(loadSignature());
}

QCoro::Task<void> FollowUpEmailEditor::loadSignature() {
    QPointer<FollowUpEmailEditor> self(this);
    // The user and the task are made before the await: GCC 12 destroys a temporary made inside
    // a co_await expression twice, and a signed-in user's fields are then freed twice.
    const std::optional<models::JUser> me = m_sources.me ? m_sources.me() : std::nullopt;
    QCoro::Task<QString> loading =
        SignatureBlock::signatureForFollowUp(m_sources.signature.settings(), me);
    QString html = co_await std::move(loading);
    // The editor may have been destroyed during the wait; touching a member before this check
    // would then use freed memory.
    if (!self)
        co_return;
    m_signatureHtml = std::move(html);
    m_signatureLoading = false;
    // Set before trySetInitialHtml(), which does nothing until both flags are true. If the surface
    // is not ready yet, the later editorReady() call fills it instead.
    m_signatureReady = true;
    emit changed();
    trySetInitialHtml();
}

void FollowUpEmailEditor::editorReady() {
    m_editorReady = true;
    trySetInitialHtml();
}

void FollowUpEmailEditor::trySetInitialHtml() {
    if (m_editorReady && m_signatureReady)
        setEditorWithSignature(m_baseHtml);
}

// Stripping first keeps the text at one signature block even if `html` brought one along. Until a
// signature is loaded, the body goes in without any.
void FollowUpEmailEditor::setEditorWithSignature(const QString& html) {
    const QString body = SignatureBlock::stripSignatureBlock(html);
    m_surface.setHtml(m_signatureHtml ? SignatureBlock::appendSignatureBlock(body, *m_signatureHtml)
                                      : body);
}

// Must run before m_editingId changes: the text on the surface belongs to the id still set here,
// and saving after a switch would store one recipient's text under another.
void FollowUpEmailEditor::saveCurrentEditing() {
    const QString html = SignatureBlock::stripSignatureBlock(m_surface.html());
    if (m_editingId)
        m_bodyByRecipient.insert(*m_editingId, html);
    else
        m_baseHtml = html;
}

QString FollowUpEmailEditor::currentHtml() const {
    const QString body = SignatureBlock::stripSignatureBlock(m_surface.html());
    return m_signatureHtml ? SignatureBlock::appendSignatureBlock(body, *m_signatureHtml) : body;
}

bool FollowUpEmailEditor::isSelected(const QString& id) const {
    return m_allSelected || m_selectedIds.contains(id);
}

QString FollowUpEmailEditor::senderName() const {
    const std::optional<models::JUser> me = m_sources.me ? m_sources.me() : std::nullopt;
    return me ? me->defaultProfile().givenName() : QString();
}

// Picks the name for the greeting: the personal name if it isn't blank, otherwise the label up to
// its "@". A label "kim@host" gives "kim", "@kim" stays whole because nothing precedes the sign,
// and a blank label gives "Client".
QString FollowUpEmailEditor::extractRecipientName(const models::RecipientTag& recipient) {
    if (recipient.personalName()) {
        if (const QString name = recipient.personalName()->trimmed(); !name.isEmpty())
            return name;
    }
    const QString label = recipient.label().trimmed();
    if (const qsizetype at = label.indexOf(QLatin1Char('@')); at >= 0)
        return at == 0 ? label : label.left(at);
    return label.isEmpty() ? QStringLiteral("Client") : label;
}

QString FollowUpEmailEditor::personalizeTemplate(const QString& html,
                                                 const models::RecipientTag& recipient,
                                                 const QString& senderGivenName) {
    // Names come from other people's profiles and addresses: they are text, never markup.
    const QString name = extractRecipientName(recipient).toHtmlEscaped();
    // Putting the placeholder in for itself leaves it visible in the text; ":sender_name:" merely
    // loses its closing colon.
    const QString sender = senderGivenName.isEmpty() ? QStringLiteral(":sender_name")
                                                     : senderGivenName.toHtmlEscaped();
    QString out = html;
    // The form with the closing colon goes first because the shorter one is its beginning. In the
    // other order, ":recipient_name:" would turn into "Ann:" with a stray colon.
    out.replace(QStringLiteral(":recipient_name:"), name);
    out.replace(QStringLiteral(":recipient_name"), name);
    out.replace(QStringLiteral(":sender_name:"), sender);
    out.replace(QStringLiteral(":sender_name"), sender);
    return out;
}

// A stored body wins over the template. With `keep` the freshly personalized text is stored, so
// later changes to the base template no longer reach this recipient; without it the text is made
// for this one use.
QString FollowUpEmailEditor::bodyOf(const models::RecipientTag& recipient, bool keep) {
    if (const auto it = m_bodyByRecipient.constFind(recipient.participantId());
        it != m_bodyByRecipient.constEnd())
        return *it;
    QString body = personalizeTemplate(m_baseHtml, recipient, senderName());
    if (keep)
        m_bodyByRecipient.insert(recipient.participantId(), body);
    return body;
}

std::optional<models::RecipientTag>
FollowUpEmailEditor::nextSelectedAfter(const QString& id) const {
    if (m_selectedIds.isEmpty() || m_recipients.isEmpty())
        return std::nullopt;
    // An unknown id leaves `start` at 0, so the first loop below covers the whole list and the
    // wrapping loop has nothing to do.
    qsizetype start = 0;
    for (qsizetype i = 0; i < m_recipients.size(); ++i) {
        if (m_recipients[i].participantId() == id) {
            start = i + 1;
            break;
        }
    }
    for (qsizetype i = start; i < m_recipients.size(); ++i) {
        if (m_selectedIds.contains(m_recipients[i].participantId()))
            return m_recipients[i];
    }
    // Wraps round to the recipients up to and including `id`. With A, B, C in the list, A selected
    // and `id` C, `start` is 3: the first loop finds nothing and this one returns A.
    for (qsizetype i = 0; i < start && i < m_recipients.size(); ++i) {
        if (m_selectedIds.contains(m_recipients[i].participantId()))
            return m_recipients[i];
    }
    return std::nullopt;
}

// Comparing sizes is enough because the selection holds only ids of listed recipients, each once.
// An empty recipient list never counts as all selected.
void FollowUpEmailEditor::recomputeAllSelected() {
    m_allSelected = !m_recipients.isEmpty() && m_selectedIds.size() == m_recipients.size();
}

void FollowUpEmailEditor::tapRecipient(const QString& id) {
    const auto it = std::find_if(m_recipients.cbegin(), m_recipients.cend(),
                                 [&](const auto& r) { return r.participantId() == id; });
    if (it == m_recipients.cend())
        return;
    // A copy, since the receivers of changed() run before it is used for the body further down.
    const models::RecipientTag recipient = *it;
    saveCurrentEditing();
    const bool wasSelected = m_selectedIds.contains(id);
    if (wasSelected)
        m_selectedIds.removeAll(id);
    else
        m_selectedIds.append(id);
    recomputeAllSelected();
    emit changed();
    QString body;
    if (wasSelected) {
        // Deselecting someone who isn't being edited leaves the editor's text alone. Their stored
        // body is kept too, so selecting them again brings it back.
        if (m_editingId != id)
            return;
        // The tapped id has already left the selection, so the search can't return it. With nobody
        // else selected, the editor goes back to the base template.
        if (const std::optional<models::RecipientTag> next = nextSelectedAfter(id)) {
            m_editingId = next->participantId();
            body = bodyOf(*next, true);
        } else {
            m_editingId.reset();
            body = m_baseHtml;
        }
    } else {
        m_editingId = id;
        body = bodyOf(recipient, true);
    }
    setEditorWithSignature(body);
}

void FollowUpEmailEditor::tapAll() {
    saveCurrentEditing();
    m_editingId.reset();
    setEditorWithSignature(m_baseHtml);
    m_selectedIds.clear();
    // m_allSelected still holds the state before the tap. With three recipients, all three
    // selected become none, while two or none selected become three; the clear above keeps ids
    // from being listed twice.
    if (!m_allSelected) {
        for (const models::RecipientTag& recipient : m_recipients)
            m_selectedIds.append(recipient.participantId());
    }
    recomputeAllSelected();
    emit changed();
}

QCoro::Task<void> FollowUpEmailEditor::send(QString subject) {
    QPointer<FollowUpEmailEditor> self(this);
    // Takes in the text still on the surface; without this the last edits would be missing from
    // the queued bodies.
    saveCurrentEditing();
    QList<models::RecipientTag> targets;
    for (const models::RecipientTag& recipient : m_recipients) {
        if (m_allSelected || m_selectedIds.contains(recipient.participantId()))
            targets.append(recipient);
    }
    if (targets.isEmpty()) {
        emit toastRequested(noTargetText());
        co_return;
    }
    // Falls back to the default signature when send() runs before the stored one has loaded.
    const QString signature = m_signatureHtml.value_or(
        SignatureBlock::defaultSignatureHtml(m_sources.me ? m_sources.me() : std::nullopt));
    QList<QueuedEmail> queue;
    QStringList refused;
    for (const models::RecipientTag& target : targets) {
        if (!isSendableAddress(target.email())) {
            refused.append(target.label());
            continue;
        }
        // Bodies made here aren't kept, so recipients never opened in the editor still follow
        // later changes to the base template.
        const QString body = SignatureBlock::stripSignatureBlock(bodyOf(target, false));
        queue.append(QueuedEmail{target.email(), subject,
                                 SignatureBlock::appendSignatureBlock(body, signature)});
    }
    if (!refused.isEmpty()) {
        core::logger.warning(kTag +
                             QStringLiteral("Left out %1 recipient(s) with an unusable address")
                                 .arg(refused.size()));
        emit toastRequested(QStringLiteral("Not a valid address, left out: ") +
                            refused.join(QStringLiteral(", ")));
    }
    // The new queue replaces any earlier one, even when each address was refused and it is empty;
    // next() then has nothing to open.
    m_queue = std::move(queue);
    m_queueIndex = 0;
    if (m_queue.isEmpty())
        co_return;
    // The index counts the e-mails handed out so far and is also the position of the next one, so
    // the first e-mail makes it 1.
    m_queueIndex = 1;
    const bool opened = co_await openComposer(m_queue.first());
    if (!self || !opened)
        co_return;
    showProgressOrDone();
}

QCoro::Task<void> FollowUpEmailEditor::next() {
    QPointer<FollowUpEmailEditor> self(this);
    if (m_queueIndex >= m_queue.size())
        co_return;
    // Copied out of the queue because another send() may replace m_queue during the wait below.
    const QueuedEmail email = m_queue.at(m_queueIndex);
    ++m_queueIndex;
    const bool opened = co_await openComposer(email);
    if (!self)
        co_return;
    if (!opened) {
        // Not opened: it does not count, so the count stays true for a later Next.
        --m_queueIndex;
        co_return;
    }
    showProgressOrDone();
}

QCoro::Task<bool> FollowUpEmailEditor::openComposer(QueuedEmail email) {
    QPointer<FollowUpEmailEditor> self(this);
    // Starts as an error so that having no composer takes the same failure path below as a
    // composer that could not open.
    core::Status opened =
        core::Error::make(core::errc::kUninitialized, QStringLiteral("no mail composer"));
    if (m_sources.composer) {
        m_openingComposer = true;
        emit changed();
        QCoro::Task<core::Status> opening = m_sources.composer->open(std::move(email), &m_tasks);
        opened = co_await std::move(opening);
    }
    if (!self)
        co_return false;
    // The flag is true only if a composer was called, so changed() goes out just when there is a
    // busy state to end.
    if (std::exchange(m_openingComposer, false))
        emit changed();
    // The reason is told to the user here; callers get only false and need no message of their
    // own.
    if (!opened) {
        core::logger.error(kTag + QStringLiteral("batch send error: ") + opened.error().message);
        emit toastRequested(opened.error().code == core::errc::kResourceExhausted
                                ? QStringLiteral("Email body is too large to open in the mail "
                                                 "program")
                                : QStringLiteral("Failed to open email composer"));
        co_return false;
    }
    co_return true;
}

// With three queued e-mails, index 1 shows "Opened 1/3" and offers Next; index 3 shows "All
// composers opened (3/3)" without it. A single recipient goes straight to the second text, where
// one arg() fills both places.
void FollowUpEmailEditor::showProgressOrDone() {
    const int k = m_queueIndex;
    const int m = int(m_queue.size());
    if (k < m)
        emit progressShown(QStringLiteral("Opened %1/%2").arg(k).arg(m), true);
    else
        emit progressShown(QStringLiteral("All composers opened (%1/%1)").arg(m), false);
}

QCoro::Task<void> FollowUpEmailEditor::applySignature(QString html) {
    if (html.trimmed().isEmpty())
        co_return;
    QPointer<FollowUpEmailEditor> self(this);
    co_await m_sources.signature.save(html);
    if (!self)
        co_return;
    m_signatureHtml = html;
    emit changed();
    // Only the visible text needs its block exchanged: the base template and stored bodies hold
    // none and get the new signature when they are next shown or sent.
    const QString body = SignatureBlock::stripSignatureBlock(m_surface.html());
    m_surface.setHtml(SignatureBlock::appendSignatureBlock(body, html));
}

// Without a signed-in user the name and address are placeholders and the rest is empty. With one,
// only the name has a fallback: full name, given name, then placeholder; the other fields are
// passed on even when empty.
FollowUpEmailEditor::SenderDetails FollowUpEmailEditor::senderDetails() const {
    const std::optional<models::JUser> me = m_sources.me ? m_sources.me() : std::nullopt;
    if (!me)
        return {QString::fromLatin1(SignatureBlock::kPlaceholderName),
                QString::fromLatin1(SignatureBlock::kPlaceholderEmail),
                {},
                {}};
    const models::JProfile& p = me->defaultProfile();
    QString name = !p.name().isEmpty() ? p.name()
                   : !p.givenName().isEmpty()
                       ? p.givenName()
                       : QString::fromLatin1(SignatureBlock::kPlaceholderName);
    return {name, p.email(), p.companyName(), p.companyPosition()};
}

} // namespace mavunt::state
