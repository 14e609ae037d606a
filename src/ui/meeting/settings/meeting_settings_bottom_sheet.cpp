/*
 * Lets the user change one meeting's languages in a bottom sheet and requests a save after each
 * tap. A tap handler edits the shared m_values and calls changed(), which redraws the controls
 * from those values and then asks the SerialSaver to store them. The saver's signals swap the
 * close icon for a spinner and raise the toast. Values and saver can outlive the sheet, so closing
 * it does not drop a pending save. build() wraps the sheet in a card and an overlay; open() shows
 * that without waiting, show() awaits it, and MeetingLanguageButton awaits it inside its own task
 * scope.
 */
#include "ui/meeting/settings/meeting_settings_bottom_sheet.h"

#include "core/logger.h"
#include "l10n/localization.h"
#include "state/navigation_service.h"
#include "state/state_services.h"
#include "ui/meeting/settings/meeting_language_options.h"
#include "ui/settings/settings_widgets.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/toggle_switch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr QLatin1StringView kTag{"[MeetingSettingsBottomSheet] "};

// A block's title, note and control, with the sheet's insets.
QVBoxLayout* sheetBlock(QWidget* host, const QString& title, const QString& note) {
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(20, 14, 20, 14);
    column->setSpacing(6);
    column->addWidget(plainLabel(title, Typo::title2, Token::textPrimary, host));
    QLabel* text = plainLabel(note, Typo::caption2, Token::textTertiary, host);
    text->setWordWrap(true);
    column->addWidget(text);
    // Returned so the caller can append its control below the note; the live translation row
    // appends none and puts its switch beside the block instead.
    return column;
}

// The sheet's surface with rounded top corners and its drag handle.
class SheetCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The rounded rectangle reaches 20 pixels below the widget, so its lower arcs are clipped away
    // and only the top corners look round: on a card 300 high the shape ends at 320 and the lower
    // arcs start at 300. The handle is 40 wide and centred, from x 260 to 300 on a card 560 wide.
    // It covers y 8 to 12, inside the 20 pixels the sheet's layout leaves free at the top.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = rect();
        QPainterPath shape;
        shape.addRoundedRect(box.adjusted(0, 0, 0, 20), 20, 20);
        painter.fillPath(shape, tokensOf(this).surface);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokensOf(this).borderStrong);
        painter.drawRoundedRect(QRectF(box.center().x() - 20, 8, 40, 4), 2, 2);
    }
};

// Falls back to "en" both when no deviceLanguage function is set and when it returns an empty
// string, so callers can rely on a non-empty code.
QString deviceLanguageOf(const MeetingLanguageSheetServices& services) {
    const QString language = services.deviceLanguage ? services.deviceLanguage() : QString();
    return language.isEmpty() ? QStringLiteral("en") : language;
}

} // namespace

// The two functions capture plain pointers into `state`, not copies, so the state services must
// outlive these services and every sheet or button that holds a copy of them.
MeetingLanguageSheetServices MeetingLanguageSheetServices::of(state::StateServices& state) {
    MeetingLanguageSheetServices services;
    state::MeetingActions* actions = &state.meetingActions;
    state::NavigationService* navigation = state.navigation.get();
    services.save = [actions](QString meetingId, state::MeetingActions::MeetingLanguages values) {
        return actions->updateMeetingLanguages(std::move(meetingId), std::move(values));
    };
    services.deviceLanguage = [navigation] {
        const auto& locale = navigation->currentLocale.get();
        // No locale chosen yet counts as English.
        if (!locale)
            return QStringLiteral("en");
        // Keeps only the language part, whichever separator the name uses: "pt_BR" becomes "pt",
        // and a name without a separator passes through whole. The codes compared in the sheet are
        // such short ones, for example "en" and "ko".
        return locale->name()
            .section(QLatin1Char('_'), 0, 0)
            .section(QLatin1Char('-'), 0, 0)
            .toLower();
    };
    return services;
}

