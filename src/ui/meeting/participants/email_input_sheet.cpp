/*
 * Lets the host pick e-mail addresses, from suggestions or typed, and invites them in one go.
 * m_selected is the shared state: tiles, chips and the Enter key change it and then call render(),
 * which rebuilds the selection row, the suggestions and the button from it, while typing changes
 * m_query and rebuilds the suggestions alone. invite() passes the picked addresses one after
 * another to onSubmitEmail and then emits closeRequested, which showSheet has connected to
 * finishing the overlay.
 */
#include "ui/meeting/participants/email_input_sheet.h"

#include "core/email_utils.h"
#include "l10n/lt.h"
#include "ui/meeting/participants/sheet_frame.h"
#include "ui/theme/theme.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/plain_toast.h"
#include "ui/widgets/svg_icon.h"
#include "ui/widgets/tap_area.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr int kMaxSheetWidth = 560;

// A rounded, tappable pill; a selected one is filled.
class ChoiceChip : public QLabel {
public:
    // The selected look is fixed here, for the text colour as well as the fill; showing another
    // state takes a new chip.
    ChoiceChip(const QString& text, bool selected, std::function<void()> onTap, QWidget* parent)
        : QLabel(text, parent), m_selected(selected), m_onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setContentsMargins(14, 6, 14, 6);
        setTextRole(this, Typo::label2, selected ? Token::textOnBrand : Token::textPrimary);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTokens& t = tokensOf(this);
        p.setPen(m_selected ? Qt::NoPen : QPen(t.border, 1));
        p.setBrush(m_selected ? t.primary : Qt::transparent);
        // The half-pixel inset keeps the one-pixel border inside the widget, as a pen is centred
        // on its path. A chip 30 high gets a box of 29 and a radius of 14.5, which makes the ends
        // full half circles.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        // QLabel paints its text on top with a painter of its own, and a widget takes only one
        // active painter at a time, so this one must end first.
        p.end();
        QLabel::paintEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A release outside the chip does not count as a tap, and a chip without a callback leaves
        // the event to others.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            m_onTap) {
            event->accept();
            m_onTap();
        }
    }

private:
    bool m_selected;
    std::function<void()> m_onTap;
};

// One known address: the name over the address, a mark for selected or invited.
class SuggestionTile : public TapArea {
public:
    // An invited address stays tappable; when picked, it is counted as skipped by
    // EmailInputSheet::invite().
    SuggestionTile(const state::EmailSuggestion& suggestion, bool selected, bool invited,
                   std::function<void()> onTap, QWidget* parent)
        : TapArea(std::move(onTap), parent) {
        setObjectName(QStringLiteral("suggestionTile"));
        setProperty("email", suggestion.email());
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 8, 4, 8);
        row->setSpacing(12);
        // Selected wins over invited: a tile that is both shows the check mark, while its greyed
        // text and the "(invited)" suffix still tell the other state.
        const QString icon = selected  ? QStringLiteral("assets/icons/icon-check-20.svg")
                             : invited ? QStringLiteral("assets/icons/icon-info-20.svg")
                                       : QString();
        // The empty circle has the size of the icons, so the texts line up in all tiles; the
        // radius of 10 is half of its 20 pixels.
        if (icon.isEmpty()) {
            auto* circle = new QWidget(this);
            circle->setFixedSize(20, 20);
            circle->setObjectName(QStringLiteral("radioCircle"));
            circle->setStyleSheet(QStringLiteral("border: 2px solid %1; border-radius: 10px;")
                                      .arg(tokensOf(this).borderStrong.name()));
            row->addWidget(circle);
        } else {
            auto* glyph = new SvgIcon(icon, QSize(20, 20), this);
            glyph->setTint(selected ? Token::primary : Token::iconSecondary);
            row->addWidget(glyph);
        }
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new QLabel(suggestion.display(), this);
        // QLabel guesses the format by default, so a name that looks like markup would be rendered
        // as such; plain text shows it as it is.
        title->setTextFormat(Qt::PlainText);
        setTextRole(title, Typo::label1, invited ? Token::textDisabled : Token::textPrimary);
        QString sub = suggestion.email();
        if (invited)
            sub += QStringLiteral(" (invited)");
        auto* subtitle = new QLabel(sub, this);
        subtitle->setTextFormat(Qt::PlainText);
        setTextRole(subtitle, Typo::caption2, invited ? Token::textDisabled : Token::textTertiary);
        texts->addWidget(title);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
    }
};

