/*
 * Builds a support form and its type picker, and carries the entered data from the widgets to the
 * community service. The picker reports a choice through a callback and changes its label only
 * when the screen hands the value back. Setters and text signals change the screen's state and
 * then call one of the refresh methods, which bring the widgets in line with it. Submitting runs
 * as a coroutine: local checks first, then the picture upload, whose addresses go into the
 * inquiry, then a dialog. One busy flag covers that whole run and keeps a second one from
 * starting.
 */
#include "ui/profile/inquiry_screen.h"

#include "core/awaiting.h"
#include "core/email_utils.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "state/community_service.h"
#include "ui/profile/community_widgets.h"
#include "ui/settings/settings_widgets.h"
#include "ui/theme/responsive.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/svg_icon.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace mavunt::ui {

namespace {

constexpr QLatin1StringView kArea{"[Inquiry]"};
// Bytes in one MiB, 1048576, as a double so that dividing a byte count by it keeps the fraction.
constexpr double kMiB = 1024.0 * 1024.0;

// A row of the type dialog.
class CategoryRow : public QLabel {
public:
    // The fixed width of 350 plus the 8 px margins on both sides of the dialog's column makes the
    // card width of 366 used in showCategory; change them together.
    CategoryRow(const QString& text, std::function<void()> onTap, QWidget* parent)
        : QLabel(text, parent), m_onTap(std::move(onTap)) {
        setTextFormat(Qt::PlainText);
        setFixedSize(350, 54);
        setContentsMargins(16, 0, 16, 0);
        setCursor(Qt::PointingHandCursor);
        setTextRole(this, Typo::body1, Token::textPrimary);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A press that is dragged off the row and released elsewhere does not choose it.
        if (rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

// The round consent box.
class RoundCheck : public Clickable {
public:
    // The tap handler is needed twice, by Clickable and by the Space key here. The base is
    // initialised first and gets a copy; only the member initialised last may move from the
    // parameter.
    RoundCheck(std::function<bool()> checked, std::function<void()> onTap, QWidget* parent)
        : Clickable(onTap, parent), m_checked(std::move(checked)), m_toggle(std::move(onTap)) {
        setFixedSize(24, 24);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Space toggles directly; other keys keep the handling of Clickable.
        if (event->key() == Qt::Key_Space && m_toggle)
            m_toggle();
        else
            Clickable::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        Clickable::focusInEvent(event);
        // The focus ring is drawn in paintEvent from hasFocus(), so each change of focus needs a
        // repaint.
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        Clickable::focusOutEvent(event);
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppTokens& tokens = tokensOf(this);
        // Inset by 2 px, the circle spans 2 to 22 in the 24 px box. That leaves room for the focus
        // ring outside it.
        const QRectF circle = QRectF(rect()).adjusted(2, 2, -2, -2);
        // The state is asked for at paint time and not stored here, so whoever changes it must
        // call update() on this widget, as refreshAgreement does.
        if (m_checked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tokens.buttonFill);
            painter.drawEllipse(circle);
            painter.setPen(QPen(tokens.textInverse, 2, Qt::SolidLine, Qt::RoundCap));
            // The tick's points are absolute positions in the fixed 24 by 24 box; another box size
            // needs other points.
            painter.drawPolyline(
                QPolygonF({QPointF(7.5, 12), QPointF(10.5, 15), QPointF(16.5, 9)}));
        } else {
            painter.setPen(QPen(tokens.borderStrong, 1.5));
            painter.drawEllipse(circle);
        }
        if (hasFocus()) {
            painter.setPen(QPen(tokens.borderFocused, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }

private:
    std::function<bool()> m_checked;
    std::function<void()> m_toggle;
};

// Keeps a field's text within a character limit: typing or pasting past it leaves the text as
// it was.
void limitLength(QPlainTextEdit* field, int limit) {
    // The last text that fitted, shared with the handler below and freed with its connection when
    // the field goes. The length is counted in UTF-16 units, so a character outside the basic
    // plane, such as most emoji, counts as two.
    auto accepted = std::make_shared<QString>(field->toPlainText());
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, limit, accepted] {
        const QString text = field->toPlainText();
        if (text.size() <= limit) {
            *accepted = text;
            return;
        }
        // Restoring the text would emit textChanged again and re-enter this handler, so the
        // field's signals are blocked meanwhile. Handlers connected later still run for the
        // original change and then read the restored text. With a limit of 20, pasting 5
        // characters into a text of 18 gives 23, and the 18 come back; the paste is not cut to
        // fit.
        const QSignalBlocker block(field);
        field->setPlainText(*accepted);
        // setPlainText puts the cursor at the start, so it is moved back to the end for further
        // typing.
        field->moveCursor(QTextCursor::End);
    });
}

// Grows a field with its text from `lines` up to nine lines.
void growWithText(QPlainTextEdit* field, int lines) {
    const auto fit = [field, lines] {
        // The layout of a QPlainTextEdit document gives its height in lines, not in pixels, and
        // counts wrapped lines too.
        const int shown = int(field->document()->documentLayout()->documentSize().height());
        // With lines at 5, a text of 2 lines still gets 5, one of 7 gets 7, and one of 12 gets 9
        // and scrolls. The value of lines must not exceed 9, as std::clamp needs its lower bound
        // to be no greater than its upper one.
        const int count = std::clamp(shown, lines, 9);
        field->setFixedHeight(count * field->fontMetrics().lineSpacing() + 12);
    };
    QObject::connect(field, &QPlainTextEdit::textChanged, field, fit);
    // The first call sets the height of the field before any text has changed.
    fit();
}

} // namespace

// ---- CustomDropBox ----

CustomDropBox::CustomDropBox(EInquiryType value, std::function<void(EInquiryType)> onChanged,
                             const l10n::Lt& lt, QWidget* parent)
    : QWidget(parent), m_lt(lt), m_value(value), m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("customDropBox"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 18, 16, 18);
    m_label = plainLabel(typeTitle(), Typo::body1, Token::textPrimary, this);
    row->addWidget(m_label, 1);
    auto* icon =
        new SvgIcon(QStringLiteral("assets/icons/icon-triangle-down-20.svg"), QSize(20, 20), this);
    icon->setTint(Token::iconSecondary);
    row->addWidget(icon);
}

// This order serves both the dialog's rows and the steps of the arrow keys. The unspecified type
// is left out, so it can be the starting value but can't be picked again.
QList<EInquiryType> CustomDropBox::types() {
    return {EIT_SERVICE_MANUAL, EIT_SERVICE_ERROR, EIT_ACCOUNT_ERROR, EIT_PROPOSAL, EIT_ETC};
}

QString CustomDropBox::titleByType(EInquiryType type) const {
    const l10n::Lt& lt = m_lt;
    switch (type) {
    case EIT_SERVICE_MANUAL:
        return lt.inquiry_howToUse();
    case EIT_SERVICE_ERROR:
        return lt.inquiry_serviceError();
    case EIT_ACCOUNT_ERROR:
        return lt.inquiry_accountIssues();
    case EIT_PROPOSAL:
        return lt.inquiry_feedback();
    case EIT_ETC:
        return lt.delete_other();
    // Reached by the unspecified type, so that before a choice the box shows the same text that
    // firstFailedCheck returns for a missing type.
    default:
        return lt.inquiry_toastType();
    }
}

// Opens the dialog and returns its overlay at once, without waiting for a choice. Closing it by an
// outside tap or by going back leaves the type as it was, since only a row calls the callback.
ModalOverlay* CustomDropBox::showCategory() {
    auto* overlay = new ModalOverlay(this, ModalOverlay::Placement::center);
    auto* card = new RoundedCard(Token::background);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    for (const EInquiryType type : types()) {
        column->addWidget(new CategoryRow(
            titleByType(type),
            [this, overlay, type] {
                // The overlay is told to finish before the choice is reported, so the callback
                // runs after the dialog has been dismissed.
                overlay->finish();
                if (m_onChanged)
                    m_onChanged(type);
            },
            card));
    }
    overlay->setCard(card, 366, 16);
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    overlay->show();
    return overlay;
}

// Does not call m_onChanged, so the owner can call this from its own change handler without
// starting a loop.
void CustomDropBox::setValue(EInquiryType value) {
    m_value = value;
    m_label->setText(typeTitle());
}

void CustomDropBox::keyPressEvent(QKeyEvent* event) {
    const QList<EInquiryType> all = types();
    // Is -1 while the type is unspecified, which the arrow keys below have to cope with.
    const qsizetype at = all.indexOf(m_value);
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        showCategory();
        return;
    case Qt::Key_Down:
    case Qt::Key_Up: {
        // From -1, Down gives min(0, 4) = 0 and Up gives max(-2, 0) = 0, so either key selects the
        // first type. At the last index, 4, Down gives min(5, 4) = 4; next equals at, and nothing
        // is reported. The steps stop at the ends and don't wrap.
        const qsizetype next = event->key() == Qt::Key_Down ? std::min(at + 1, all.size() - 1)
                                                            : std::max<qsizetype>(at - 1, 0);
        if (next != at && m_onChanged)
            m_onChanged(all[next]);
        return;
    }
    default:
        QWidget::keyPressEvent(event);
    }
}

void CustomDropBox::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void CustomDropBox::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void CustomDropBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppTokens& tokens = tokensOf(this);
    painter.setPen(QPen(hasFocus() ? tokens.borderFocused : tokens.border, 1));
    painter.setBrush(tokens.background);
    // A pen 1 px wide is centred on its path, so the half pixel inset keeps the whole border
    // inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void CustomDropBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        showCategory();
}

