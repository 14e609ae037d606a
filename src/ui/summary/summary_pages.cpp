/*
 * Shows summaries and AI answers as full pages, and lets a meeting summary be copied or sent for
 * translation. The three pages share one frame, an app bar over a scrolling body; the live summary
 * fills it with plain paragraphs, the other two with a Markdown view. Translation takes two
 * coroutines in m_tasks: the first waits for a language from a bottom sheet, the second sends that
 * language with the meeting and message ids, then reports a failure or leaves the page. Clipboard,
 * link opening and translation come as functions in SummaryPagesContext, and the code copes with
 * each of them being unset.
 */
#include "ui/summary/summary_pages.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "state/live_transcription/live_panel_rules.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/markdown_view.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/svg_icon.h"
#include "ui/widgets/tap_area.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr QLatin1StringView kTag{"[Summary] "};

void putOnClipboard(const SummaryPagesContext& context, const QString& text) {
    // A function in the context takes the place of the system clipboard, so the text goes to
    // exactly one of the two.
    if (context.copyText)
        context.copyText(text);
    else
        QApplication::clipboard()->setText(text);
}

// A page: the app bar over a scrolling body with the given margins.
QVBoxLayout* pageFrame(QWidget* page, CustomAppBar* bar, QWidget** bodyOut, QMargins margins) {
    // Callers create their widgets as children of the widget given back in bodyOut and add them to
    // the returned layout; the page's own layout holds just the bar and the scroll area.
    setFillRole(page, Token::background);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setBottomBorderRole(bar, Token::border);
    column->addWidget(bar);
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("pageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The body takes the width of the viewport, so long lines wrap. This matters because the
    // horizontal bar is switched off and could not reveal what runs past the edge.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    auto* inner = new QVBoxLayout(body);
    inner->setContentsMargins(margins);
    inner->setSpacing(12);
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);
    // Stretch 1 gives the scroll area all the height that the bar leaves.
    column->addWidget(scroll, 1);
    *bodyOut = body;
    return inner;
}

// A language of the sheet; a press on it taps wherever it is let go.
class SheetRow : public TapArea {
public:
    SheetRow(const SummaryLanguage& language, std::function<void()> onTap, QWidget* parent)
        : TapArea(std::move(onTap), parent, Release::anywhere) {
        // The name is built from the code, such as "language_ko", so a single row of the sheet can
        // be found by it.
        setObjectName(QStringLiteral("language_") + language.code);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(20, 12, 20, 12);
        row->setSpacing(12);
        auto* flag = new QLabel(language.flag, this);
        // Starting from the label's own font changes nothing but the size of the flag.
        QFont big = flag->font();
        big.setPointSize(24);
        flag->setFont(big);
        row->addWidget(flag);
        auto* name = new QLabel(language.name, this);
        setTextRole(name, Typo::body1, Token::textPrimary);
        row->addWidget(name, 1);
    }
};

} // namespace

// The sheet lists the languages in this order, and the code of the tapped one is what the
// translation request carries. Names are written in their own language, so readers find theirs
// whatever the app is set to. The list is built on the first call and lives until the program
// ends, so references to its entries stay valid.
const QList<SummaryLanguage>& summaryLanguages() {
    static const QList<SummaryLanguage> languages = {
        {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("🇺🇸")},
        {QStringLiteral("ko"), QStringLiteral("한국어"), QStringLiteral("🇰🇷")},
        {QStringLiteral("ja"), QStringLiteral("日本語"), QStringLiteral("🇯🇵")},
        {QStringLiteral("zh"), QStringLiteral("中文"), QStringLiteral("🇨🇳")},
        {QStringLiteral("es"), QStringLiteral("Español"), QStringLiteral("🇪🇸")},
        {QStringLiteral("hi"), QStringLiteral("हिन्दी"), QStringLiteral("🇮🇳")},
    };
    return languages;
}

LiveSummaryDetailScreen::LiveSummaryDetailScreen(QStringList summaryTexts, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("liveSummaryDetail"));
    auto* bar = new CustomAppBar(QStringLiteral("Summary"), this);
    QWidget* body = nullptr;
    QVBoxLayout* column = pageFrame(this, bar, &body, QMargins(16, 16, 16, 16));
    // With nothing to show, the note is centred between two stretches and the constructor stops
    // here. No label named summaryParagraph exists then, so shownTexts returns an empty list.
    if (summaryTexts.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("No summary available"), body);
        empty->setObjectName(QStringLiteral("noSummary"));
        empty->setAlignment(Qt::AlignCenter);
        setTextRole(empty, Typo::body2, Token::textTertiary);
        column->addStretch(1);
        column->addWidget(empty);
        column->addStretch(1);
        return;
    }
    for (const QString& text : summaryTexts) {
        // As typed: the live summary's marks stay visible.
        auto* paragraph = new QLabel(body);
        // shownTexts finds the paragraphs by this name, so the two must change together.
        paragraph->setObjectName(QStringLiteral("summaryParagraph"));
        // The format is set before the text, so Qt does not look for markup: "**Goal** <b>"
        // appears with all its characters.
        paragraph->setTextFormat(Qt::PlainText);
        paragraph->setText(text);
        paragraph->setWordWrap(true);
        paragraph->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setTextRole(paragraph, Typo::body1, Token::textPrimary);
        column->addWidget(paragraph);
    }
    // The spacing lets the last paragraph scroll clear of the bottom edge; the stretch keeps a
    // short summary at the top.
    column->addSpacing(100);
    column->addStretch(1);
}