// A selected address with a close mark that deselects it.
QWidget* selectedChip(const QString& address, bool invited, std::function<void()> onRemove,
                      QWidget* parent) {
    auto* chip = new QWidget(parent);
    chip->setObjectName(QStringLiteral("selectedChip"));
    // The selector names the chip, because a bare rule would also give the labels and icons inside
    // it the background and rounded corners.
    chip->setStyleSheet(
        QStringLiteral("QWidget#selectedChip { background: %1; border-radius: 14px; }")
            .arg(tokensOf(parent).surfaceMuted.name()));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(10, 2, 4, 2);
    row->setSpacing(4);
    if (invited) {
        auto* info =
            new SvgIcon(QStringLiteral("assets/icons/icon-info-20.svg"), QSize(14, 14), chip);
        info->setTint(Token::iconSecondary);
        row->addWidget(info);
    }
    auto* text = new QLabel(invited ? address + QStringLiteral(" (invited)") : address, chip);
    text->setTextFormat(Qt::PlainText);
    setTextRole(text, Typo::caption2, invited ? Token::textDisabled : Token::textPrimary);
    row->addWidget(text);
    auto* close = new ChoiceChip(QStringLiteral("×"), false, std::move(onRemove), chip);
    close->setObjectName(QStringLiteral("removeSelected"));
    // Replaces the wide margins that ChoiceChip sets for itself, so the mark stays small beside
    // the address.
    close->setContentsMargins(4, 0, 4, 0);
    row->addWidget(close);
    return chip;
}

} // namespace

// Creates the widgets top to bottom and calls render() last, since render() uses the selection
// row, the suggestion column, the "no matches" label and the invite button, which must all exist
// by then. The sheet may be built without a parent; showSheet gives it one.
EmailInputSheet::EmailInputSheet(models::JMeeting meeting, Callbacks callbacks, const l10n::Lt& lt,
                                 QWidget* parent)
    : QWidget(parent), m_meeting(std::move(meeting)), m_callbacks(std::move(callbacks)), m_lt(lt) {
    setObjectName(QStringLiteral("emailInputSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(12);
    column->addWidget(sheetHandle(this), 0, Qt::AlignHCenter);

    QHBoxLayout* chips = buildChips();
    column->addLayout(chips);

    buildField(lt);
    column->addWidget(m_field);

    m_selectionRow = new QWidget(this);
    // A fixed height keeps the field and the list in place when the hint gives way to chips.
    m_selectionRow->setFixedHeight(36);
    m_selectionLayout = new QHBoxLayout(m_selectionRow);
    m_selectionLayout->setContentsMargins(0, 0, 0, 0);
    m_selectionLayout->setSpacing(6);
    column->addWidget(m_selectionRow);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    m_suggestionColumn = new QVBoxLayout(list);
    m_suggestionColumn->setContentsMargins(0, 0, 0, 0);
    m_suggestionColumn->setSpacing(0);
    scroll->setWidget(list);
    // The list takes the height that is left, so a long one scrolls and the button stays in view.
    column->addWidget(scroll, 1);
    m_noMatches = new QLabel(QStringLiteral("No matches. Press Enter to add."), this);
    m_noMatches->setObjectName(QStringLiteral("noMatches"));
    m_noMatches->setAlignment(Qt::AlignCenter);
    setTextRole(m_noMatches, Typo::body2, Token::textTertiary);
    column->addWidget(m_noMatches);

    m_invite = new DefaultButton(lt.common_add(), tokensOf(this).primary, this);
    m_invite->setObjectName(QStringLiteral("inviteButton"));
    m_invite->setTextColor(tokensOf(this).onPrimary);
    m_invite->setFixedHeight(44);
    // invite() is a coroutine and the tap handler cannot wait for it, so m_tasks takes it over.
    m_invite->setOnTap([this] { m_tasks.start(invite()); });
    column->addWidget(m_invite);
    render();
    m_field->setFocus();
}

// The ways to add someone: the consent code, a LinkedIn invite, or an address typed here.
QHBoxLayout* EmailInputSheet::buildChips() {
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    auto* consent = new ChoiceChip(
        QStringLiteral("Consent QR"), false,
        [this] {
            // The callbacks are optional and tested at the tap, so without one the chip is shown
            // but does nothing.
            if (m_callbacks.onConsentQr)
                m_callbacks.onConsentQr();
        },
        this);
    consent->setObjectName(QStringLiteral("chipConsentQr"));
    auto* linkedin = new ChoiceChip(
        QStringLiteral("LinkedIn Invite"), false,
        [this] {
            if (m_callbacks.onLinkedInInvite)
                m_callbacks.onLinkedInInvite();
        },
        this);
    linkedin->setObjectName(QStringLiteral("chipLinkedInInvite"));
    // Drawn as selected for good, because the address field is part of this sheet; a tap only
    // brings the focus back to it. m_field is read at the tap, so the chips may be built before
    // the field.
    auto* email = new ChoiceChip(
        QStringLiteral("Email"), true, [this] { m_field->setFocus(); }, this);
    email->setObjectName(QStringLiteral("chipEmail"));
    chips->addWidget(consent);
    chips->addWidget(linkedin);
    chips->addWidget(email);
    chips->addStretch(1);
    return chips;
}

// The search field: typing filters the suggestions, Enter adds an address.
void EmailInputSheet::buildField(const l10n::Lt& lt) {
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("emailField"));
    m_field->setPlaceholderText(lt.addContactBottomSheet_emailHint());
    m_field->setMinimumHeight(44);
    m_field->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_field->addAction(QIcon(renderSvgIcon(QStringLiteral("assets/icons/icon-search-20.svg"),
                                           QSize(20, 20), tokensOf(this).iconSecondary)),
                       QLineEdit::LeadingPosition);
    setTextRole(m_field, Typo::body1, Token::textPrimary);
    // textChanged also fires when the code changes the text, so the clear() in submitIfEmail
    // resets the filter too. Because of the trimming, a field with nothing but spaces counts as an
    // empty query.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_query = text.trimmed();
        renderSuggestions();
    });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { submitIfEmail(m_field->text()); });
}