// The saver has to exist before render() runs, because render() asks it whether a save is under
// way, and the header and body have to be built before it too, because it writes to their widgets.
// Nothing is saved during construction: only changed() requests a save.
MeetingSettingsBottomSheet::MeetingSettingsBottomSheet(MeetingLanguageSheetServices services,
                                                       models::JMeeting meeting,
                                                       std::function<void()> onSaved,
                                                       QWidget* parent)
    : QWidget(parent), m_values(std::make_shared<state::MeetingActions::MeetingLanguages>()) {
    setObjectName(QStringLiteral("meetingSettingsBottomSheet"));
    // The meeting's own values, read once; gaps are filled here and written with the next save.
    const QString device = deviceLanguageOf(services);
    m_values->languages = meeting.languages();
    m_values->language = meeting.language();
    m_values->translationEnabled = meeting.translationEnabled();
    m_values->translationLanguages = meeting.translationLanguages();
    if (m_values->languages.isEmpty())
        m_values->languages = QStringList{device};
    if (m_values->language.isEmpty())
        m_values->language = device;
    // Runs after the spoken languages are filled, since the default target depends on them. With
    // spoken {ko} the target becomes "en"; with {en} or {en, ko} it becomes "ko". A meeting with
    // translation off keeps its empty list until the switch is turned on.
    if (m_values->translationEnabled && m_values->translationLanguages.isEmpty())
        m_values->translationLanguages =
            QStringList{m_values->languages.contains(QStringLiteral("en")) ? QStringLiteral("ko")
                                                                           : QStringLiteral("en")};

    // The saver reads the shared values, not the sheet, so a save queued before the sheet closed
    // still runs after it has gone.
    m_saver = new SerialSaver(
        [save = services.save, id = meeting.id(), values = m_values] { return save(id, *values); },
        this);
    // The saver itself is the context object, so this connection survives the sheet: onSaved still
    // runs, and a failure is still logged, for a save that ends after closing. onSaved must
    // therefore not rely on the sheet being there. It is connected before the toast handler, so it
    // also runs first.
    connect(m_saver, &SerialSaver::saved, m_saver,
            [onSaved = std::move(onSaved)](const core::Status& status) {
                if (status && onSaved)
                    onSaved();
                if (!status)
                    core::logger.error(kTag + QStringLiteral("Error saving meeting settings: ") +
                                       status.error().message);
            });
    // Here the sheet is the context object, so Qt drops the connection with it and a late save
    // neither raises a toast nor emits saveFinished on a destroyed widget.
    connect(m_saver, &SerialSaver::saved, this,
            [this, lt = &l10n::textsOf(services.localization)](const core::Status& status) {
                toast(status ? QStringLiteral("Settings saved successfully")
                             : lt->common_tryAgain());
                emit saveFinished(bool(status));
            });
    // A save starts and ends outside the tap handlers, so the close icon and spinner are refreshed
    // from here.
    connect(m_saver, &SerialSaver::savingChanged, this, [this] { render(); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 20, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    auto* line = new QFrame(this);
    line->setFixedHeight(1);
    setFillRole(line, Token::border);
    column->addWidget(line);
    column->addWidget(buildBody(), 1);
    render();
}

MeetingSettingsBottomSheet::~MeetingSettingsBottomSheet() {
    // A queued save outlives the sheet; the saver lets itself go once it is done.
    if (m_saver->isSaving()) {
        // This must happen in the destructor body: the QObject base destructor that runs
        // afterwards deletes the remaining children, and would take the saver along in the middle
        // of a save. When nothing is being saved, the saver stays a child and goes with the sheet.
        m_saver->setParent(nullptr);
        connect(m_saver, &SerialSaver::idle, m_saver, &QObject::deleteLater);
    }
}

// Close icon and spinner are both added to the row, and render() keeps exactly one of them
// visible.
QWidget* MeetingSettingsBottomSheet::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 8, 16, 12);
    row->addWidget(
        plainLabel(QStringLiteral("Language Settings"), Typo::title1, Token::textPrimary, header),
        1);
    m_close = new TapIcon(
        QStringLiteral("assets/icons/icon-close-24.svg"), 24, Token::iconPrimary,
        [this] { emit closeRequested(); }, header);
    m_close->setObjectName(QStringLiteral("languageSheetClose"));
    row->addWidget(m_close);
    m_spinner = new LoadingWidget(20, header);
    // Widened from 20 to the 24 pixels given to the icon, so that the title hardly moves when one
    // replaces the other.
    m_spinner->setFixedSize(24, 24);
    row->addWidget(m_spinner);
    return header;
}