// ---- InquiryScreen ----

InquiryScreen::InquiryScreen(CommunityContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)) {
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    const PageFrame frame =
        buildPageFrame(this, QStringLiteral("inquiryScreen"), lt.settings_inquiry());

    // Has to come before refreshForm below, which uses the button and the spinner without a null
    // check.
    buildSubmit(frame.appBar, lt);
    frame.appBar->setTrailing(m_submit);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget(m_scroll);
    setFillRole(form, Token::background);
    m_formColumn = new QVBoxLayout(form);
    QVBoxLayout* column = m_formColumn;
    column->setContentsMargins(20, 32, 20, 120);
    column->setSpacing(0);
    QLabel* title = plainLabel(lt.signup_inquiryTitle(), Typo::headline3, Token::textPrimary, form);
    column->addWidget(title);
    column->addSpacing(8);
    QLabel* body = plainLabel(lt.signup_inquiryBody(), Typo::body2, Token::textTertiary, form);
    body->setWordWrap(true);
    column->addWidget(body);
    column->addSpacing(8 + 36);

    // The callback goes through setSelectedType, which stores the type and then relabels the box,
    // so both hold the same value.
    m_dropBox = new CustomDropBox(
        m_selectedType, [this](EInquiryType type) { setSelectedType(type); },
        l10n::textsOf(m_context.localization), form);
    column->addWidget(m_dropBox);
    column->addSpacing(16);
    m_subject = inputContainer(column, lt.inquiry_titleHint(), true, 1);
    column->addSpacing(8);
    m_body = inputContainer(column, lt.inquiry_bodyHint(), false, 5);
    column->addSpacing(16);
    column->addWidget(
        plainLabel(lt.inquiry_emailRequired(), Typo::label2, Token::textSecondary, form));
    column->addSpacing(8);
    m_email = inputContainer(column, lt.inquiry_emailHint(), false, 1);

    buildEmailError(form, lt);
    column->addWidget(m_emailError);

    column->addSpacing(16);
    column->addWidget(buildImagesBlock());
    column->addSpacing(16);
    column->addWidget(buildAgreement());
    column->addStretch(1);
    m_scroll->setWidget(form);
    frame.column->addWidget(m_scroll, 1);

    // Filled in before refreshForm is connected, so the explicit call below is what first sets the
    // counter and the e-mail error. The field's height does follow this text, as its handler was
    // connected in inputContainer.
    if (const auto& me = m_context.me.get(); me && !me->email().isEmpty())
        m_email->setPlainText(me->email());
    for (QPlainTextEdit* field : {m_subject, m_body, m_email})
        connect(field, &QPlainTextEdit::textChanged, this, &InquiryScreen::refreshForm);
    refreshForm();
    // Focus is set from the event loop, once construction is over. With the field as context, the
    // call is dropped if the field is destroyed first.
    QTimer::singleShot(0, m_subject, [subject = m_subject] { subject->setFocus(); });
}

