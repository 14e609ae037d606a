/*
 * Draws a text message either as a plain note or, when it names an AI model, as a card with the
 * question and its answer. TextBubble picks the form, and AiInlineAnswer builds the card with an
 * answer, a waiting line or a failure line. AiAnswerBox shows the top of the answer up to a fixed
 * height; if more follows, a fade and a button cover its lower end. The button's click passes
 * through the card to openFullAnswer, which has the full page made. Heights follow the width
 * throughout, so the answer is measured again on resizes and when its document changes size.
 */
#include "ui/meeting/room/bubbles/text_bubble.h"

#include "models/meeting/message_state.h"
#include "ui/meeting/room/message_status_widget.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/markdown_view.h"

#include "meeting.pb.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace mavunt::ui {

namespace {

const QString kContextSeparator = QStringLiteral("___AI_CONTEXT_SEPARATOR___");
const QString kDeltaMarker = QStringLiteral("[LOCAL_TRANSCRIPT_DELTA]");
// The marker together with the blank line before it and the line break after it, so that splitting
// leaves none of them behind.
const QString kDeltaSeparator = QStringLiteral("\n\n[LOCAL_TRANSCRIPT_DELTA]\n");

// The answer's view: the wheel goes on to the list, the user never scrolls the answer itself.
class FixedMarkdownView : public MarkdownView {
public:
    using MarkdownView::MarkdownView;

protected:
    // An ignored event is passed on to the parent widget, which is how the wheel reaches the list.
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
};

// Over the answer's bottom: the card colour from transparent through 90 % to solid.
class AnswerFade : public QWidget {
public:
    explicit AnswerFade(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("answerFade"));
        // Clicks go through the fade to the answer beneath it, so a link there can still be hit.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor card = tokenColor(tokensOf(this), Token::surfaceMuted);
        QLinearGradient gradient(0, 0, 0, height());
        // The same colour at three opacities. It is the card's own fill, so the text seems to sink
        // into the card.
        card.setAlphaF(0);
        gradient.setColorAt(0, card);
        card.setAlphaF(0.9);
        gradient.setColorAt(0.5, card);
        card.setAlphaF(1);
        gradient.setColorAt(1, card);
        p.fillRect(rect(), gradient);
    }
};

// "View All" with an open-in-new mark, white on the accent colour.
class ViewAllButton : public QAbstractButton {
public:
    explicit ViewAllButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("viewAll"));
        setText(QStringLiteral("View All"));
        setCursor(Qt::PointingHandCursor);
        setTextRole(this, Typo::label2, Token::textOnColor);
    }
    QSize sizeHint() const override {
        // Left margin 12, the text, a gap of 6, the 16 px mark and right margin 12: a text of 50
        // px gives 96. paintEvent places its parts by the same numbers, so both must change
        // together.
        return {fontMetrics().horizontalAdvance(text()) + 12 + 16 + 6 + 12, 30};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tokenColor(tokensOf(this), Token::primary));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setPen(Qt::white);
        const int textWidth = fontMetrics().horizontalAdvance(text());
        p.drawText(QRect(12, 0, textWidth, height()), Qt::AlignVCenter, text());
        // The open-in-new mark: a box open at its top right and an arrow out of it.
        const QRectF mark(12 + textWidth + 6, (height() - 16) / 2.0, 16, 16);
        QPen pen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        QPainterPath box;
        // The outline runs from the top edge over the left and bottom to the right edge and is not
        // closed, which leaves the corner free for the arrow.
        box.moveTo(mark.left() + 7, mark.top() + 3);
        box.lineTo(mark.left() + 3, mark.top() + 3);
        box.lineTo(mark.left() + 3, mark.bottom() - 3);
        box.lineTo(mark.right() - 3, mark.bottom() - 3);
        box.lineTo(mark.right() - 3, mark.top() + 9);
        p.drawPath(box);
        p.drawLine(QPointF(mark.left() + 8, mark.top() + 8),
                   QPointF(mark.right() - 2, mark.top() + 2));
        p.drawLine(QPointF(mark.right() - 7, mark.top() + 2),
                   QPointF(mark.right() - 2, mark.top() + 2));
        p.drawLine(QPointF(mark.right() - 2, mark.top() + 2),
                   QPointF(mark.right() - 2, mark.top() + 7));
    }
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    setFillRole(line, Token::border);
    return line;
}

} // namespace

