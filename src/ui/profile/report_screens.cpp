/*
 * Lets the signed-in user report another person in up to three pages: a chooser with the blocked
 * profiles and the friends, a detail page for a reason and pictures, and a page for a free
 * description. A row's button pushes the detail page on the page stack, and its other-reason row
 * pushes the text page. Those two pages share one ReportController, which the detail page owns and
 * fills with the target, while the text page writes the description into it. Both send through the
 * community source's createReport, and after a success both end in confirmReportAndReturn. State
 * changes go through a page's refresh() or rebuild(), which redraws the widgets from the member
 * fields.
 */
#include "ui/profile/report_screens.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "state/community_service.h"
#include "ui/avatar/profile_image_widget.h"
#include "ui/profile/community_widgets.h"
#include "ui/settings/settings_widgets.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/svg_icon.h"
#include "ui/widgets/user_search_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr QLatin1StringView kArea{"[Report]"};

// The app bar's "Submit": accent colour when it can send, grey otherwise.
QPushButton* makeSubmitButton(CustomAppBar* appBar, const l10n::Lt& lt) {
    // The text colour is left to setSubmitActive(), which both pages reach through the refresh()
    // at the end of their constructors.
    auto* submit = new QPushButton(lt.common_submit(), appBar);
    submit->setObjectName(QStringLiteral("reportSubmit"));
    submit->setFlat(true);
    submit->setCursor(Qt::PointingHandCursor);
    return submit;
}

// Changes the colour and nothing else: a grey button can still be clicked. For that reason
// onSubmitReport() and onSendReport() check again whether there is something to send, and return
// quietly when there is not.
void setSubmitActive(QPushButton* submit, bool active) {
    setTextRole(submit, Typo::label1, active ? Token::textBrand : Token::textDisabled);
}

// Packs two widgets into one for the app bar's trailing slot. The row's layout makes the box their
// parent, so they are deleted with it.
QWidget* trailing(QWidget* appBar, QWidget* a, QWidget* b) {
    auto* box = new QWidget(appBar);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 20, 0);
    row->addWidget(a);
    row->addWidget(b);
    return box;
}

// Returns the scroll area for the page's frame and hands the inner layout back through column. The
// callers take column->parentWidget() as the parent of what they add, which is the content widget
// made here.
QScrollArea* scrollingColumn(QWidget* page, QVBoxLayout** column) {
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so wrapped labels break into more lines
    // instead of growing sideways, where there is no scroll bar to reach them.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    setFillRole(content, Token::background);
    *column = new QVBoxLayout(content);
    (*column)->setContentsMargins(20, 24, 20, 32);
    (*column)->setSpacing(0);
    // Comes after the layout was put on the content: a layout added once the scroll area has the
    // widget would leave the content without a proper size.
    scroll->setWidget(content);
    return scroll;
}

} // namespace

// ---- ReportUserListWidget ----