// The app bar's submit action, a spinner while it runs.
void InquiryScreen::buildSubmit(QWidget* appBar, const l10n::Lt& lt) {
    m_submit = new QWidget(appBar);
    m_submit->setObjectName(QStringLiteral("inquirySubmit"));
    auto* submitRow = new QHBoxLayout(m_submit);
    submitRow->setContentsMargins(0, 0, 20, 0);
    auto* submit = new QPushButton(lt.common_submit(), m_submit);
    submit->setFlat(true);
    submit->setCursor(Qt::PointingHandCursor);
    setTextRole(submit, Typo::label1, Token::textBrand);
    // A slot can't await, so the coroutine is handed to m_tasks to run.
    connect(submit, &QPushButton::clicked, this, [this] { m_tasks.start(onSubmit()); });
    m_submitLabel = nullptr;
    m_submitSpinner = new LoadingWidget(16, m_submit);
    m_submitSpinner->hide();
    submitRow->addWidget(submit);
    submitRow->addWidget(m_submitSpinner);
}

void InquiryScreen::buildEmailError(QWidget* form, const l10n::Lt& lt) {
    m_emailError = new QWidget(form);
    m_emailError->setObjectName(QStringLiteral("emailInvalid"));
    auto* errorRow = new QHBoxLayout(m_emailError);
    errorRow->setContentsMargins(0, 4, 0, 0);
    errorRow->setSpacing(8);
    auto* errorIcon = new SvgIcon(QString::fromLatin1(kErrorIcon), QSize(20, 20), m_emailError);
    errorIcon->setTint(Token::danger);
    errorRow->addWidget(errorIcon);
    errorRow->addWidget(
        plainLabel(lt.inquiry_emailInvalid(), Typo::caption2, Token::danger, m_emailError), 1);
}