// Strips what was added to the text for the AI. With the context separator the last part is shown,
// so "notes", separator, "Why?" gives "Why?"; with the transcript marker it is the part in front.
// The context separator is tested first and decides when both occur.
QString shownMessageText(const QString& text) {
    QString shown = text;
    if (text.contains(kContextSeparator))
        shown = text.split(kContextSeparator).constLast();
    else if (text.contains(kDeltaMarker))
        shown = text.split(kDeltaSeparator).constFirst();
    return shown.trimmed();
}

// Protobuf gives an empty name for a number it does not know, so unknown models and the
// unspecified one both make the message a plain note.
bool isAiQuestion(const models::JMeetingMessage& message) {
    const QString name = QString::fromStdString(ELLMModel_Name(message.llmModel()));
    return !name.trimmed().isEmpty() && !name.toUpper().contains(QLatin1String("UNSPECIFIED"));
}

// Maps an enum name to a display name by the parts it contains, ignoring case. A name that matches
// nothing is returned unchanged.
QString prettyModelName(const QString& modelName) {
    const QString upper = modelName.toUpper();
    if (upper.contains(QLatin1String("CLAUDE")))
        return QStringLiteral("Claude Sonnet 4.5");
    // Must come before the test for plain GPT, which would match these names as well.
    if (upper.contains(QLatin1String("GPT_5")))
        return QStringLiteral("GPT-5 mini");
    if (upper.contains(QLatin1String("GPT")) || upper.contains(QLatin1String("4_1")))
        return QStringLiteral("GPT-4.1 mini");
    if (upper.contains(QLatin1String("GEMINI")))
        return QStringLiteral("Gemini 1.5 Pro");
    return modelName;
}

QString prettyModelName(ELLMModel model) {
    return prettyModelName(QString::fromStdString(ELLMModel_Name(model)));
}

// ---- AiAnswerBox

AiAnswerBox::AiAnswerBox(const QString& answer, const ContentBubbleServices& services,
                         QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("aiAnswerBox"));
    auto* view = new FixedMarkdownView(services.network, services.storageHosts, this);
    m_view = view;
    m_view->setObjectName(QStringLiteral("aiAnswer"));
    if (services.openLink)
        m_view->links().setOpener(services.openLink);
    // Without scroll bars the view takes its size from checkOverflow, and whatever passes the
    // box's edge is clipped.
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->setLayoutDirection(Qt::LeftToRight);
    setTextRole(m_view, Typo::caption2, Token::textPrimary);
    // Styled before the text arrives: a font that changes afterwards lays the answer out again.
    m_view->ensurePolished();
    // The box shows the answer's top only: a long answer is laid out just past what shows.
    m_view->setHeightLimit(kMaxHeight);
    m_view->setMarkdownText(answer);
    m_fade = new AnswerFade(this);
    m_viewAll = new ViewAllButton(this);
    // Both stay hidden until checkOverflow finds that the answer is longer than the box.
    m_fade->hide();
    m_viewAll->hide();
    connect(static_cast<QAbstractButton*>(m_viewAll), &QAbstractButton::clicked, this,
            &AiAnswerBox::viewAllClicked);
    // A picture that arrives changes the answer's height.
    connect(m_view->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
            this, [this] {
                // Tells the layout above to ask for the height again; the check of the overflow
                // parts follows from the event loop.
                updateGeometry();
                queueCheck();
            });
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A layout calls heightForWidth only if the size policy announces it.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int AiAnswerBox::contentHeightAt(int width) const {
    m_view->ensurePolished();
    return m_view->heightAt(width);
}

