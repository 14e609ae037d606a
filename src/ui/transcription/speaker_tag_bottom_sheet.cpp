/*
 * Lets the user name the speakers of a transcript in a sheet at the bottom of the window. The
 * constructor collects the speaker numbers from the request's utterances and builds one block for
 * each, with a name field and, when there are recipients, a row of chips. A tapped chip writes its
 * label into the field, and the fields alone decide what saveTags() hands to the request's onSave.
 * The sheet then emits closeRequested, which the overlay built around it turns into its result.
 * Opening the sheet runs that overlay in a task scope owned by the host widget.
 */
#include "ui/transcription/speaker_tag_bottom_sheet.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "l10n/lt.h"
#include "ui/theme/theme.h"
#include "ui/transcription/speaker_palette.h"
#include "ui/widgets/bottom_button.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/rounded_box.h"

#include "meeting.pb.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace mavunt::ui {

namespace {

// One 32-pixel chip plus the strip's margins of 4 above and below.
constexpr int kChipRowHeight = 40;
constexpr int kChipMaxTextWidth = 140;

// A participant choice: a person icon and the label, highlighted while chosen for its speaker.
class ParticipantChip : public QAbstractButton {
public:
    ParticipantChip(const QString& label, QWidget* parent) : QAbstractButton(parent) {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(32);
    }

    void setChosen(bool chosen) {
        m_chosen = chosen;
        // The chosen label is bold and so usually wider; the layout has to ask sizeHint() again.
        updateGeometry();
        update();
    }
    bool isChosen() const { return m_chosen; }

    QSize sizeHint() const override {
        const QFontMetrics metrics(textFont());
        const QString shown = metrics.elidedText(text(), Qt::ElideRight, kChipMaxTextWidth);
        // 34 on the left for the icon, then the text, then 14. The widest chip is 34 + 140 + 14 =
        // 188, which leaves paintEvent() 142 for a text of at most 140.
        return {34 + metrics.horizontalAdvance(shown) + 14, 32};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTokens& t = tokensOf(this);
        const QColor violet = SpeakerTagBottomSheet::kViolet;
        const QColor ink = m_chosen ? violet : t.textSecondary;
        // The half-pixel inset centres the 1-pixel border on whole pixels instead of blurring it
        // over two.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(m_chosen ? violet : t.border, 1));
        p.setBrush(m_chosen ? QColor(violet.red(), violet.green(), violet.blue(), 28) : t.surface);
        p.drawRoundedRect(box, 16, 16);
        // The person: a head over shoulders.
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(QRectF(16, 8, 7, 7));
        QPainterPath shoulders;
        shoulders.moveTo(13, 24);
        shoulders.cubicTo(13, 17, 26, 17, 26, 24);
        shoulders.closeSubpath();
        p.drawPath(shoulders);
        p.setPen(ink);
        p.setFont(textFont());
        const QString shown =
            QFontMetrics(textFont()).elidedText(text(), Qt::ElideRight, kChipMaxTextWidth);
        p.drawText(QRect(34, 0, width() - 34 - 12, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   shown);
    }

private:
    // Shared by sizeHint() and paintEvent(), so the text is drawn with the same metrics it was
    // measured with.
    QFont textFont() const {
        QFont f = font();
        f.setPixelSize(14);
        f.setWeight(m_chosen ? QFont::Bold : QFont::Normal);
        return f;
    }

    bool m_chosen = false;
};

// The speaker's label: its colour on a tint of it, with a border of it.
QLabel* speakerChip(int speaker, QWidget* parent) {
    auto* label = new QLabel(SpeakerTagBottomSheet::speakerLabel(speaker), parent);
    label->setObjectName(QStringLiteral("speakerLabel%1").arg(speaker));
    const QColor c = SpeakerTagBottomSheet::labelColor(speaker);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, 26); "
                                        "border: 1px solid %1; border-radius: 12px; "
                                        "padding: 4px 10px; font-weight: 600; font-size: 14px; }")
                             .arg(c.name())
                             .arg(c.red())
                             .arg(c.green())
                             .arg(c.blue()));
    return label;
}

// The round × of the header.
class CloseGlyph : public QAbstractButton {
public:
    explicit CloseGlyph(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Close"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tokensOf(this).iconPrimary, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 10), QPointF(22, 22));
        p.drawLine(QPointF(22, 10), QPointF(10, 22));
    }
};

} // namespace