// Builds a framed text field, appends it to the column and returns it. The column must already be
// installed on a widget, which becomes the parent of the box. Use isLimit for one field only,
// because it sets the single m_subjectCounter that refreshForm fills from m_subject.
QPlainTextEdit* InquiryScreen::inputContainer(QVBoxLayout* column, const QString& hint,
                                              bool isLimit, int line) {
    QWidget* form = column->parentWidget();
    auto* box = new RoundedCard(Token::background, form);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(8, 4, 16, 4);
    auto* field = new QPlainTextEdit(box);
    field->setPlaceholderText(hint);
    field->setFrameShape(QFrame::NoFrame);
    field->setStyleSheet(QStringLiteral("background: transparent;"));
    // Tab moves to the next field and does not insert a tab character.
    field->setTabChangesFocus(true);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextRole(field, Typo::body1, Token::textPrimary);
    row->addWidget(field, 1);
    if (isLimit) {
        limitLength(field, kSubjectMax);
        m_subjectCounter = plainLabel(QString(), Typo::caption2, Token::textDisabled, box);
        m_subjectCounter->setObjectName(QStringLiteral("subjectCounter"));
        row->addWidget(m_subjectCounter, 0, Qt::AlignVCenter);
    }
    // Connected after limitLength, so the height is measured on the text that was accepted.
    growWithText(field, line);
    column->addWidget(box);
    return field;
}