// Reads the texts back from the labels, as the list given to the constructor is not kept. The
// search has to go through all levels because the labels sit inside the scroll area's body, and it
// returns them in the order they were added.
QStringList LiveSummaryDetailScreen::shownTexts() const {
    QStringList out;
    for (const QLabel* paragraph :
         findChildren<QLabel*>(QStringLiteral("summaryParagraph"), Qt::FindChildrenRecursively))
        out.append(paragraph->text());
    return out;
}

// The Markdown source is kept beside the view because copyAll needs it.
AIFullAnswerPage::AIFullAnswerPage(const SummaryPagesContext& context, QString pageTitle,
                                   QString answerMarkdown, QWidget* parent)
    : QWidget(parent), m_context(context), m_answer(std::move(answerMarkdown)) {
    setObjectName(QStringLiteral("aiFullAnswer"));
    auto* bar = new CustomAppBar(pageTitle, this);
    bar->setTrailing(new SvgIconButton(
        QStringLiteral("assets/icons/icon-copy-20.svg"), QStringLiteral("Copy"),
        [this] { copyAll(); }, bar));
    QWidget* body = nullptr;
    QVBoxLayout* column = pageFrame(this, bar, &body, QMargins(16, 20, 16, 20));
    m_view = new MarkdownView(m_context.network, m_context.storageHosts, body);
    m_view->setObjectName(QStringLiteral("answerMarkdown"));
    // Without a function in the context, the view keeps its own way of opening links.
    if (m_context.openLink)
        m_view->links().setOpener(m_context.openLink);
    m_view->setMarkdownText(m_answer);
    // Scrolling belongs to the frame's scroll area; a second bar inside the view would compete
    // with it.
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_view);
    column->addStretch(1);
}

void AIFullAnswerPage::copyAll() {
    // The answer is copied with its Markdown marks, unlike the meeting summary, which is copied as
    // plain text.
    putOnClipboard(m_context, m_answer);
    customToast(this, QStringLiteral("Copied to clipboard"), {}, 4);
}

// The two ids are not shown anywhere; they are kept to tell the translation service which message
// is meant.
SummaryDetailScreen::SummaryDetailScreen(const SummaryPagesContext& context, QString meetingId,
                                         QString meetingMessageId, QString summaryMarkdown,
                                         QWidget* parent)
    : QWidget(parent), m_context(context), m_meetingId(std::move(meetingId)),
      m_messageId(std::move(meetingMessageId)), m_markdown(std::move(summaryMarkdown)) {
    setObjectName(QStringLiteral("summaryDetail"));
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    auto* bar = new CustomAppBar(lt.meetingRoom_summaryDetail(), this);
    // The bar is given one trailing widget, so both buttons are put in a row of their own.
    auto* actions = new QWidget(bar);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* copy = new SvgIconButton(
        QStringLiteral("assets/icons/icon-copy-20.svg"), lt.common_copy(),
        [this] { copyToClipboard(); }, actions);
    copy->setObjectName(QStringLiteral("copySummary"));
    row->addWidget(copy);
    // Choosing a language means waiting, which a tap handler cannot do, so the tap starts a
    // coroutine that m_tasks holds.
    auto* translate = new SvgIconButton(
        QStringLiteral("assets/icons/icon-translate-16.svg"), lt.meetingRoom_selectLanguage(),
        [this] { m_tasks.start(showTranslateOptions()); }, actions);
    translate->setObjectName(QStringLiteral("translateSummary"));
    row->addWidget(translate);
    bar->setTrailing(actions);
    QWidget* body = nullptr;
    QVBoxLayout* column = pageFrame(this, bar, &body, QMargins(16, 16, 16, 16));
    m_view = new MarkdownView(m_context.network, m_context.storageHosts, body);
    m_view->setObjectName(QStringLiteral("summaryMarkdown"));
    if (m_context.openLink)
        m_view->links().setOpener(m_context.openLink);
    m_view->setMarkdownText(m_markdown);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_view);
    column->addSpacing(100);
    column->addStretch(1);
}

void SummaryDetailScreen::copyToClipboard() {
    // The plain text is made from the stored Markdown, not from what the view displays, so it does
    // not depend on a selection or on the layout.
    putOnClipboard(m_context, state::live::markdownToPlainText(m_markdown));
    customToast(this, l10n::textsOf(m_context.localization).common_copied(), {}, 2);
}