SpeakerTagBottomSheet::SpeakerTagBottomSheet(SpeakerSheetRequest request, const l10n::Lt& lt,
                                             QWidget* parent)
    : QWidget(parent), m_request(std::move(request)) {
    setObjectName(QStringLiteral("speakerTagSheet"));
    // Collects each number once, in order of first appearance; request has been moved from, so
    // m_request is read. Utterances of speakers 2, 0, 2, 1 give 2, 0, 1.
    for (const PUtterance& u : m_request.utterances) {
        // An utterance without a number is speaker 0, the field's default.
        const int speaker = u.speaker();
        if (!m_speakerNumbers.contains(speaker))
            m_speakerNumbers.append(speaker);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 16);
    column->setSpacing(0);
    auto* handle = new RoundedBox(Token::borderStrong, 2, this);
    handle->setFixedSize(40, 4);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(20, 0, 12, 0);
    auto* title = new QLabel(QStringLiteral("Speaker Names"), this);
    setTextRole(title, Typo::title1, Token::textPrimary);
    header->addWidget(title, 1);
    auto* close = new CloseGlyph(this);
    close->setObjectName(QStringLiteral("speakerSheetClose"));
    connect(close, &QAbstractButton::clicked, this, [this] {
        // Ignored during a save, so this button cannot end the sheet before saveTags() does. The
        // false reports that nothing was saved.
        if (!m_saving)
            emit closeRequested(false);
    });
    m_close = close;
    header->addWidget(close);
    column->addLayout(header);
    column->addSpacing(8);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("speakerSheetBlocks"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* blocks = new QWidget(scroll);
    blocks->setAutoFillBackground(false);
    auto* list = new QVBoxLayout(blocks);
    list->setContentsMargins(20, 4, 20, 4);
    list->setSpacing(16);
    for (int speaker : shownSpeakers())
        list->addWidget(buildBlock(speaker, blocks));
    list->addStretch(1);
    scroll->setWidget(blocks);
    scroll->viewport()->setAutoFillBackground(false);
    // Room for the blocks up to a point; more scroll. The sheet's height follows from it.
    const int blockHeight = m_request.recipients.isEmpty() ? 52 : 100;
    // A chip row adds its 40 pixels and the column's spacing of 8 to a block's 52. Three speakers
    // with chips ask for 308; five would ask for 508 and are held to 440, and the rest scrolls.
    scroll->setMinimumHeight(std::min(440, int(m_speakerNumbers.size()) * blockHeight + 8));
    column->addWidget(scroll, 1);

    column->addSpacing(12);
    m_save = new BottomButton(lt.common_save(), QStringLiteral("L"), this);
    m_save->setObjectName(QStringLiteral("speakerSheetSave"));
    m_save->setOnTap([this] { m_tasks.start(saveTags()); });
    column->addWidget(m_save, 0, Qt::AlignHCenter);
}

SpeakerTagBottomSheet::~SpeakerTagBottomSheet() = default;

QList<int> SpeakerTagBottomSheet::shownSpeakers() const {
    // Sorts a copy: the sheet shows speakers by number, while tagsToSave() keeps the order of
    // first appearance.
    QList<int> sorted = m_speakerNumbers;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

QString SpeakerTagBottomSheet::speakerLabel(int speaker) {
    // Widened to 64 bits so that adding 1 cannot overflow.
    return QStringLiteral("Speaker %1").arg(qint64(speaker) + 1);
}

QColor SpeakerTagBottomSheet::labelColor(int speaker) {
    return speakerColor(speaker, kViolet);
}

QWidget* SpeakerTagBottomSheet::buildBlock(int speaker, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("speakerBlock%1").arg(speaker));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addWidget(speakerChip(speaker, block));
    auto* field = new QLineEdit(block);
    field->setObjectName(QStringLiteral("speakerName%1").arg(speaker));
    field->setPlaceholderText(QStringLiteral("Enter name"));
    // The first tag of this number fills the field. No chip is highlighted for it, since m_chosen
    // is filled in tapChip().
    for (const models::JSpeakerTag& tag : m_request.speakerTags) {
        if (tag.speakerId() == speaker) {
            field->setText(tag.name());
            break;
        }
    }
    const AppTokens& t = tokensOf(this);
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 10px; "
                                        "padding: 6px 10px; background: transparent; "
                                        "font-size: 15px; }"
                                        "QLineEdit:focus { border-color: %2; }")
                             .arg(t.border.name(QColor::HexArgb), kViolet.name()));
    // tagsToSave() dereferences the field of every collected number without a check, so each
    // number needs its block built.
    m_fields.insert(speaker, field);
    row->addWidget(field, 1);
    column->addLayout(row);
    if (!m_request.recipients.isEmpty())
        column->addWidget(buildChipRow(speaker, block));
    return block;
}

QWidget* SpeakerTagBottomSheet::buildChipRow(int speaker, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("speakerChips%1").arg(speaker));
    scroll->setFixedHeight(kChipRowHeight);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->horizontalScrollBar()->setSingleStep(24);
    auto* strip = new QWidget(scroll);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    QList<QWidget*> chips;
    for (int i = 0; i < m_request.recipients.size(); ++i) {
        auto* chip = new ParticipantChip(m_request.recipients[i].label(), strip);
        chip->setObjectName(QStringLiteral("participantChip%1_%2").arg(speaker).arg(i));
        // The chip carries its index into m_request.recipients, so that list must keep its order
        // while the sheet lives.
        connect(chip, &QAbstractButton::clicked, this, [this, speaker, i] { tapChip(speaker, i); });
        row->addWidget(chip);
        chips.append(chip);
    }
    row->addStretch(1);
    scroll->setWidget(strip);
    // Lets the strip fill a wider row, where the stretch keeps the chips to the left; a strip
    // wider than the row is scrolled with its bars hidden.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    strip->setAutoFillBackground(false);
    m_chips.insert(speaker, chips);
    return scroll;
}