ReportUserListWidget::ReportUserListWidget(const QString& title,
                                           const QList<models::JProfile>& profiles,
                                           std::function<void(const models::JProfile&)> onReport,
                                           NetworkImageCache* images, const l10n::Lt& lt,
                                           QWidget* parent)
    : QWidget(parent), m_profiles(profiles) {
    // The rows are made once from the profiles given; a change of the list needs a new widget,
    // which is how rebuild() in the chooser works.
    setObjectName(QStringLiteral("reportUserList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    // An empty list leaves no title and no rows, but the widget still exists: lists() returns it,
    // and its margins take 16 pixels of height, 8 above and 8 below.
    if (profiles.isEmpty())
        return;
    column->addWidget(plainLabel(title, Typo::label1, Token::textTertiary, this));
    column->addSpacing(4);
    for (const models::JProfile& profile : profiles) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(12);
        row->addWidget(new ProfileImageWidget(profile, 48, images, this));
        row->addWidget(plainLabel(profile.name(), Typo::body1, Token::textPrimary, this), 1);
        auto* report = new DefaultButton(lt.report_User(), tokensOf(this).buttonFill, this);
        report->setObjectName(QStringLiteral("reportUserButton"));
        report->setInsets(8, 12);
        report->setTextStyle(typoStyle(typoOf(this), Typo::label1));
        report->setTextColor(tokensOf(this).textInverse);
        // Callback and profile are captured by value, because the click comes long after the loop
        // variable and the constructor's arguments are gone.
        connect(report, &DefaultButton::clicked, this, [onReport, profile] {
            if (onReport)
                onReport(profile);
        });
        row->addWidget(report);
        column->addLayout(row);
    }
}

// ---- ReportUserSelectScreen ----

ReportUserSelectScreen::ReportUserSelectScreen(CommunityContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)) {
    const PageFrame frame = buildPageFrame(this, QStringLiteral("reportUserSelectScreen"),
                                           l10n::textsOf(m_context.localization).report_User());
    m_column = frame.column;
    // The field must exist before the first rebuild(), which uses it at once. It starts as a
    // hidden child of the screen and comes into view when rebuild() puts it into a search bar.
    m_search = new QLineEdit(this);
    m_search->hide();
    m_search->setObjectName(QStringLiteral("reportSearchField"));
    connect(m_search, &QLineEdit::textChanged, this, &ReportUserSelectScreen::onSearchChanged);
    // Draws the friends already known without waiting for the blocked profiles;
    // loadBlockedProfiles() draws the page again when they arrive.
    rebuild();
    m_tasks.start(loadBlockedProfiles());
}

// Gives one list while a search is on, two otherwise, and none when there is nobody to report.
QList<ReportUserListWidget*> ReportUserSelectScreen::lists() const {
    return m_lists ? m_lists->findChildren<ReportUserListWidget*>()
                   : QList<ReportUserListWidget*>();
}

// Reads the friends anew at each call, so a rebuild shows them as they are at that moment.
QList<models::JProfile> ReportUserSelectScreen::friendProfiles() const {
    QList<models::JProfile> profiles;
    for (const models::JUser& user : m_context.friends.get())
        profiles.append(user.defaultProfile());
    return profiles;
}

QCoro::Task<void> ReportUserSelectScreen::loadBlockedProfiles() {
    QCoro::Task<core::Result<QList<models::JProfile>>> load =
        m_context.community.getBlockedProfiles();
    const core::Result<QList<models::JProfile>> loaded =
        co_await core::guarded(this, std::move(load));
    // A failed load changes nothing: the blocked list stays empty and the page keeps what it
    // shows.
    if (!loaded)
        co_return;
    m_blocked = *loaded;
    // Goes through the search and not straight to rebuild(), so that a name typed while the load
    // was under way is matched against the new profiles too.
    onSearchChanged();
}

// Filters both sources again from scratch, blocked profiles first. Upper and lower case count:
// "an" finds "Dana" but not "Andy".
void ReportUserSelectScreen::onSearchChanged() {
    const QString text = m_search->text();
    m_searching = !text.isEmpty();
    m_results.clear();
    for (const QList<models::JProfile>& source : {m_blocked, friendProfiles()}) {
        for (const models::JProfile& profile : source) {
            // An empty text is contained in every name, so m_results then holds everybody. That
            // does no harm, as rebuild() shows m_results only while m_searching is set.
            if (profile.name().contains(text, Qt::CaseSensitive))
                m_results.append(profile);
        }
    }
    rebuild();
}