// The id is "em:" followed by the address, the form AddParticipantRoad::submitEmail adds; the two
// must stay alike. The comparison is exact, so a different letter case does not match. It reads
// the meeting this sheet holds, while addParticipant tests the live one again.
bool EmailInputSheet::alreadyInMeeting(const QString& address) const {
    return m_meeting.participantIds().contains(QStringLiteral("em:") + address);
}

void EmailInputSheet::toggleSelect(const QString& address) {
    // removeOne tells whether the address was there, so one call both tests and deselects. New
    // picks go to the end, which keeps the chips in the order of picking.
    if (!m_selected.removeOne(address))
        m_selected.append(address);
    render();
}

bool EmailInputSheet::submitIfEmail(const QString& text) {
    const QString address = text.trimmed();
    // Rejected text stays in the field, so the user can correct it.
    if (address.isEmpty() || !core::emailUtils::isValidInviteEmail(address)) {
        showPlainToast(this, m_lt.meetingRoom_invalidEmail(), ToastLength::Short);
        return false;
    }
    // Unlike toggleSelect, entering an address that is already picked keeps it, once, and still
    // gives true. It is added before clear(), whose textChanged rebuilds the suggestions and so
    // already marks it.
    if (!m_selected.contains(address))
        m_selected.append(address);
    m_field->clear();
    render();
    return true;
}

// Invites the picked addresses one at a time and returns how many were added and how many were
// already in the meeting. A failed one is in neither number: of four picked, with one already
// present and one failing, the toast reads "Invited 2, Skipped 1".
QCoro::Task<EmailInputSheet::InviteCount> EmailInputSheet::invite() {
    QPointer<EmailInputSheet> self(this);
    InviteCount count;
    // While a run is under way or with nothing picked, this returns zeros and shows no toast, so a
    // second tap cannot send the addresses twice.
    if (m_inviting || m_selected.isEmpty())
        co_return count;
    m_inviting = true;
    m_invite->setBusy(true);
    // The selection can still change during the waits below, so the loop goes over a list of its
    // own.
    QStringList toInvite;
    for (const QString& address : std::as_const(m_selected)) {
        if (alreadyInMeeting(address))
            ++count.skipped;
        else
            toInvite.append(address);
    }
    // A copy held by the coroutine, so the function being awaited does not go away with the sheet.
    const auto submit = m_callbacks.onSubmitEmail;
    for (const QString& address : toInvite) {
        if (!submit)
            break;
        auto adding = submit(address);
        const bool added = co_await std::move(adding);
        // The sheet may be destroyed during the wait; from then on only locals may be used, so the
        // count so far is returned without a toast.
        if (!self)
            co_return count;
        if (added)
            ++count.invited;
    }
    m_inviting = false;
    m_invite->setBusy(false);
    // Shown on the window, not on the sheet, which is about to close.
    showPlainToast(window(),
                   QStringLiteral("Invited %1, Skipped %2").arg(count.invited).arg(count.skipped),
                   ToastLength::Short);
    m_selected.clear();
    render();
    // Emitted last, when the state is reset and the toast is up, because the connected slot
    // finishes the overlay.
    emit closeRequested();
    co_return count;
}