void SpeakerTagBottomSheet::refreshChips(int speaker) {
    const QList<QWidget*> chips = m_chips.value(speaker);
    const QString chosen = m_chosen.value(speaker);
    for (int i = 0; i < chips.size() && i < m_request.recipients.size(); ++i) {
        // The cast holds because m_chips is filled in buildChipRow() with ParticipantChip objects,
        // in recipient order. An empty chosen id highlights nothing, even for recipients whose own
        // id is empty.
        static_cast<ParticipantChip*>(chips[i])->setChosen(
            !chosen.isEmpty() && m_request.recipients[i].participantId() == chosen);
    }
}

void SpeakerTagBottomSheet::tapChip(int speaker, int recipientIndex) {
    if (recipientIndex < 0 || recipientIndex >= m_request.recipients.size() ||
        !m_fields.contains(speaker))
        return;
    const models::RecipientTag recipient = m_request.recipients[recipientIndex];
    // The first tap chooses; a second tap on the same participant is passed to onRecipientTap
    // instead. contains() is needed because value() gives an empty string for a speaker without a
    // choice, which would match a recipient with an empty id.
    if (m_chosen.contains(speaker) && m_chosen.value(speaker) == recipient.participantId()) {
        if (m_request.onRecipientTap)
            m_request.onRecipientTap(recipient);
        return;
    }
    // Each speaker has its own choice, so one participant can be chosen for several speakers;
    // choosing another replaces the old entry and text.
    m_chosen.insert(speaker, recipient.participantId());
    m_fields.value(speaker)->setText(recipient.label());
    refreshChips(speaker);
}

QList<models::JSpeakerTag> SpeakerTagBottomSheet::tagsToSave() const {
    QList<models::JSpeakerTag> tags;
    for (int speaker : m_speakerNumbers) {
        // Spaces at the ends are dropped, and a blank field yields no tag: "  Guest " is saved as
        // "Guest", while "   " is left out.
        const QString name = m_fields.value(speaker)->text().trimmed();
        if (name.isEmpty())
            continue;
        // The text is what counts: a chosen participant only filled it in.
        tags.append(models::JSpeakerTag(speaker, name, QString()));
    }
    return tags;
}

QCoro::Task<void> SpeakerTagBottomSheet::saveTags() {
    if (m_saving)
        co_return;
    // Set before the wait, so a repeated tap on save or a tap on the close button finds it and
    // does nothing.
    m_saving = true;
    m_save->setBusy(true);
    if (m_request.onSave) {
        // The fields are read here, before the wait, so later typing does not change what is
        // saved.
        auto saving = m_request.onSave(tagsToSave());
        co_await core::guarded(this, std::move(saving));
    }
    m_saving = false;
    m_save->setBusy(false);
    // Emitted last: a listener may finish the overlay, so nothing after it may rely on the sheet.
    emit closeRequested(true);
}

ModalOverlay* buildSpeakerTagBottomSheet(QWidget* context, SpeakerSheetRequest request,
                                         const l10n::Lt& lt) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::bottom);
    overlay->setObjectName(QStringLiteral("speakerTagBottomSheet"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    auto* card = new RoundedBox(Token::surface, 20);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    auto* sheet = new SpeakerTagBottomSheet(std::move(request), lt, card);
    column->addWidget(sheet);
    QPointer<ModalOverlay> guard(overlay);
    QObject::connect(sheet, &SpeakerTagBottomSheet::closeRequested, overlay, [guard](bool saved) {
        if (guard)
            guard->finish(saved);
    });
    overlay->setCard(card, 560, 0, 0);
    return overlay;
}

namespace {

// The pointers are taken by value, so the coroutine keeps its own copies after the caller has
// returned.
QCoro::Task<void> showSheet(QPointer<ModalOverlay> overlay, QPointer<core::TaskScope> scope) {
    auto showing = ModalOverlay::showAndWait(overlay, scope.data());
    co_await showing;
    // The host may have deleted the scope during the wait, hence the check. deleteLater() is used
    // because this coroutine was started by that scope and is still running.
    if (scope)
        scope->deleteLater();
}

} // namespace

void openSpeakerTagBottomSheet(QWidget* host, SpeakerSheetRequest request, const l10n::Lt& lt) {
    QPointer<ModalOverlay> overlay = buildSpeakerTagBottomSheet(host, std::move(request), lt);
    // The sheet belongs to its host: a host that goes closes it.
    auto* scope = new core::TaskScope(host);
    // Each opening gets its own scope, which is a child of the host and is released by showSheet()
    // when the sheet ends.
    scope->start(showSheet(overlay, scope));
}

} // namespace mavunt::ui
