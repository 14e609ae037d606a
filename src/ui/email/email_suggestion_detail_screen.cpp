/*
 * Puts a prepared follow-up e-mail on screen for editing and sends, copies or shares it. The
 * constructor builds the widgets first, then a Surface that wraps the two editors, and last the
 * model, which writes bodies through that Surface. The model's changed signal leads to
 * renderRecipients, which redraws the busy state and rebuilds the chips from scratch; chip taps go
 * back to the model. Copy and Share both pass through bodyAsText, while Send runs in the model,
 * which asks for a sheet through progressShown. The subject is read from its field when an action
 * needs it.
 */
#include "ui/email/email_suggestion_detail_screen.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "state/email/html_to_text_utils.h"
#include "state/signature_block.h"
#include "ui/email/html_body_editor.h"
#include "ui/email/signature_edit_screen.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/plain_toast.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/svg_icon.h"

#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace mavunt::ui {

namespace {

constexpr QLatin1StringView kTag{"[FollowUpEmail] "};

// The signature inside a body's block, without the separator line.
QString signatureIn(const QString& html) {
    const QString start = QString::fromLatin1(state::SignatureBlock::kStartMarker);
    const QString end = QString::fromLatin1(state::SignatureBlock::kEndMarker);
    const qsizetype s = html.indexOf(start);
    const qsizetype e = html.indexOf(end);
    // A missing start marker gives s = -1. A missing end marker gives e = -1, which the second
    // test catches together with an end that stands before the start. Either way the body counts
    // as having no signature.
    if (s < 0 || e <= s)
        return {};
    // Counts from the first character after the start marker up to the end marker. With a
    // 20-character marker at 100 and the end at 150, this takes 30 characters from 120, so neither
    // marker is included.
    QString inner = html.mid(s + start.size(), e - s - start.size());
    inner.remove(QString::fromLatin1(state::SignatureBlock::kSeparator));
    return inner.trimmed();
}

QLabel* sectionTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    setTextRole(label, Typo::label1, Token::textPrimary);
    return label;
}

QPushButton* textAction(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    setTextRole(button, Typo::label2, Token::textBrand);
    return button;
}

// The one name serves as object name, screen-reader name and tooltip, since the button shows only
// an icon and has no text of its own.
QToolButton* iconAction(const QString& asset, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setAutoRaise(true);
    button->setIcon(QIcon(renderSvgIcon(asset, QSize(24, 24), tokensOf().iconPrimary)));
    button->setIconSize(QSize(24, 24));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The chips' row: a turn of the wheel moves it sideways.
class ChipScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent* event) override {
        // A sideways delta wins over a vertical one. A usual notch of 120 away from the user moves
        // the bar back by 60, and setValue keeps the result within the bar's range.
        const QPoint delta = event->angleDelta();
        QScrollBar* bar = horizontalScrollBar();
        bar->setValue(bar->value() - (delta.x() != 0 ? delta.x() : delta.y()) / 2);
        // Accepted even when the bar is already at its end, so the turn does not go on to a parent
        // widget.
        event->accept();
    }
};

} // namespace

// ---- RecipientChip

RecipientChip::RecipientChip(QString text, bool selected, bool isMe, QWidget* parent)
    : QAbstractButton(parent), m_selected(selected), m_isMe(isMe) {
    // Selection and the person icon are fixed when the chip is made. A change of selection is
    // shown by building new chips, not by updating this one.
    setText(std::move(text));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(40);
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(QFont::Medium);
    setFont(f);
}

QSize RecipientChip::sizeHint() const {
    // These widths must match the steps of x in paintEvent: 14 for the dot and its gap, 20 for the
    // icon and its gap. A selected chip of the sender with text 50 wide asks for 50 + 32 + 34 =
    // 116.
    const int lead = (m_selected ? 14 : 0) + (m_isMe ? 20 : 0);
    return {fontMetrics().horizontalAdvance(text()) + 32 + lead, 40};
}

void RecipientChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppTokens& tokens = tokensOf(this);
    // The inset leaves a pill 31 high inside the 40-high chip, so the click area is taller than
    // what is drawn. A radius of half the height makes the ends round.
    const QRectF box = QRectF(rect()).adjusted(0.5, 4.5, -0.5, -4.5);
    QPainterPath path;
    path.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(path, m_selected ? tokens.primary : tokens.surfaceMuted);
    const QColor ink = m_selected ? tokens.onPrimary : tokens.textPrimary;
    // x is the running left edge: each optional mark is drawn at x and then pushes it right, so
    // the text starts at 16, 30, 36 or 50.
    qreal x = 16;
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        // The dot covers 16 to 22, which leaves 8 of the 14 as a gap before what follows.
        painter.drawEllipse(QPointF(x + 3, height() / 2.0), 3, 3);
        x += 14;
    }
    if (m_isMe) {
        // The icon is rendered at the screen's pixel ratio to stay sharp, and in the text's colour
        // so that it follows the selection.
        painter.drawPixmap(QPointF(x, height() / 2.0 - 8),
                           renderSvgIcon(QStringLiteral("assets/icons/icon-person-16.svg"),
                                         QSize(16, 16), ink, devicePixelRatioF()));
        x += 20;
    }
    painter.setPen(ink);
    painter.setFont(font());
    // Keeps 12 free on the right, although sizeHint reserved 16, so the text has 4 to spare. In
    // the 116-wide example the text starts at 50 and gets 54 for its 50.
    painter.drawText(QRectF(x, 0, width() - x - 12, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

// ---- the editor as the model sees it

class EmailSuggestionDetailScreen::Surface : public state::EmailEditorSurface {
public:
    // Neither editor is owned here. Both are child widgets of the screen and have to outlive any
    // model that still calls this surface.
    Surface(HtmlBodyEditor* editor, HtmlBodyEditor* signature)
        : m_editor(editor), m_signature(signature) {}
    // Returns the body alone: the signature sits in the other view and is not read back through
    // this call.
    QString html() const override { return m_editor->bodyHtml(); }
    // The editor drops HTML comments, so the fenced block cannot live in it: the text goes to
    // the editor and the signature to the read-only view under it.
    void setHtml(const QString& html) override {
        // The line breaks around the block would read as a blank at the end of the text.
        m_editor->setBodyHtml(state::SignatureBlock::stripSignatureBlock(html).trimmed());
        // Read from the html as it came in, because the text put into the editor has already lost
        // the block. An empty result hides the view, so a body without a signature leaves no blank
        // box.
        const QString signature = signatureIn(html);
        m_signature->setBodyHtml(signature);
        m_signature->setVisible(!signature.isEmpty());
    }

private:
    HtmlBodyEditor* m_editor;
    HtmlBodyEditor* m_signature;
};

// ---- EmailSuggestionDetailScreen

EmailSuggestionDetailScreen::EmailSuggestionDetailScreen(EmailScreensContext context,
                                                         QString subject, QString bodyHtml,
                                                         QWidget* parent)
    : QWidget(parent), m_context(std::move(context)) {
    setObjectName(QStringLiteral("emailSuggestionDetailScreen"));
    setFillRole(this, Token::background);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The texts are looked up once here and handed to the build methods, which use them only while
    // building.
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    QWidget* bar = buildAppBar(lt);
    column->addWidget(bar);

    auto* body = new QWidget(this);
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(16, 12, 16, 12);
    content->setSpacing(8);
    // Has to run before the next line: it sets m_chipScroll, whose parent is the section holding
    // the title, the chips and the empty notice. Adding that parent places the whole section.
    buildRecipients(body);
    content->addWidget(m_chipScroll->parentWidget());

    buildSubject(content, body, subject, lt);
    buildBody(content, body, bodyHtml, lt);
    column->addWidget(body, 1);

    // Comes after the widgets, because the model's surface and connections use pointers the build
    // methods have set. The strings are moved from here on, so the fields above had to take their
    // text first.
    buildModel(std::move(subject), std::move(bodyHtml));
    // Started only once buildModel has connected the signals, so that a change or toast raised
    // during the start reaches the screen.
    m_model->start();
    // The editor is ready as soon as it exists.
    m_model->editorReady();
}

// The title with the share and send actions.
QWidget* EmailSuggestionDetailScreen::buildAppBar(const l10n::Lt& lt) {
    auto* bar = new CustomAppBar(lt.emailSuggestionDetailScreen_title(), this);
    setBottomBorderRole(bar, Token::border);
    auto* actions = new QWidget(bar);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    // Both buttons are kept as members because renderBusy disables them and buildModel connects
    // them later, when there is a model to drive.
    m_share = iconAction(QStringLiteral("assets/icons/icon-share-24.svg"), QStringLiteral("Share"),
                         actions);
    m_send = iconAction(QStringLiteral("assets/icons/icon-floating-24.svg"), QStringLiteral("Send"),
                        actions);
    actionRow->addWidget(m_share);
    actionRow->addWidget(m_send);
    bar->setTrailing(actions);
    return bar;
}

void EmailSuggestionDetailScreen::buildSubject(QVBoxLayout* content, QWidget* body,
                                               const QString& subject, const l10n::Lt& lt) {
    auto* subjectHeader = new QHBoxLayout;
    QLabel* subjectTitle = sectionTitle(lt.emailSuggestionDetailScreen_subject(), body);
    subjectTitle->setObjectName(QStringLiteral("subjectTitle"));
    subjectHeader->addWidget(subjectTitle);
    subjectHeader->addStretch(1);
    auto* copySubjectButton = textAction(QStringLiteral("Copy"), body);
    copySubjectButton->setObjectName(QStringLiteral("copySubject"));
    subjectHeader->addWidget(copySubjectButton);
    content->addLayout(subjectHeader);
    // The model gets only the first subject. Later edits stay in this field, and copySubject,
    // share and the send click each read it when they run.
    m_subject = new QLineEdit(subject, body);
    m_subject->setObjectName(QStringLiteral("subjectField"));
    m_subject->setFrame(false);
    setTextRole(m_subject, Typo::body2, Token::textPrimary);
    content->addWidget(m_subject);

    connect(copySubjectButton, &QPushButton::clicked, this,
            &EmailSuggestionDetailScreen::copySubject);
}

// The body's editor and toolbar, the signature under it and its edit action.
void EmailSuggestionDetailScreen::buildBody(QVBoxLayout* content, QWidget* body,
                                            const QString& bodyHtml, const l10n::Lt& lt) {
    auto* bodyHeader = new QHBoxLayout;
    QLabel* bodyTitle = sectionTitle(lt.emailSuggestionDetailScreen_body(), body);
    bodyTitle->setObjectName(QStringLiteral("bodyTitle"));
    bodyHeader->addWidget(bodyTitle);
    bodyHeader->addStretch(1);
    // Hidden until renderBusy finds a conversion running or the mail program being prepared.
    m_bodySpinner = new LoadingWidget(16, body);
    m_bodySpinner->setObjectName(QStringLiteral("bodyBusy"));
    m_bodySpinner->hide();
    bodyHeader->addWidget(m_bodySpinner);
    m_copyBody = textAction(QStringLiteral("Copy"), body);
    m_copyBody->setObjectName(QStringLiteral("copyBody"));
    bodyHeader->addWidget(m_copyBody);
    content->addLayout(bodyHeader);
    m_editor = new HtmlBodyEditor(body);
    m_editor->setObjectName(QStringLiteral("bodyEditor"));
    m_editor->setPlaceholderText(QStringLiteral("Edit email body..."));
    // Made after the editor it acts on, but added to the layout before it, so it appears above the
    // text.
    m_toolbar = new HtmlEditorToolbar(m_editor,
                                      HtmlEditorToolbar::style | HtmlEditorToolbar::lists |
                                          HtmlEditorToolbar::alignment | HtmlEditorToolbar::insert |
                                          HtmlEditorToolbar::colour,
                                      body);
    content->addWidget(m_toolbar);
    // Fills the editor directly, since the surface does not exist yet. From buildModel on, the
    // model replaces the text through Surface::setHtml.
    m_editor->setBodyHtml(bodyHtml);
    content->addWidget(m_editor, 3);
    // A second editor rather than a label, so the signature's HTML is rendered in the same way as
    // the body's. Being read-only and without focus, it can't be edited and the Tab key passes
    // over it.
    m_signature = new HtmlBodyEditor(body);
    m_signature->setObjectName(QStringLiteral("signatureView"));
    m_signature->setReadOnly(true);
    m_signature->setFocusPolicy(Qt::NoFocus);
    m_signature->setMaximumHeight(120);
    // The signature is drawn as the mail will show it: its own dark text on white, in both
    // themes.
    m_signature->setStyleSheet(QStringLiteral("QTextEdit { background: #FFFFFF; color: #1B1B1D; "
                                              "border: 1px solid #E2E2E5; border-radius: 8px; }"));
    // Stays hidden until Surface::setHtml is given a body with a non-empty signature.
    m_signature->hide();
    content->addWidget(m_signature, 1);
    // Off at first; renderRecipients switches it on when the model reports that the signature is
    // no longer loading.
    m_editSignature = textAction(QStringLiteral("Edit Signature"), body);
    m_editSignature->setObjectName(QStringLiteral("editSignature"));
    m_editSignature->setEnabled(false);
    content->addWidget(m_editSignature, 0, Qt::AlignLeft);
}

// The editor model behind the screen, and the actions that drive it.
void EmailSuggestionDetailScreen::buildModel(QString subject, QString bodyHtml) {
    // Must exist before the model, which is given a reference to it, and must outlive the model
    // too.
    m_surface = std::make_unique<Surface>(m_editor, m_signature);
    state::FollowUpEmailEditor::Sources sources;
    sources.meeting = m_context.currentMeeting;
    // The lambda holds the pointer, not a value, so each call reads the user as it is at that
    // moment. Without a user source, sources.me stays as it was constructed.
    if (auto* me = m_context.me)
        sources.me = [me] { return me->get(); };
    sources.signature = m_context.signature;
    // A bare pointer: its holder stays in m_context, and the destructor deletes the model before
    // m_context goes.
    sources.composer = m_context.composer.get();
    m_model = new state::FollowUpEmailEditor(std::move(subject), std::move(bodyHtml), *m_surface,
                                             std::move(sources), this);
    // One signal covers recipients, selection, signature loading and the busy state, so
    // renderRecipients works everything out again on each change.
    connect(m_model, &state::FollowUpEmailEditor::changed, this,
            &EmailSuggestionDetailScreen::renderRecipients);
    connect(m_model, &state::FollowUpEmailEditor::toastRequested, this,
            &EmailSuggestionDetailScreen::showToast);
    connect(m_model, &state::FollowUpEmailEditor::progressShown, this,
            &EmailSuggestionDetailScreen::showProgress);
    // Copy, Share and the signature edit are coroutines of this screen and run in m_tasks. Send is
    // a coroutine of the model and runs in the model's own scope.
    connect(m_copyBody, &QPushButton::clicked, this, [this] { m_tasks.start(copyBody()); });
    connect(m_share, &QToolButton::clicked, this, [this] { m_tasks.start(share()); });
    connect(m_send, &QToolButton::clicked, this,
            [this] { m_model->tasks().start(m_model->send(m_subject->text())); });
    connect(m_editSignature, &QPushButton::clicked, this,
            [this] { m_tasks.start(editSignature()); });
}

// The model is also a child of this widget. Left to QObject, it would be deleted only after the
// members, with m_surface already gone, so it is deleted here by hand.
EmailSuggestionDetailScreen::~EmailSuggestionDetailScreen() {
    // m_sheet is a QPointer and reads null once the sheet is destroyed, so only one that still
    // exists is finished.
    if (m_sheet)
        m_sheet->finish();
    // The model writes into the editors through the surface: it goes first.
    delete m_model;
}

void EmailSuggestionDetailScreen::buildRecipients(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->addWidget(sectionTitle(QStringLiteral("Recipients"), section));
    m_recipientsSpinner = new LoadingWidget(16, section);
    header->addWidget(m_recipientsSpinner);
    header->addStretch(1);
    column->addLayout(header);
    auto* scroll = new ChipScrollArea(section);
    scroll->setObjectName(QStringLiteral("recipientChips"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the row's width follow its layout as chips come and go; without it the row would keep
    // its old size after a rebuild.
    scroll->setWidgetResizable(true);
    // The row scrolls sideways by wheel; a bar under the chips would read as a rule.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The same 40 as a chip's fixed height, so there is nothing to scroll up or down.
    scroll->setFixedHeight(40);
    m_chipRow = new QWidget(scroll);
    auto* row = new QHBoxLayout(m_chipRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    scroll->setWidget(m_chipRow);
    m_chipScroll = scroll;
    column->addWidget(scroll);
    m_noRecipients = new QLabel(QStringLiteral("No recipients found"), section);
    m_noRecipients->setObjectName(QStringLiteral("noRecipients"));
    setTextRole(m_noRecipients, Typo::body2, Token::textTertiary);
    m_noRecipients->hide();
    column->addWidget(m_noRecipients);
}

QList<RecipientChip*> EmailSuggestionDetailScreen::chips() const {
    // Looks at the row's direct children only. The list includes the All chip whenever recipients
    // are shown.
    return m_chipRow->findChildren<RecipientChip*>(QString(), Qt::FindDirectChildrenOnly);
}

bool EmailSuggestionDetailScreen::isBusy() const {
    // m_converting is a count, not a flag: copyBody and share can be called from outside while the
    // other runs, and the first to end must not clear the busy state of the second.
    return m_converting > 0 || m_model->openingComposer();
}

// Works from the current state each time, so it can be called at any point once the model exists.
// Copying the subject needs no conversion and stays possible throughout.
void EmailSuggestionDetailScreen::renderBusy() {
    const bool busy = isBusy();
    m_bodySpinner->setVisible(busy);
    m_copyBody->setEnabled(!busy);
    m_share->setEnabled(!busy);
    m_send->setEnabled(!busy);
}

void EmailSuggestionDetailScreen::renderRecipients() {
    renderBusy();
    // Exactly one of three is shown: the spinner while loading, the chips when there are
    // recipients, or the notice when loading ended with none.
    const bool loading = m_model->loadingRecipients();
    m_recipientsSpinner->setVisible(loading);
    m_editSignature->setEnabled(!m_model->signatureLoading());
    const QList<models::RecipientTag>& recipients = m_model->recipients();
    m_chipScroll->setVisible(!loading && !recipients.isEmpty());
    m_noRecipients->setVisible(!loading && recipients.isEmpty());
    // chips() hands out a list of its own, so deleting the widgets does not disturb the loop.
    // Deletion is immediate, so this must not run inside a chip's own click handler.
    for (RecipientChip* chip : chips())
        delete chip;
    auto* row = static_cast<QHBoxLayout*>(m_chipRow->layout());
    // Deleting a chip takes its item out of the layout, but the closing stretch has no widget and
    // remains. Without this loop each render would leave one more stretch in front of the new
    // chips.
    while (QLayoutItem* item = row->takeAt(0))
        delete item;
    if (loading || recipients.isEmpty())
        return;
    auto* all = new RecipientChip(QStringLiteral("All"), m_model->allSelected(), false, m_chipRow);
    all->setObjectName(QStringLiteral("chipAll"));
    // The chips are rebuilt by the tap's own change: each tap runs once its click has returned.
    connect(all, &QAbstractButton::clicked, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { m_model->tapAll(); }, Qt::QueuedConnection);
    });
    row->addWidget(all);
    for (const models::RecipientTag& recipient : recipients) {
        // Copied, and captured by value below: the queued tap runs later, when the list this
        // reference points into may have changed.
        const QString id = recipient.participantId();
        // The id "me:self" marks the sender's own entry, which gets the person icon.
        auto* chip = new RecipientChip(recipient.label(), m_model->isSelected(id),
                                       id == QLatin1String("me:self"), m_chipRow);
        chip->setObjectName(QStringLiteral("recipientChip"));
        chip->setProperty("participantId", id);
        connect(chip, &QAbstractButton::clicked, this, [this, id] {
            QMetaObject::invokeMethod(
                this, [this, id] { m_model->tapRecipient(id); }, Qt::QueuedConnection);
        });
        row->addWidget(chip);
    }
    // Takes up the spare width, so a few chips stay together on the left.
    row->addStretch(1);
}

void EmailSuggestionDetailScreen::showToast(const QString& text) {
    emit toastShown(text);
    showPlainToast(this, text, ToastLength::Short);
}

void EmailSuggestionDetailScreen::copyText(const QString& text) {
    // A copy function given in the context replaces the system clipboard altogether.
    if (m_context.copyText)
        m_context.copyText(text);
    else if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

void EmailSuggestionDetailScreen::copySubject() {
    copyText(m_subject->text());
    showToast(QStringLiteral("Subject copied to clipboard"));
}

QCoro::Task<std::optional<QString>> EmailSuggestionDetailScreen::bodyAsText() {
    // Raised before the first wait, so the buttons go off at once. The html is also read before
    // that wait, so edits made during the conversion are not in the result.
    ++m_converting;
    renderBusy();
    auto converting = state::HtmlToTextUtils::convertOffThread(m_model->currentHtml(), &m_tasks);
    const std::optional<core::Result<QString>> text =
        co_await core::guarded(this, std::move(converting));
    // Lowered before the result is looked at, so each of the three ways out below leaves the count
    // balanced.
    --m_converting;
    renderBusy();
    if (!text)
        co_return std::nullopt;
    // The result has two layers. An empty optional ended quietly above; an optional holding an
    // error is logged and shown to the user here; otherwise the text is inside both.
    if (!*text) {
        core::logger.error(kTag + QStringLiteral("Body not converted: ") + text->error().message);
        showToast(QStringLiteral("Email body is too large to convert to text"));
        co_return std::nullopt;
    }
    co_return **text;
}

QCoro::Task<void> EmailSuggestionDetailScreen::copyBody() {
    auto converting = bodyAsText();
    const std::optional<QString> text = co_await core::guarded(this, std::move(converting));
    // Tests whether there is a result, not whether it has text: an empty body is still copied. A
    // failed conversion has had its toast in bodyAsText, so nothing more is said.
    if (!text)
        co_return;
    copyText(*text);
    showToast(QStringLiteral("Body copied to clipboard"));
}

QCoro::Task<void> EmailSuggestionDetailScreen::share() {
    auto converting = bodyAsText();
    const std::optional<QString> converted = co_await core::guarded(this, std::move(converting));
    if (!converted)
        co_return;
    const QString& text = *converted;
    // Read after the conversion, so a subject edited in the meantime is the one shared.
    const QString subject = m_subject->text();
    // The file branch assigns this only on failure, so a default Status has to read as success.
    core::Status shared;
    if (m_context.share) {
        shared = m_context.share(subject, text, this);
    } else {
        // Without a share function the text is saved to a file. A subject "Plan" suggests
        // "Plan.txt", an empty one "email.txt".
        const QString path = QFileDialog::getSaveFileName(
            this, subject, subject.isEmpty() ? QStringLiteral("email.txt") : subject + ".txt",
            QStringLiteral("Text (*.txt)"));
        // An empty path means the user cancelled, which is no error and gets no toast.
        if (path.isEmpty())
            co_return;
        QFile file(path);
        // The steps stop at the first failure. QFile buffers writes, so flush is needed to bring a
        // write error out here, before success is assumed.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(text.toUtf8()) < 0 || !file.flush())
            shared = core::Status::failure(core::errc::kUnknown, file.errorString());
    }
    if (!shared) {
        core::logger.error(kTag + QStringLiteral("Error sharing email content: ") +
                           shared.error().message);
        showToast(QStringLiteral("Failed to share email content"));
    }
}

void EmailSuggestionDetailScreen::showProgress(const QString& text, bool showNext) {
    // At most one sheet is current: an earlier one still there is finished before the new one is
    // built.
    if (m_sheet)
        m_sheet->finish();
    auto* overlay = new ModalOverlay(this, ModalOverlay::Placement::bottom);
    overlay->setObjectName(QStringLiteral("composerProgressSheet"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    auto* card = new RoundedBox(Token::surface, 16);
    card->setMaximumHeight(120);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(20, 16, 12, 16);
    auto* label = new QLabel(text, card);
    label->setObjectName(QStringLiteral("progressText"));
    label->setWordWrap(true);
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
    setTextRole(label, Typo::body2, Token::textPrimary);
    row->addWidget(label, 1);
    // Turns null when the overlay is destroyed, so a late click on either button does not reach a
    // deleted sheet.
    QPointer<ModalOverlay> guard(overlay);
    if (showNext) {
        auto* next = textAction(QStringLiteral("Next"), card);
        next->setObjectName(QStringLiteral("progressNext"));
        connect(next, &QPushButton::clicked, overlay, [guard] {
            if (guard)
                guard->finish(true);
        });
        row->addWidget(next);
    }
    auto* close = textAction(QStringLiteral("Close"), card);
    close->setObjectName(QStringLiteral("progressClose"));
    connect(close, &QPushButton::clicked, overlay, [guard] {
        if (guard)
            guard->finish(false);
    });
    row->addWidget(close);
    overlay->setCard(card, 560, 16, 16);
    // Set before the wait starts, so progressSheet, a following showProgress and the destructor
    // can find this sheet.
    m_sheet = overlay;
    // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
    // into the coroutine's frame, while captures would vanish with the temporary lambda at the end
    // of this statement.
    m_tasks.start(
        [](EmailSuggestionDetailScreen* self, QPointer<ModalOverlay> sheet) -> QCoro::Task<void> {
            const QVariant answer =
                co_await core::guarded(self, ModalOverlay::showAndWait(sheet, self));
            // Only Next finishes with true. Close gives false and an invalid answer also converts
            // to false, so in both cases the sending stops here.
            if (answer.toBool())
                self->m_model->tasks().start(self->m_model->next());
        }(this, overlay));
}

QCoro::Task<void> EmailSuggestionDetailScreen::editSignature() {
    // The signature page needs a stack to be pushed on; outside one the tap does nothing.
    PageStack* stack = PageStack::of(this);
    if (!stack)
        co_return;
    const state::FollowUpEmailEditor::SenderDetails details = m_model->senderDetails();
    auto* page = new SignatureEditScreen(m_context, details.fullName, details.email,
                                         details.company, details.title);
    // Taken before the push, so the wait below depends on this handle and not on the page itself.
    const auto result = page->result();
    stack->push(page);
    // The wait ends empty when this screen goes first.
    auto waiting = core::Completion<SignatureEditScreen::Result>::wait(result, this);
    const std::optional<SignatureEditScreen::Result> saved = co_await waiting;
    // Empty on the outside means the wait ended without an outcome; empty on the inside means the
    // page ended without a signature to save. Both leave the e-mail as it is.
    if (!saved || !*saved)
        co_return;
    co_await m_model->applySignature(**saved);
}

} // namespace mavunt::ui