// Builds the controls without any values: chips start unselected and the switch off, and the
// render() at the end of the constructor brings them in line with m_values. Each control reports
// to its own handler.
QWidget* MeetingSettingsBottomSheet::buildBody() {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Needs no parent here, because setWidget() below hands it to the scroll area.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 16);
    column->setSpacing(0);

    auto* view = new QWidget(content);
    m_viewChips = new LanguageChipRow(view);
    m_viewChips->setObjectName(QStringLiteral("viewLanguageChips"));
    sheetBlock(view, QStringLiteral("Generated Content"),
               QStringLiteral("Language for AI-generated content (summary, follow-up emails)"))
        ->addWidget(m_viewChips);
    connect(m_viewChips, &LanguageChipRow::chipTapped, this,
            &MeetingSettingsBottomSheet::tapViewLanguage);
    column->addWidget(view);

    auto* voice = new QWidget(content);
    m_voiceChips = new LanguageChipRow(voice);
    m_voiceChips->setObjectName(QStringLiteral("voiceLanguageChips"));
    sheetBlock(voice, QStringLiteral("Voice Input"),
               QStringLiteral("Select up to 3 languages used in this meeting"))
        ->addWidget(m_voiceChips);
    connect(m_voiceChips, &LanguageChipRow::chipTapped, this,
            &MeetingSettingsBottomSheet::tapVoiceLanguage);
    column->addWidget(voice);

    auto* toggleRow = new QWidget(content);
    auto* toggleLine = new QHBoxLayout(toggleRow);
    toggleLine->setContentsMargins(0, 0, 20, 0);
    auto* texts = new QWidget(toggleRow);
    sheetBlock(texts, QStringLiteral("Enable Live Translation"),
               QStringLiteral("Translate meeting content to selected language"));
    toggleLine->addWidget(texts, 1);
    m_switch = new ToggleSwitch(false, toggleRow);
    connect(m_switch, &ToggleSwitch::toggledByUser, this,
            &MeetingSettingsBottomSheet::setTranslationEnabled);
    toggleLine->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addWidget(toggleRow);

    m_translationBlock = new QWidget(content);
    m_translationChips = new LanguageChipRow(m_translationBlock);
    m_translationChips->setObjectName(QStringLiteral("translationLanguageChips"));
    sheetBlock(m_translationBlock, QStringLiteral("Translation"),
               QStringLiteral("Select the language to translate meeting content to"))
        ->addWidget(m_translationChips);
    connect(m_translationChips, &LanguageChipRow::chipTapped, this,
            &MeetingSettingsBottomSheet::tapTranslationLanguage);
    column->addWidget(m_translationBlock);
    // Takes up the spare height, so the blocks stay together at the top when the translation block
    // is hidden.
    column->addStretch(1);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// Defined here because the header only forward-declares SerialSaver.
bool MeetingSettingsBottomSheet::isSaving() const {
    return m_saver->isSaving();
}

// Defined here because converting TapIcon to QWidget needs the full class, which the header only
// forward-declares.
QWidget* MeetingSettingsBottomSheet::closeButton() const {
    return m_close;
}