QCoro::Task<void> SummaryDetailScreen::showTranslateOptions() {
    // Without a window there is nothing to put the sheet on, so the tap has no effect.
    if (!ModalOverlay::hasWindow())
        co_return;
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    auto* overlay = new ModalOverlay(this, ModalOverlay::Placement::bottom);
    overlay->setObjectName(QStringLiteral("summaryLanguageSheet"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    // The row handlers hold this pointer instead of the bare overlay: a tap that comes after the
    // sheet has been destroyed finds null and does nothing.
    QPointer<ModalOverlay> guard(overlay);
    auto* sheet = new RoundedBox(Token::surface, 16);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 16, 0, 12);
    column->setSpacing(0);
    auto* title = new QLabel(lt.meetingRoom_selectLanguage(), sheet);
    title->setAlignment(Qt::AlignCenter);
    setTextRole(title, Typo::title2, Token::textPrimary);
    column->addWidget(title);
    column->addSpacing(12);
    auto* divider = new QWidget(sheet);
    divider->setFixedHeight(1);
    setFillRole(divider, Token::border);
    column->addWidget(divider);
    for (const SummaryLanguage& language : summaryLanguages()) {
        // Each row keeps its own copy of the code, and its tap closes the sheet with that code as
        // the result: a tap on 日本語 makes the wait below return "ja".
        column->addWidget(new SheetRow(
            language,
            [guard, code = language.code] {
                if (guard)
                    guard->finish(code);
            },
            sheet));
    }
    overlay->setCard(sheet, 480, 12, 20);
    auto showing = ModalOverlay::showAndWait(guard, &m_tasks);
    const QVariant chosen = co_await core::guarded(this, std::move(showing));
    // An invalid value means the sheet went away without a language, so no request is sent.
    if (!chosen.isValid())
        co_return;
    // Started as a task of its own, not awaited, so this coroutine ends with the choice and the
    // translation runs on under m_tasks.
    m_tasks.start(translateSummary(chosen.toString()));
}

// Gives true when the service accepted the request. The language is taken by value because the
// coroutine still needs it after its caller has moved on.
QCoro::Task<bool> SummaryDetailScreen::translateSummary(QString language) {
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    QPointer<SummaryDetailScreen> self(this);
    // Stays null when there is no window; the request is then sent without a dialog.
    QPointer<ModalOverlay> dialog;
    if (ModalOverlay::hasWindow()) {
        dialog = new ModalOverlay(this, ModalOverlay::Placement::center);
        dialog->setObjectName(QStringLiteral("translatingDialog"));
        // The user cannot close this dialog by an outside tap or by going back; it stays until the
        // answer is in and finish is called below.
        dialog->setDismissOnOutsideTap(false);
        dialog->setBackClosable(false);
        auto* card = new RoundedBox(Token::surface, 16);
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        column->addWidget(new LoadingWidget(48, card), 0, Qt::AlignHCenter);
        auto* text = new QLabel(lt.meetingRoom_translating(), card);
        text->setAlignment(Qt::AlignCenter);
        setTextRole(text, Typo::body2, Token::textPrimary);
        column->addWidget(text);
        dialog->setCard(card, 240, 24);
        dialog->show();
        dialog->raise();
    }
    // The result starts out as an error, so a context without a translation function takes the
    // same failure path as a refused request.
    core::Result<models::JMeetingMessage> translated =
        core::Error::make(core::errc::kUnavailable, QStringLiteral("no translation service"));
    if (m_context.translateSummary) {
        auto asking = m_context.translateSummary(m_meetingId, m_messageId, language);
        translated = co_await asking;
    }
    // The dialog is closed before the page is checked, so it does not stay behind if the page went
    // away during the wait. If the dialog was destroyed too, its pointer is null.
    if (dialog)
        dialog->finish();
    // From here on members and the widget itself are used, so a page that has gone may only hand
    // back the outcome.
    if (!self)
        co_return translated.ok();
    if (!translated) {
        core::logger.error(kTag + QStringLiteral("Translation refused"),
                           translated.error().toString());
        // The signal carries title and message apart, while the toast joins them with a colon. The
        // page stays open, so the user can try again.
        emit snackbarShown(lt.common_failed(), lt.meetingRoom_translationFailed());
        customToast(this,
                    lt.common_failed() + QStringLiteral(": ") + lt.meetingRoom_translationFailed(),
                    QStringLiteral("assets/icons/icon-error-20.svg"), 2);
        co_return false;
    }
    // Back to the room, where the translated summary arrives as a message.
    QWidget* window = this->window();
    emit snackbarShown(lt.common_success(), lt.meetingRoom_translationRequested());
    // This toast belongs to the window, not to the page as in the failure case, because the page
    // is about to be popped and would take the toast with it.
    customToast(window,
                lt.common_success() + QStringLiteral(": ") + lt.meetingRoom_translationRequested(),
                {}, 3);
    // Popped only while it is the top page: if another one has been opened above it, pop would
    // close that one instead. The result is true either way.
    if (PageStack* stack = PageStack::of(this); stack && stack->top() == this)
        stack->pop();
    co_return true;
}

} // namespace mavunt::ui
