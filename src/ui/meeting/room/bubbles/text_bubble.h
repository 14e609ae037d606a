#pragma once

#include "ui/meeting/room/bubbles/bubble_parts.h"
#include "ui/meeting/room/bubbles/content_bubbles.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace mavunt::ui {

class MarkdownView;
class MessageStatusWidget;

// The text a note or question shows: after the last AI context separator, else before the
// first local transcript delta, trimmed.
QString shownMessageText(const QString& text);
// Whether a text message is a question to the AI: a model other than "unspecified".
bool isAiQuestion(const models::JMeetingMessage& message);
// The model's name as the card shows it ("ELLMM_GPT_5_MINI" → "GPT-5 mini").
QString prettyModelName(const QString& modelName);
QString prettyModelName(ELLMModel model);

// The answer area of a question card: the Markdown answer at most 350 px high, never scrolled
// by the user; when it does not fit, a fade over its bottom (clicks go through it) and "View
// All". Checked again after every layout.
class AiAnswerBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 350;
    static constexpr int kFadeHeight = 56;

    AiAnswerBox(const QString& answer, const ContentBubbleServices& services, QWidget* parent);

    MarkdownView* view() const { return m_view; }
    bool overflows() const { return m_overflow; }
    QWidget* viewAllButton() const { return m_viewAll; }
    QWidget* fade() const { return m_fade; }
    // Measures the answer at the box's width and shows or hides the fade and the button.
    void checkOverflow();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void viewAllClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int contentHeightAt(int width) const;
    void queueCheck();

    MarkdownView* m_view;
    QWidget* m_fade;
    QWidget* m_viewAll;
    bool m_overflow = false;
    bool m_checkQueued = false;
};

// The AI question card: the question, then "Generating…" (or "AI Request Failed" when the
// question did not get through) until the answer arrives, then the answer and the model's name.
class AiInlineAnswer : public QWidget {
    Q_OBJECT
public:
    AiInlineAnswer(QString modelName, QString question, std::optional<QString> answer, bool own,
                   bool failed, const ContentBubbleServices& services, QWidget* parent = nullptr);

    bool isGenerating() const { return !m_answer; }
    AiAnswerBox* answerBox() const { return m_box; }
    QString loadingText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void openFullRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> m_answer;
    AiAnswerBox* m_box = nullptr;
    QLabel* m_loading = nullptr;
};

// One MT_TEXT message: a note in the sender's colour bubble, or a question as its AI card at the
// right edge, each with its status line.
class TextBubble : public BubbleRow {
    Q_OBJECT
public:
    TextBubble(const models::JMeetingMessage& message, const QString& userId,
               std::shared_ptr<const MessageBubbleEnv> env,
               std::shared_ptr<const ContentBubbleDeps> deps, QWidget* parent = nullptr);

    bool isQuestion() const { return m_card != nullptr; }
    AiInlineAnswer* card() const { return m_card; }
    QLabel* noteLabel() const { return m_note; }
    MessageStatusWidget* statusWidget() const { return m_status; }
    // Opens the whole answer over the room (the card's "View All").
    void openFullAnswer();

private:
    models::JMeetingMessage m_message;
    std::shared_ptr<const ContentBubbleDeps> m_deps;
    MessageStatusWidget* m_status;
    AiInlineAnswer* m_card = nullptr;
    QLabel* m_note = nullptr;
};

} // namespace mavunt::ui