// The height is the answer's own up to kMaxHeight, so a short answer gets a short box.
int AiAnswerBox::heightForWidth(int width) const {
    const int height = std::min(contentHeightAt(width), kMaxHeight);
    if (width != this->width() && isVisible()) {
        // Measured at another width than shown: the text goes back to the box's own.
        const_cast<AiAnswerBox*>(this)->queueCheck();
    }
    return height;
}

void AiAnswerBox::queueCheck() {
    // A build changes the text's size at every block: one check after them all.
    if (m_checkQueued)
        return;
    m_checkQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the check, so that a size change caused by the check itself can queue
        // another one.
        m_checkQueued = false;
        checkOverflow();
    });
}

QSize AiAnswerBox::sizeHint() const {
    // Before the first layout the box may be very narrow. Assuming at least 200 px avoids a hint
    // with the height of a thin column.
    const int width = std::max(this->width(), 200);
    return {width, heightForWidth(width)};
}

// Brings the view, the fade and the button in line with the present size. It is called directly on
// a resize and through queueCheck after changes of the text.
void AiAnswerBox::checkOverflow() {
    if (width() <= 0)
        return;
    const int content = contentHeightAt(width());
    // An answer of exactly kMaxHeight still fits and gets no button.
    m_overflow = content > kMaxHeight;
    // An answer that is too long makes the view taller than the box, which clips it; a short one
    // is stretched to fill the box.
    m_view->setGeometry(0, 0, width(), std::max(content, height()));
    m_fade->setGeometry(0, height() - kFadeHeight, width(), kFadeHeight);
    const QSize button = m_viewAll->sizeHint();
    m_viewAll->setGeometry(width() - button.width(), height() - 8 - button.height(), button.width(),
                           button.height());
    m_fade->setVisible(m_overflow);
    m_viewAll->setVisible(m_overflow);
    if (m_overflow) {
        // The order matters: the fade rises above the text, then the button above the fade.
        m_fade->raise();
        m_viewAll->raise();
    }
}

void AiAnswerBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    checkOverflow();
}

// ---- AiInlineAnswer