QWidget* InquiryScreen::buildImagesBlock() {
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    // Created without a parent; the form takes ownership when the constructor adds the block to
    // its column.
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* add = new QPushButton(lt.inquiry_plusImage(), block);
    add->setObjectName(QStringLiteral("addImageButton"));
    add->setCursor(Qt::PointingHandCursor);
    add->setMinimumHeight(48);
    add->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; "
                                      "border-radius: 12px; }")
                           .arg(tokensOf(this).background.name(), tokensOf(this).border.name()));
    setTextRole(add, Typo::label1, Token::textPrimary);
    connect(add, &QPushButton::clicked, this, [this] { m_tasks.start(getImage()); });
    column->addWidget(add);
    m_thumbnails = new QWidget(block);
    auto* thumbnailsRow = new QHBoxLayout(m_thumbnails);
    thumbnailsRow->setContentsMargins(0, 16, 0, 0);
    thumbnailsRow->setSpacing(8);
    column->addWidget(m_thumbnails);
    column->addSpacing(8);
    m_volume = new QLabel(block);
    m_volume->setObjectName(QStringLiteral("attachmentVolume"));
    m_volume->setAlignment(Qt::AlignRight);
    setTextRole(m_volume, Typo::caption2, Token::textSecondary);
    column->addWidget(m_volume);
    QLabel* limits =
        plainLabel(lt.inquiry_limitCombined(), Typo::caption2, Token::textTertiary, block);
    limits->setWordWrap(true);
    column->addWidget(limits);
    // Needs m_thumbnails and m_volume, so it comes last in the build.
    refreshImages();
    return block;
}

// Call after every change of m_imageBytes. The thumbnails report the index of a picture, which
// must match its place in both picture lists.
void InquiryScreen::refreshImages() {
    fillThumbnailRow(m_thumbnails, m_imageBytes, [this](int index) { removeImage(index); });
    m_thumbnails->setVisible(!m_imageBytes.isEmpty());
    // Three pictures of 1048576 bytes each show as "3.0MB", followed by the limit in a paler
    // colour.
    m_volume->setText(QStringLiteral("%1MB<span style=\"color:%2\"> / 30MB</span>")
                          .arg(attachmentVolume(), 0, 'f', 1)
                          .arg(tokensOf(this).textDisabled.name()));
}

QWidget* InquiryScreen::buildAgreement() {
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    m_agreement = new QWidget;
    m_agreement->setObjectName(QStringLiteral("inquiryAgreement"));
    setFillRole(m_agreement, Token::surfaceMuted);
    // The selector by object name keeps the rounded corners off the child widgets.
    m_agreement->setStyleSheet(QStringLiteral("#inquiryAgreement { border-radius: 12px; }"));
    auto* column = new QVBoxLayout(m_agreement);
    column->setContentsMargins(16, 20, 16, 20);
    column->setSpacing(12);
    auto* row = new QHBoxLayout;
    auto* consent = new Clickable([this] { setAgreed(!m_agreed); }, m_agreement);
    auto* consentRow = new QHBoxLayout(consent);
    consentRow->setContentsMargins(0, 0, 0, 0);
    consentRow->setSpacing(4);
    m_check =
        new RoundCheck([this] { return m_agreed; }, [this] { setAgreed(!m_agreed); }, consent);
    m_check->setObjectName(QStringLiteral("consentCheck"));
    consentRow->addWidget(m_check);
    consentRow->addWidget(
        plainLabel(lt.inquiry_agreeRequired(), Typo::label1, Token::textPrimary, consent));
    row->addWidget(consent);
    row->addStretch(1);
    m_termsLink = new QLabel(m_agreement);
    m_termsLink->setObjectName(QStringLiteral("termsLink"));
    m_termsLink->setCursor(Qt::PointingHandCursor);
    setTextRole(m_termsLink, Typo::label1, Token::textPrimary);
    auto* linkArea = new Clickable([this] { setTermsExpanded(!m_termsExpanded); }, m_agreement);
    auto* linkRow = new QHBoxLayout(linkArea);
    linkRow->setContentsMargins(0, 0, 0, 0);
    m_termsLink->setParent(linkArea);
    // The label lets mouse events through, so that linkArea beneath it gets the click and toggles
    // the terms.
    m_termsLink->setAttribute(Qt::WA_TransparentForMouseEvents);
    linkRow->addWidget(m_termsLink);
    row->addWidget(linkArea);
    column->addLayout(row);
    auto* terms = new QLabel(m_agreement);
    terms->setObjectName(QStringLiteral("inquiryTerms"));
    const Responsive scale(400.0);
    // The aspect ratio is kept, so the picture fits inside the scaled box and may be smaller than
    // it in one direction.
    terms->setPixmap(QPixmap(assetResource(QStringLiteral("assets/images/img-inquiry-terms.png")))
                         .scaled(int(scale.number(350)), int(scale.number(275)),
                                 Qt::KeepAspectRatio, Qt::SmoothTransformation));
    terms->setAlignment(Qt::AlignCenter);
    m_terms = terms;
    column->addWidget(terms);
    refreshAgreement();
    return m_agreement;
}