// Redraws the page for one of three states: nobody to report, search results, or the two full
// lists. The header with the search field is kept from one call to the next as long as there is
// somebody to list.
void ReportUserSelectScreen::rebuild() {
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    const QList<models::JProfile> friends = friendProfiles();
    const bool empty = m_blocked.isEmpty() && friends.isEmpty();
    // Also entered when there is no header yet, on the first call or after the empty state.
    // Deleting the null header then does nothing, and the field is simply put back under the
    // screen.
    if (empty || !m_header) {
        // The field outlives its bar: it is the screen's.
        m_search->setParent(this);
        m_search->hide();
        // The field has to be moved out before this line, since deleting the header deletes its
        // children with it.
        delete m_header;
        m_header = nullptr;
        m_searchBar = nullptr;
    }
    // The lists are thrown away and built anew, while the header stays, so the field keeps its
    // focus and caret as the user types. Deleting at once is possible because rebuild() is called
    // from the constructor, the load and the search field, and not from a button inside m_lists.
    delete m_lists;
    m_lists = new QWidget(this);
    auto* column = new QVBoxLayout(m_lists);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(0);
    if (empty) {
        column->addSpacing(32);
        column->addWidget(
            plainLabel(lt.report_noReport(), Typo::headline3, Token::textPrimary, m_lists));
        column->addSpacing(8);
        QLabel* body =
            plainLabel(lt.report_noFriendsToReport(), Typo::body2, Token::textTertiary, m_lists);
        body->setWordWrap(true);
        column->addWidget(body);
        auto* picture = new QLabel(m_lists);
        picture->setObjectName(QStringLiteral("noPersonResults"));
        picture->setPixmap(
            QPixmap(assetResource(QStringLiteral("assets/images/img-no-person-results.png")))
                .scaled(242, 237, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        column->addWidget(picture, 1, Qt::AlignCenter);
        m_column->addWidget(m_lists, 1);
        // In the empty state m_searchBar is null, so the code below, which uses it, must not be
        // reached.
        return;
    }
    if (!m_header) {
        m_header = new QWidget(this);
        auto* header = new QVBoxLayout(m_header);
        header->setContentsMargins(20, 24, 20, 8);
        header->setSpacing(12);
        header->addWidget(
            plainLabel(lt.feedScreen_reportUser(), Typo::headline3, Token::textPrimary, m_header));
        m_searchBar = new UserSearchBar(m_search, lt.common_enterName(), false, m_header);
        m_search->show();
        header->addWidget(m_searchBar);
        // Goes in behind the first item of the page's column. The lists are appended further down,
        // after this, and so stand below the header.
        m_column->insertWidget(1, m_header);
    }
    // m_searchBar is set here in both cases, newly made or kept from an earlier call, because it
    // is set and cleared together with m_header.
    m_searchBar->refresh();
    const auto open = [this](const models::JProfile& profile) { onPressReportButton(profile); };
    if (m_searching) {
        column->addWidget(new ReportUserListWidget(lt.common_searchResults(), m_results, open,
                                                   m_context.images, lt, m_lists));
    } else {
        column->addWidget(new ReportUserListWidget(lt.settings_blocked(), m_blocked, open,
                                                   m_context.images, lt, m_lists));
        auto* divider = new QFrame(m_lists);
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        column->addWidget(new ReportUserListWidget(lt.chats_friends(), friends, open,
                                                   m_context.images, lt, m_lists));
    }
    column->addStretch(1);
    m_column->addWidget(m_lists, 1);
}

void ReportUserSelectScreen::onPressReportButton(const models::JProfile& profile) {
    // Without a page stack around this page no detail page is made at all, so none is left without
    // an owner.
    if (PageStack* stack = PageStack::of(this))
        stack->push(new ReportUserDetailScreen(m_context, profile));
}

// ---- ReportUserDetailScreen ----

QList<EReportType> ReportUserDetailScreen::radioTypes() {
    // This order ties the radios to their types: buildTypes() fills m_radios in it, and refresh()
    // compares m_radios[i] with entry i. EREPORT_ETC is left out because it has a row of its own.
    return {EREPORT_CHEAT, EREPORT_VIOLENCE, EREPORT_SEXUAL_CRIME, EREPORT_BULLYING};
}

QString ReportUserDetailScreen::typeText(const l10n::Lt& lt, EReportType type) {
    switch (type) {
    case EREPORT_CHEAT:
        return lt.report_fraudImpersonation();
    case EREPORT_VIOLENCE:
        return lt.report_violence();
    case EREPORT_SEXUAL_CRIME:
        return lt.report_explicit();
    case EREPORT_BULLYING:
        return lt.report_bullying();
    // EREPORT_ETC ends here, as does a value without a text of its own. Both get the wording of
    // the free-text row in buildTypes().
    default:
        return lt.bizCardScreen_addManually();
    }
}

ReportUserDetailScreen::ReportUserDetailScreen(CommunityContext context, models::JProfile profile,
                                               QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_controller(new ReportController(this)),
      m_profile(std::move(profile)) {
    // The text page receives the controller and no profile, so it learns from here who is being
    // reported.
    m_controller->target.set(m_profile);
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    const PageFrame frame =
        buildPageFrame(this, QStringLiteral("reportUserDetailScreen"), lt.report_User());
    m_submit = makeSubmitButton(frame.appBar, lt);
    connect(m_submit, &QPushButton::clicked, this, [this] { m_tasks.start(onSubmitReport()); });
    m_spinner = new LoadingWidget(16, frame.appBar);
    // Button and spinner share one slot; refresh() shows the button when idle and the spinner
    // while a report is being sent.
    frame.appBar->setTrailing(trailing(frame.appBar, m_submit, m_spinner));

    QVBoxLayout* column = nullptr;
    frame.column->addWidget(scrollingColumn(this, &column), 1);
    QWidget* content = column->parentWidget();
    QLabel* heading =
        plainLabel(lt.report_etcEnterDetail(), Typo::title1, Token::textPrimary, content);
    heading->setWordWrap(true);
    column->addWidget(heading);
    column->addSpacing(16);

    column->addWidget(buildTarget(content));
    column->addSpacing(16);

    column->addWidget(buildTypes(content, lt));
    column->addSpacing(16);

    // Unlike the two builders before it, this one returns nothing and leaves its widget in
    // m_imageBlock, because refresh() has to hide and show it later.
    buildImageBlock(content, lt);
    column->addWidget(m_imageBlock);

    column->addWidget(plainLabel(lt.common_notice(), Typo::label1, Token::textPrimary, content));
    column->addSpacing(8);
    for (const QString& line :
         {lt.report_noticeBody(), lt.report_noticeEmergency(), lt.report_noticeFraud()}) {
        QLabel* notice =
            plainLabel(QStringLiteral("· ") + line, Typo::caption2, Token::textTertiary, content);
        notice->setWordWrap(true);
        column->addWidget(notice);
        column->addSpacing(4);
    }
    column->addStretch(1);
    // Has to stay last: refresh() uses the radios, the image block and the thumbnails without null
    // checks, and the builders above create them.
    refresh();
}

// The reported person; a tap goes back to the choice of person.
QWidget* ReportUserDetailScreen::buildTarget(QWidget* content) {
    auto* target = new Clickable(
        [this] {
            if (PageStack* stack = PageStack::of(this))
                stack->pop();
        },
        content);
    auto* targetRow = new QHBoxLayout(target);
    targetRow->setContentsMargins(0, 8, 0, 8);
    targetRow->setSpacing(12);
    targetRow->addWidget(new ProfileImageWidget(m_profile, 48, m_context.images, target));
    targetRow->addWidget(plainLabel(m_profile.name(), Typo::body1, Token::textPrimary, target), 1);
    auto* chevron = new SvgIcon(QStringLiteral("assets/icons/icon-chevron-right-20.svg"),
                                QSize(20, 20), target);
    chevron->setTint(Token::iconSecondary);
    targetRow->addWidget(chevron);
    return target;
}

// A radio row for each reason, and the row that opens the free text.
QWidget* ReportUserDetailScreen::buildTypes(QWidget* content, const l10n::Lt& lt) {
    auto* types = new RoundedCard(Token::background, content);
    auto* typeColumn = new QVBoxLayout(types);
    typeColumn->setContentsMargins(0, 4, 0, 4);
    typeColumn->setSpacing(0);
    for (const EReportType type : radioTypes()) {
        // The whole row takes the click and picks the type; the radio inside it merely shows the
        // state.
        auto* row = new Clickable([this, type] { selectType(type); }, types);
        row->setObjectName(QStringLiteral("reportType%1").arg(int(type)));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 12, 16, 12);
        line->addWidget(plainLabel(typeText(lt, type), Typo::body1, Token::textPrimary, row), 1);
        auto* radio = new QRadioButton(row);
        // Clicks pass through the radio to its row, it takes no focus, and it does not manage
        // exclusivity itself. Its mark is therefore set by refresh() from m_type.
        radio->setAttribute(Qt::WA_TransparentForMouseEvents);
        radio->setFocusPolicy(Qt::NoFocus);
        radio->setAutoExclusive(false);
        line->addWidget(radio);
        m_radios.append(radio);
        typeColumn->addWidget(row);
    }
    auto* etc = new Clickable([this] { openEtc(); }, types);
    etc->setObjectName(QStringLiteral("reportTypeEtc"));
    auto* etcLine = new QHBoxLayout(etc);
    etcLine->setContentsMargins(16, 12, 16, 12);
    etcLine->addWidget(
        plainLabel(lt.bizCardScreen_addManually(), Typo::body1, Token::textPrimary, etc), 1);
    auto* etcChevron =
        new SvgIcon(QStringLiteral("assets/icons/icon-chevron-right-20.svg"), QSize(20, 20), etc);
    etcChevron->setTint(Token::iconSecondary);
    etcLine->addWidget(etcChevron);
    typeColumn->addWidget(etc);
    return types;
}

void ReportUserDetailScreen::buildImageBlock(QWidget* content, const l10n::Lt& lt) {
    m_imageBlock = new QWidget(content);
    auto* imageColumn = new QVBoxLayout(m_imageBlock);
    // The 16 pixels below belong to the block and not to the page's column, so the gap disappears
    // together with the block when refresh() hides it.
    imageColumn->setContentsMargins(0, 0, 0, 16);
    auto* add = new DefaultButton(lt.inquiry_plusImage(), tokensOf(this).background, m_imageBlock);
    add->setObjectName(QStringLiteral("addImageButton"));
    add->setBorderColor(tokensOf(this).border);
    add->setTextColor(tokensOf(this).textPrimary);
    connect(add, &DefaultButton::clicked, this, [this] { m_tasks.start(getImage()); });
    imageColumn->addWidget(add);
    m_thumbnails = new QWidget(m_imageBlock);
    auto* thumbnailsRow = new QHBoxLayout(m_thumbnails);
    thumbnailsRow->setContentsMargins(0, 12, 0, 0);
    thumbnailsRow->setSpacing(8);
    imageColumn->addWidget(m_thumbnails);
}

// Brings the widgets in line with m_type, m_busy and m_imageBytes. Code that changes one of these
// must call it afterwards.
void ReportUserDetailScreen::refresh() {
    const QList<EReportType> radios = radioTypes();
    // Before a choice m_type holds no value and equals none of the types, so no radio is marked.
    // The same happens with EREPORT_ETC, which clears a radio chosen earlier.
    for (qsizetype i = 0; i < radios.size(); ++i)
        static_cast<QRadioButton*>(m_radios[i])->setChecked(m_type == radios[i]);
    setSubmitActive(m_submit, m_type.has_value());
    m_submit->setVisible(!m_busy);
    m_spinner->setVisible(m_busy);
    // An unset type also differs from EREPORT_ETC, so pictures can be added before a reason is
    // chosen.
    m_imageBlock->setVisible(m_type != EREPORT_ETC);
    fillThumbnailRow(m_thumbnails, m_imageBytes, [this](int index) { removeImage(index); });
    // Hidden when empty, so that the row's top margin of 12 pixels leaves no gap under the button.
    m_thumbnails->setVisible(!m_imageBytes.isEmpty());
}

void ReportUserDetailScreen::selectType(EReportType type) {
    m_type = type;
    refresh();
}

void ReportUserDetailScreen::openEtc() {
    // Selected before the page opens, so a user who comes back finds the radios cleared and the
    // image block hidden.
    selectType(EREPORT_ETC);
    if (PageStack* stack = PageStack::of(this))
        stack->push(new ReportEtcScreen(m_context, m_controller));
}

QCoro::Task<void> ReportUserDetailScreen::getImage() {
    // Checked before the file dialog opens, so nobody picks a file that cannot be added.
    // addImageFile() checks again, as it can be called without this method.
    if (m_imageBytes.size() >= kMaxImages) {
        customToast(this, l10n::textsOf(m_context.localization).inquiry_imageLimit5());
        co_return;
    }
    const std::optional<QString> path =
        co_await core::guarded(this, m_context.desktop.pickImageFile(this));
    if (!path)
        co_return;
    co_await addImageFile(*path);
}

// Reads the file and adds it to the report; true when the picture was added.
QCoro::Task<bool> ReportUserDetailScreen::addImageFile(QString path) {
    if (m_imageBytes.size() >= kMaxImages) {
        customToast(this, l10n::textsOf(m_context.localization).inquiry_imageLimit5());
        co_return false;
    }
    const core::Result<QByteArray> bytes = co_await core::guarded(
        this,
        state::CommunityService::readImageFile(path, state::CommunityService::kMaxImageBytes));
    // The list can grow while the file is read. With 4 pictures and two reads under way, the first
    // to finish makes 5, and the second is then dropped here. The log entry is meant for a failed
    // read, hence the inner test.
    if (!bytes || m_imageBytes.size() >= kMaxImages) {
        if (!bytes)
            core::logger.warning(kArea + QStringLiteral(" A picked picture was not read"),
                                 bytes.error().toString());
        co_return false;
    }
    // Path and bytes go in together, because entry i of both lists stands for the same picture and
    // removeImage() removes both by one index.
    m_images.append(path);
    m_imageBytes.append(*bytes);
    refresh();
    co_return true;
}

void ReportUserDetailScreen::removeImage(int index) {
    // An index outside the list is ignored and nothing is redrawn.
    if (index < 0 || index >= m_imageBytes.size())
        return;
    m_images.removeAt(index);
    m_imageBytes.removeAt(index);
    refresh();
}

QCoro::Task<QStringList> ReportUserDetailScreen::uploadImgs() {
    // Without pictures nothing is sent. The empty result matches the empty picture list in
    // onSubmitReport(), so the report goes out without addresses.
    if (m_imageBytes.isEmpty())
        co_return QStringList();
    QCoro::Task<QStringList> upload = m_context.community.uploadReportImages(m_imageBytes);
    co_return co_await std::move(upload);
}

QCoro::Task<void> ReportUserDetailScreen::onSubmitReport() {
    // A second call while a report is on its way ends here, so one report is not sent twice.
    if (m_busy)
        co_return;
    // The other reason is sent from its own page, where its text is; from here it would go out
    // without one.
    if (!m_type || *m_type == EREPORT_ETC)
        co_return;
    // Set before the first wait, so the guard above holds from the moment the work starts.
    m_busy = true;
    refresh();
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    const QStringList urls = co_await core::guarded(this, uploadImgs());
    bool sent = false;
    // Each picture needs its address. If 3 pictures bring back 2 addresses, no report is made; the
    // pictures stay on the page for another try.
    if (urls.size() != m_imageBytes.size()) {
        customToast(this, lt.settings_failToUploadImage());
    } else {
        QCoro::Task<core::Status> report =
            m_context.community.createReport(QString(), *m_type, m_profile.id(), urls);
        const core::Status done = co_await core::guarded(this, std::move(report));
        sent = bool(done);
        if (!sent) {
            core::logger.error(kArea + QStringLiteral(" The report was not taken"),
                               done.error().toString());
            customToast(this, lt.common_tryAgain());
        }
    }
    // Success and both kinds of failure pass through here, so the button comes back in each case,
    // before the confirmation opens.
    m_busy = false;
    refresh();
    if (sent)
        co_await confirmReportAndReturn(this, lt);
}

// ---- ReportEtcScreen ----

ReportEtcScreen::ReportEtcScreen(CommunityContext context, ReportController* controller,
                                 QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_controller(controller) {
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    const PageFrame frame =
        buildPageFrame(this, QStringLiteral("reportEtcScreen"), lt.report_User());
    m_submit = makeSubmitButton(frame.appBar, lt);
    connect(m_submit, &QPushButton::clicked, this, [this] { m_tasks.start(onSendReport()); });
    // This page has no spinner; an empty widget fills the second place of the slot.
    frame.appBar->setTrailing(trailing(frame.appBar, m_submit, new QWidget(frame.appBar)));

    QVBoxLayout* column = nullptr;
    frame.column->addWidget(scrollingColumn(this, &column), 1);
    QWidget* content = column->parentWidget();
    QLabel* heading =
        plainLabel(lt.report_etcDescribe(), Typo::title1, Token::textPrimary, content);
    heading->setWordWrap(true);
    column->addWidget(heading);
    column->addSpacing(8);
    QLabel* detail =
        plainLabel(lt.report_etcDescribeDetail(), Typo::body2, Token::textTertiary, content);
    detail->setWordWrap(true);
    column->addWidget(detail);
    column->addSpacing(20);
    auto* box = new RoundedCard(Token::background, content);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 8, 12, 8);
    m_field = new QPlainTextEdit(box);
    m_field->setObjectName(QStringLiteral("reportEtcField"));
    m_field->setPlaceholderText(lt.report_etcEnterDetail());
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setStyleSheet(QStringLiteral("background: transparent;"));
    // Room for four lines and 12 pixels more: a line spacing of 18 gives 4 * 18 + 12 = 84.
    m_field->setMinimumHeight(m_field->fontMetrics().lineSpacing() * 4 + 12);
    setTextRole(m_field, Typo::body1, Token::textPrimary);
    boxLayout->addWidget(m_field);
    column->addWidget(box);
    column->addStretch(1);
    // What is typed goes into the controller, whose subscription below recolours the button.
    // onSendReport() reads the text from there too and not from the field.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        if (m_controller)
            m_controller->reportText.set(m_field->toPlainText());
    });
    if (m_controller)
        m_controller->reportText.subscribe(this, [this](const QString&) { refresh(); });
    // Sets the first colour, also when there is no controller and so no subscription.
    refresh();
}