AiInlineAnswer::AiInlineAnswer(QString modelName, QString question, std::optional<QString> answer,
                               bool own, bool failed, const ContentBubbleServices& services,
                               QWidget* parent)
    : QWidget(parent), m_answer(std::move(answer)) {
    Q_UNUSED(own);
    setObjectName(QStringLiteral("aiQuestionCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    auto* questionLabel =
        bubbleLabel(QStringLiteral("Question"), Typo::caption2, Token::textDisabled, this);
    column->addWidget(questionLabel);
    column->addSpacing(6);
    auto* questionText = bubbleLabel(question, Typo::label1, Token::textPrimary, this);
    questionText->setObjectName(QStringLiteral("questionText"));
    column->addWidget(questionText);
    column->addSpacing(8);
    column->addWidget(divider(this));
    column->addSpacing(8);
    // Having no answer covers both waiting and failure, and the failed flag tells them apart
    // below. Once there is an answer, that flag is no longer looked at.
    const bool generating = !m_answer;
    const QString generatingText = QStringLiteral("Generating\u2026");
    column->addWidget(bubbleLabel(generating ? generatingText : QStringLiteral("Answer"),
                                  Typo::caption2, Token::textDisabled, this));
    column->addSpacing(6);
    if (generating) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        if (!failed)
            row->addWidget(new LoadingWidget(20, this));
        // A question that did not get through gets no answer: say so instead of waiting.
        m_loading =
            bubbleLabel(failed ? QStringLiteral("AI Request Failed") : generatingText,
                        Typo::caption2, failed ? Token::textDanger : Token::textSecondary, this);
        m_loading->setObjectName(QStringLiteral("loadingText"));
        // Italics mark the waiting text only; the failure is upright and in the danger colour.
        setTextItalic(m_loading, !failed);
        row->addWidget(m_loading, 1);
        column->addLayout(row);
    } else {
        m_box = new AiAnswerBox(*m_answer, services, this);
        connect(m_box, &AiAnswerBox::viewAllClicked, this, &AiInlineAnswer::openFullRequested);
        column->addWidget(m_box);
    }
    column->addSpacing(8);
    // The model is named only under an answer.
    if (!generating) {
        auto* model = bubbleLabel(modelName, Typo::caption2, Token::textDisabled, this);
        model->setObjectName(QStringLiteral("modelName"));
        column->addWidget(model);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString AiInlineAnswer::loadingText() const {
    return m_loading ? m_loading->text() : QString();
}

int AiInlineAnswer::heightForWidth(int width) const {
    // The layout adds its margins and asks its rows, among them the answer box, for their height
    // at the width left to them.
    return layout()->totalHeightForWidth(width);
}

void AiInlineAnswer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The same colour that the answer's fade ends in; a change here has to be made there too.
    p.setBrush(tokenColor(tokensOf(this), Token::surfaceMuted));
    p.drawRoundedRect(QRectF(rect()), 16, 16);
}

// ---- TextBubble

TextBubble::TextBubble(const models::JMeetingMessage& message, const QString& userId,
                       std::shared_ptr<const MessageBubbleEnv> env,
                       std::shared_ptr<const ContentBubbleDeps> deps, QWidget* parent)
    : BubbleRow(parent), m_message(message), m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("textBubble"));
    const bool own = message.senderId() == userId;
    // The environment is moved into the status widget, as nothing else in this constructor needs
    // it.
    m_status = new MessageStatusWidget(std::move(env), this);
    m_status->setMessage(message);
    const QString shown = shownMessageText(message.text());
    if (isAiQuestion(message)) {
        std::optional<QString> answer;
        // An answer of blanks counts as none, so the card keeps waiting or shows the failure
        // instead of an empty answer.
        if (!message.aiAnswer().trimmed().isEmpty())
            answer = message.aiAnswer();
        m_card = new AiInlineAnswer(prettyModelName(message.llmModel()), shown, answer, own,
                                    models::messageStateOf(message.status()) ==
                                        models::EMessageState::failed,
                                    m_deps->services, this);
        connect(m_card, &AiInlineAnswer::openFullRequested, this, &TextBubble::openFullAnswer);
        // Every question stands at the right edge; another's has its status on the outer side.
        setParts({true, own, 0.75, true, 4}, m_card, m_status);
        return;
    }
    BubbleBox::Look look;
    look.fill = Token::primary;
    look.own = own;
    auto* box = new BubbleBox(look, this);
    box->setObjectName(QStringLiteral("noteBubble"));
    m_note = bubbleLabel(shown, Typo::body2, Token::textOnColor, box);
    m_note->setObjectName(QStringLiteral("noteText"));
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->column()->addWidget(m_note);
    setParts({own, own, 0.65, false, 4}, box, m_status);
    // Gives the row the width the note would like: its widest line, 12 px on both sides and 2 px
    // to spare. A widest line of 100 px asks for 126, and maxWidth caps it, after which the text
    // has to wrap.
    setNaturalWidth([note = m_note](int maxWidth) {
        // The font is final only once the style has been applied; measuring earlier could use the
        // wrong one.
        note->ensurePolished();
        const QFontMetrics metrics(note->font());
        int widest = 0;
        // Measured line by line, since the text's own line breaks are kept and the longest line
        // decides.
        for (const QString& line : note->text().split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        return std::min(widest + 2 * 12 + 2, maxWidth);
    });
}

// Applies the constructor's test for a blank answer, so no page is made when there is nothing to
// show.
void TextBubble::openFullAnswer() {
    if (m_message.aiAnswer().trimmed().isEmpty())
        return;
    // The page is created without a parent, so nothing else would free it: it goes to
    // showFullWindow or is deleted here.
    QWidget* page = m_deps->pages.fullAnswer(m_message, nullptr);
    if (m_deps->showFullWindow)
        m_deps->showFullWindow(page);
    else
        delete page;
}

} // namespace mavunt::ui