void InquiryScreen::refreshAgreement() {
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    m_termsLink->setText(
        QStringLiteral("<u>%1</u>")
            .arg((m_termsExpanded ? lt.inquiry_collapse() : lt.common_view()).toHtmlEscaped()));
    m_terms->setVisible(m_termsExpanded);
    m_check->update();
}

void InquiryScreen::setAgreed(bool agreed) {
    m_agreed = agreed;
    refreshAgreement();
}

void InquiryScreen::setTermsExpanded(bool expanded) {
    m_termsExpanded = expanded;
    refreshAgreement();
    if (!expanded)
        return;
    // The scroll range grows only after the newly shown picture has been laid out, so its maximum
    // is read 100 ms later. The user may have collapsed the terms by then, hence the second look
    // at m_termsExpanded.
    QTimer::singleShot(100, this, [this] {
        if (m_termsExpanded)
            m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
    });
}

void InquiryScreen::setSelectedType(EInquiryType type) {
    m_selectedType = type;
    m_dropBox->setValue(type);
}

// Brings the counter, the e-mail error and the submit action in line with the fields and
// m_submitting. It runs on each change of the three text fields and must also be called whenever
// m_submitting changes.
void InquiryScreen::refreshForm() {
    if (m_subjectCounter) {
        const int typed = int(m_subject->toPlainText().size());
        m_subjectCounter->setText(QStringLiteral("%1/%2").arg(typed).arg(kSubjectMax));
        setTextRole(m_subjectCounter, Typo::caption2,
                    typed ? Token::textTertiary : Token::textDisabled);
    }
    m_emailError->setVisible(!isEmailValid());
    // The button and the spinner are shown in turn. The button is not kept in a member, so it is
    // looked up by type; another QPushButton inside m_submit could be found in its place.
    m_submit->findChild<QPushButton*>()->setVisible(!m_submitting);
    m_submitSpinner->setVisible(m_submitting);
}

double InquiryScreen::attachmentVolume() const {
    qint64 total = 0;
    for (const QByteArray& bytes : m_imageBytes)
        total += bytes.size();
    return double(total) / kMiB;
}

bool InquiryScreen::isEmailValid() const {
    return core::emailUtils::isValidEmail(m_email->toPlainText());
}

QCoro::Task<void> InquiryScreen::getImage() {
    // Checked before the picker opens, so that nobody chooses a file only to have it refused for
    // the count.
    if (m_imageBytes.size() >= kMaxImages) {
        customToast(this, l10n::textsOf(m_context.localization).inquiry_imageLimit5(),
                    QString::fromLatin1(kErrorIcon));
        co_return;
    }
    const std::optional<QString> path =
        co_await core::guarded(this, m_context.desktop.pickImageFile(this));
    if (!path)
        co_return;
    co_await addImageFile(*path);
}

QCoro::Task<bool> InquiryScreen::addImageFile(QString path) {
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    if (m_imageBytes.size() >= kMaxImages) {
        customToast(this, lt.inquiry_imageLimit5(), QString::fromLatin1(kErrorIcon));
        co_return false;
    }
    const core::Result<QByteArray> bytes =
        co_await core::guarded(this, state::CommunityService::readImageFile(path, kMaxImageBytes));
    if (!bytes) {
        // Only a file over the size limit gets a toast. Other read errors go to the log, and the
        // caller sees just false.
        if (bytes.error().code == core::errc::kOutOfRange)
            customToast(this, lt.inquiry_image30MB(), QString::fromLatin1(kErrorIcon));
        else
            core::logger.warning(kArea + QStringLiteral(" A picked picture was not read"),
                                 bytes.error().toString());
        co_return false;
    }
    // The count is checked again because another picture may have been added while this one was
    // being read. With 4 pictures and two reads under way, the first to end makes 5 and the second
    // is refused here.
    if (m_imageBytes.size() >= kMaxImages) {
        customToast(this, lt.inquiry_imageLimit5(), QString::fromLatin1(kErrorIcon));
        co_return false;
    }
    // Paths and bytes are parallel lists: entry i of both belongs to the same picture, so they are
    // always changed together.
    m_images.append(path);
    m_imageBytes.append(*bytes);
    refreshImages();
    co_return true;
}