// Grey without a controller or without text. Blanks count as text, here and in onSendReport(), as
// neither trims them.
void ReportEtcScreen::refresh() {
    setSubmitActive(m_submit, m_controller && !m_controller->reportText.get().isEmpty());
}

QCoro::Task<void> ReportEtcScreen::onSendReport() {
    // m_controller turns null when the detail page that owns it is gone, and without it there is
    // neither text nor target.
    if (m_sending || !m_controller)
        co_return;
    // Text and target are copied before the wait, so typing on while the report is sent does not
    // change what was sent.
    const QString text = m_controller->reportText.get();
    const std::optional<models::JProfile> target = m_controller->target.get();
    if (text.isEmpty() || !target)
        co_return;
    m_sending = true;
    QCoro::Task<core::Status> report =
        m_context.community.createReport(text, EREPORT_ETC, target->id(), {});
    const core::Status done = co_await core::guarded(this, std::move(report));
    // Cleared on success and failure alike. After a failure the page and its text stay, and the
    // user can press the button again.
    m_sending = false;
    if (!done) {
        core::logger.error(kArea + QStringLiteral(" The report was not taken"),
                           done.error().toString());
        customToast(this, l10n::textsOf(m_context.localization).common_tryAgain());
        co_return;
    }
    co_await confirmReportAndReturn(this, l10n::textsOf(m_context.localization));
}

QCoro::Task<void> confirmReportAndReturn(QPointer<QWidget> page, const l10n::Lt& lt) {
    if (!page)
        co_return;
    co_await customAlertDialog(lt.common_confirm(), page, lt.report_furtherAction(),
                               lt.report_submitted());
    // The page can be destroyed while the dialog is open; the QPointer is then null and there is
    // no stack to look for.
    if (!page)
        co_return;
    // Takes the whole report flow off the stack at once, whether it ended on the detail page or on
    // the text page above it.
    if (PageStack* stack = PageStack::of(page))
        stack->popToFirst();
}

} // namespace mavunt::ui