// Exactly one content language is selected at a time, so a tap on another chip replaces it, and a
// tap on the selected one is refused with a toast. The refused tap still reaches changed(), which
// sets the chips from the unchanged value again.
void MeetingSettingsBottomSheet::tapViewLanguage(const QString& code) {
    if (m_values->language == code)
        toast(QStringLiteral("At least one language must be selected for AI content"));
    else
        m_values->language = code;
    changed();
}

// Keeps the list between one entry and kMaxVoiceLanguages. From {en, ko}, tapping ko leaves {en},
// and tapping en then only raises the toast. With three selected a fourth is refused, but a
// selected one can still be removed.
void MeetingSettingsBottomSheet::tapVoiceLanguage(const QString& code) {
    QStringList& languages = m_values->languages;
    if (languages.contains(code)) {
        if (languages.size() == 1)
            toast(QStringLiteral("At least one language must be selected"));
        else
            languages.removeAll(code);
    } else if (languages.size() >= kMaxVoiceLanguages) {
        toast(QStringLiteral("You can select up to 3 languages only"));
    } else {
        languages.append(code);
    }
    changed();
}

// The list is replaced rather than extended, so a tap leaves at most one target: from {ko},
// tapping en gives {en}, and tapping ko gives an empty list. If the meeting came with several
// targets, a tap on one of them narrows the list to that one.
void MeetingSettingsBottomSheet::tapTranslationLanguage(const QString& code) {
    QStringList& targets = m_values->translationLanguages;
    if (targets.size() == 1 && targets.first() == code)
        targets.clear();
    else
        targets = QStringList{code};
    changed();
}

void MeetingSettingsBottomSheet::setTranslationEnabled(bool on) {
    m_values->translationEnabled = on;
    // Picks the first offered language that is not spoken in the meeting; if all of them are
    // spoken, the list stays empty. Turning translation off leaves the targets in place, so an
    // earlier choice returns when it is turned on again.
    if (on && m_values->translationLanguages.isEmpty()) {
        for (const MeetingLanguageOption& option : meetingLanguageOptions()) {
            if (!m_values->languages.contains(option.code)) {
                m_values->translationLanguages = QStringList{option.code};
                break;
            }
        }
    }
    changed();
}

// Common end of all four handlers. m_values must be up to date before this call, as both the
// redraw and the save read it.
void MeetingSettingsBottomSheet::changed() {
    render();
    m_saver->request();
}

// Copies the whole state into the widgets instead of tracking what changed, so it can be called at
// any time once they are built.
void MeetingSettingsBottomSheet::render() {
    m_viewChips->setSelected(QStringList{m_values->language});
    m_voiceChips->setSelected(m_values->languages);
    m_switch->setValue(m_values->translationEnabled);
    m_translationBlock->setVisible(m_values->translationEnabled);
    m_translationChips->setSelected(m_values->translationLanguages);
    const bool saving = m_saver->isSaving();
    m_close->setVisible(!saving);
    m_spinner->setVisible(saving);
}

void MeetingSettingsBottomSheet::toast(const QString& text) {
    emit toastShown(text);
    customToast(this, text);
}