void InquiryScreen::removeImage(int index) {
    // An index outside the list is ignored.
    if (index < 0 || index >= m_imageBytes.size())
        return;
    m_images.removeAt(index);
    m_imageBytes.removeAt(index);
    refreshImages();
}

// Gives the message of the first check that fails, or nullopt when the form can be sent. The order
// decides which message the user sees: with no consent and an empty subject, only the consent is
// asked for. An empty address has its own text, so it is tested before the format.
std::optional<QString> InquiryScreen::firstFailedCheck() const {
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    const QString email = m_email->toPlainText();
    if (m_selectedType == EIT_UNSPECIFIED)
        return lt.inquiry_toastType();
    if (!m_agreed)
        return lt.inquiry_toastAgree();
    if (email.isEmpty())
        return lt.inquiry_toastEmail();
    if (!core::emailUtils::isValidEmail(email))
        return lt.inquiry_toastEmailValid();
    if (m_subject->toPlainText().isEmpty())
        return lt.inquiry_toastTitle();
    if (m_body->toPlainText().isEmpty())
        return lt.inquiry_toastBody();
    return std::nullopt;
}

void InquiryScreen::failCheck(const QString& text) {
    customToast(this, text, QString::fromLatin1(kErrorIcon));
}

QCoro::Task<void> InquiryScreen::onSubmit() {
    if (m_submitting)
        co_return;
    // Set before the first co_await, so a second click finds the flag and returns at once.
    m_submitting = true;
    refreshForm();
    // Each return below calls this first; a new exit that left it out would keep the spinner on
    // and block further submits.
    const auto finish = [this] {
        m_submitting = false;
        refreshForm();
    };
    if (const std::optional<QString> failed = firstFailedCheck()) {
        failCheck(*failed);
        finish();
        co_return;
    }
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    QStringList urls;
    if (!m_imageBytes.isEmpty()) {
        QCoro::Task<QStringList> upload = m_context.community.uploadInquiryImages(m_imageBytes);
        urls = co_await core::guarded(this, std::move(upload));
        // The upload counts only if there is an address for every picture. With 3 pictures and 2
        // addresses no inquiry is created, and the form keeps its content for another try.
        if (urls.size() != m_imageBytes.size()) {
            failCheck(lt.inquiry_toastImage());
            finish();
            co_return;
        }
    }
    // The inquiry carries the addresses of the uploaded pictures and not their bytes; without
    // pictures the list is empty.
    QCoro::Task<core::Status> create =
        m_context.community.createInquiry(m_body->toPlainText(), urls, m_selectedType,
                                          m_email->toPlainText(), m_subject->toPlainText());
    const core::Status created = co_await core::guarded(this, std::move(create));
    if (!created) {
        core::logger.debug(kArea + QStringLiteral(" The inquiry was not created: ") +
                           created.error().toString());
        finish();
        // Started as a task of its own and not awaited, so this coroutine ends while the dialog is
        // still open. The form is already out of its busy state and keeps what was typed.
        m_tasks.start(customAlertDialog(lt.common_confirm(), this, lt.inquiry_failedBody(),
                                        lt.inquiry_failedTitle()));
        co_return;
    }
    core::logger.info(kArea + QStringLiteral(" The inquiry was sent"));
    // Awaited while m_submitting is still set, so the same inquiry can't be sent again before the
    // dialog is closed.
    co_await core::guarded(this, customAlertDialog(lt.common_confirm(), this, lt.inquiry_thanks(),
                                                   lt.inquiry_submitted()));
    finish();
    // The pop comes last, after finish has used the members, since it may take this page away.
    // Outside a PageStack the form just stays open.
    if (PageStack* stack = PageStack::of(this))
        stack->popToFirst();
}

} // namespace mavunt::ui