// To be called after each change of m_selected. With three addresses picked the button reads
// "Invite 3", counting those already in the meeting too; with none it shows the plain "add" text
// and is disabled.
void EmailInputSheet::render() {
    renderSelection();
    renderSuggestions();
    const bool any = !m_selected.isEmpty();
    m_invite->setText(any ? QStringLiteral("Invite %1").arg(m_selected.size()) : m_lt.common_add());
    m_invite->setEnabled(any);
}

void EmailInputSheet::renderSelection() {
    // Deleting a layout item does not delete its widget, so both are deleted here. A stretch has
    // no widget, and deleting the null pointer does nothing.
    while (QLayoutItem* item = m_selectionLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_selected.isEmpty()) {
        auto* none =
            new QLabel(QStringLiteral("No selection. Pick emails to invite."), m_selectionRow);
        none->setObjectName(QStringLiteral("noSelection"));
        setTextRole(none, Typo::caption2, Token::textTertiary);
        m_selectionLayout->addWidget(none);
        m_selectionLayout->addStretch(1);
        return;
    }
    // Many chips make the strip wider than the row; it scrolls without showing a bar, and the
    // count stands outside it so that it stays visible.
    auto* scroll = new QScrollArea(m_selectionRow);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* strip = new QWidget(scroll);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (const QString& address : std::as_const(m_selected)) {
        row->addWidget(selectedChip(
            address, alreadyInMeeting(address), [this, address] { toggleSelect(address); }, strip));
    }
    row->addStretch(1);
    scroll->setWidget(strip);
    m_selectionLayout->addWidget(scroll, 1);
    auto* count = new QLabel(QString::number(m_selected.size()), m_selectionRow);
    count->setObjectName(QStringLiteral("selectionCount"));
    setTextRole(count, Typo::label1, Token::textSecondary);
    m_selectionLayout->addWidget(count);
}

void EmailInputSheet::renderSuggestions() {
    while (QLayoutItem* item = m_suggestionColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Asked again at each rebuild with the current query; without the callback the list is simply
    // empty.
    const QList<state::EmailSuggestion> suggestions = m_callbacks.suggestEmails
                                                          ? m_callbacks.suggestEmails(m_query)
                                                          : QList<state::EmailSuggestion>();
    // At most eight tiles are shown, with a line before each but the first: twenty suggestions
    // give eight tiles and seven lines.
    for (qsizetype i = 0; i < suggestions.size() && i < 8; ++i) {
        const QString address = suggestions[i].email();
        if (i > 0) {
            auto* line = new QWidget;
            line->setFixedHeight(1);
            setFillRole(line, Token::border);
            m_suggestionColumn->addWidget(line);
        }
        m_suggestionColumn->addWidget(new SuggestionTile(
            suggestions[i], m_selected.contains(address), alreadyInMeeting(address),
            [this, address] { toggleSelect(address); }, nullptr));
    }
    // Takes up the spare height, so a few tiles stay at the top instead of spreading; the loop
    // above removes it at the next rebuild.
    m_suggestionColumn->addStretch(1);
    // Needs a query: with an empty field and no suggestions the list stays blank, as there is
    // nothing that Enter could add.
    m_noMatches->setVisible(suggestions.isEmpty() && !m_query.isEmpty());
}

// Wraps the sheet in a bottom overlay and returns it for the caller to wait on. The sheet is moved
// into the frame, which owns it from then on, so the caller must not delete it.
ModalOverlay* EmailInputSheet::showSheet(QWidget* context, EmailInputSheet* sheet) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::bottom);
    overlay->setObjectName(QStringLiteral("emailInputSheetLayer"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    auto* frame = new SheetFrame(0.82);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    sheet->setParent(frame);
    column->addWidget(sheet);
    QPointer<ModalOverlay> guard(overlay);
    // A completed invite ends the overlay with true, as a successful LinkedIn scan does in
    // AddParticipantRoad. The guard covers an overlay that is already gone.
    QObject::connect(sheet, &EmailInputSheet::closeRequested, overlay, [guard] {
        if (guard)
            guard->finish(true);
    });
    overlay->setCard(frame, kMaxSheetWidth, 0);
    return overlay;
}

} // namespace mavunt::ui