QPointer<ModalOverlay> MeetingSettingsBottomSheet::build(QWidget* context,
                                                         MeetingLanguageSheetServices services,
                                                         models::JMeeting meeting,
                                                         std::function<void()> onSaved) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::bottom);
    overlay->setObjectName(QStringLiteral("meetingLanguageSheet"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    overlay->setDragToDismiss(true);
    // Becomes null when the overlay is deleted, so neither the close handler nor the caller is
    // left with a dangling pointer.
    QPointer<ModalOverlay> guard(overlay);
    auto* card = new SheetCard;
    auto* frame = new QVBoxLayout(card);
    frame->setContentsMargins(0, 0, 0, 0);
    // The overlay is only the first parent; adding the sheet to the card's layout below moves it
    // into the card.
    auto* sheet = new MeetingSettingsBottomSheet(std::move(services), std::move(meeting),
                                                 std::move(onSaved), overlay);
    frame->addWidget(sheet);
    connect(sheet, &MeetingSettingsBottomSheet::closeRequested, overlay, [guard] {
        if (guard)
            guard->finish();
    });
    const QWidget* window = overlay->window();
    // Limits the card to four fifths of the window, 800 pixels in a window 1000 high; the body
    // scrolls when its content needs more.
    card->setMaximumHeight(window ? int(window->height() * 0.8) : QWIDGETSIZE_MAX);
    overlay->setCard(card, 560, 0, 0);
    return guard;
}

void MeetingSettingsBottomSheet::open(QWidget* context, MeetingLanguageSheetServices services,
                                      models::JMeeting meeting, std::function<void()> onSaved) {
    QPointer<ModalOverlay> overlay =
        build(context, std::move(services), std::move(meeting), std::move(onSaved));
    // Nobody awaits this overlay, so it has to delete itself once it has finished.
    connect(overlay, &ModalOverlay::finished, overlay, &QObject::deleteLater);
    overlay->show();
    overlay->raise();
}

QCoro::Task<void> MeetingSettingsBottomSheet::show(QWidget* context,
                                                   MeetingLanguageSheetServices services,
                                                   models::JMeeting meeting,
                                                   std::function<void()> onSaved,
                                                   core::Owner owner) {
    QPointer<ModalOverlay> overlay =
        build(context, std::move(services), std::move(meeting), std::move(onSaved));
    co_await ModalOverlay::showAndWait(overlay, owner);
}

MeetingLanguageButton::MeetingLanguageButton(MeetingLanguageSheetServices services,
                                             std::function<models::JMeeting()> meeting,
                                             bool enabled, std::function<void()> onSaved,
                                             QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_meeting(std::move(meeting)),
      m_onSaved(std::move(onSaved)), m_enabled(enabled) {
    setObjectName(QStringLiteral("meetingLanguageButton"));
    setFixedSize(36, 36);
    setToolTip(QStringLiteral("Language Settings"));
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// The colour is chosen while painting, hence the update(). A sheet that is already open is not
// affected.
void MeetingLanguageButton::setActive(bool enabled) {
    m_enabled = enabled;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void MeetingLanguageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Sized in device pixels to stay sharp: at a ratio of 2 the image is 48 by 48 but still drawn
    // as 24 by 24. It needs an alpha channel for the tinting below, and the transparent fill
    // because a new QImage holds undefined pixels.
    QImage glyph(QSize(24, 24) * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    glyph.setDevicePixelRatio(devicePixelRatio());
    glyph.fill(Qt::transparent);
    {
        QPainter inner(&glyph);
        QSvgRenderer(QStringLiteral(":/assets/icons/ic-language-24.svg"))
            .render(&inner, QRectF(0, 0, 24, 24));
        // SourceIn keeps the alpha of the icon already drawn and replaces its colour, so the fill
        // tints the glyph and leaves its surroundings transparent.
        inner.setCompositionMode(QPainter::CompositionMode_SourceIn);
        inner.fillRect(QRectF(0, 0, 24, 24),
                       m_enabled ? tokensOf(this).primary : tokensOf(this).textSecondary);
    }
    // An offset of 6 centres the 24 pixel glyph in the 36 pixel button.
    painter.drawImage(QPointF(6, 6), glyph);
}

// Qt sends the release to the widget that was pressed even if the pointer has left it, so the
// position is checked to let the user back out by dragging away. A non-null m_sheet means a sheet
// is still there, which prevents a second one on top.
void MeetingLanguageButton::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_enabled || event->button() != Qt::LeftButton || m_sheet ||
        !rect().contains(event->position().toPoint()) || !m_services.save)
        return;
    // The meeting is fetched at this moment, so the sheet starts from the current values and not
    // from those at construction.
    m_sheet = MeetingSettingsBottomSheet::build(this, m_services, m_meeting(), m_onSaved);
    m_tasks.start(ModalOverlay::showAndWait(m_sheet, &m_tasks));
}

} // namespace mavunt::ui
