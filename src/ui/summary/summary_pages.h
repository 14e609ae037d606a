#pragma once

#include "core/result.h"
#include "core/task_scope.h"
#include "models/meeting/meeting_message.h"
#include "ui/widgets/link_utils.h"

#include <QCoroTask>
#include <QStringList>
#include <QWidget>

#include <functional>

class QNetworkAccessManager;

namespace mavunt::l10n {
class Localization;
}

namespace mavunt::ui {

class MarkdownView;
class CustomAppBar;

// What the summary and answer pages use, built by the root (tests build their own).
struct SummaryPagesContext {
    // Where the Markdown's allowed pictures come from, and the storage's origin, the only place
    // they may come from; either missing: pictures show their alt text.
    QNetworkAccessManager* network = nullptr;
    std::function<bool(const QUrl&)> storageHosts;
    // Hands a clicked http(s) link to the desktop. Unset: the desktop's opener.
    LinkUtils::Opener openLink;
    // Puts text on the clipboard. Unset: the application's clipboard.
    std::function<void(const QString&)> copyText;
    // Asks the backend to translate a summary; the translated message (stored) or the failure.
    std::function<QCoro::Task<core::Result<models::JMeetingMessage>>(
        QString meetingId, QString messageId, QString language)>
        translateSummary;
    // The language the pages' texts are read in. None: English.
    l10n::Localization* localization = nullptr;
};

// One language a summary can be translated into.
struct SummaryLanguage {
    QString code;
    QString name;
    QString flag;
};
// en, ko, ja, zh, es, hi with their names and flags.
const QList<SummaryLanguage>& summaryLanguages();

// The live summary of a meeting in full: its texts as typed, one paragraph each.
class LiveSummaryDetailScreen : public QWidget {
    Q_OBJECT
public:
    explicit LiveSummaryDetailScreen(QStringList summaryTexts, QWidget* parent = nullptr);
    // The paragraphs shown, as typed.
    QStringList shownTexts() const;
};

// An AI answer in full, as Markdown, with a copy of its text as written.
class AIFullAnswerPage : public QWidget {
    Q_OBJECT
public:
    AIFullAnswerPage(const SummaryPagesContext& context, QString pageTitle, QString answerMarkdown,
                     QWidget* parent = nullptr);
    MarkdownView* view() const { return m_view; }
    void copyAll();

private:
    SummaryPagesContext m_context;
    QString m_answer;
    MarkdownView* m_view;
};

// One AI summary message in full, as Markdown, with a plain-text copy and a translation request.
class SummaryDetailScreen : public QWidget {
    Q_OBJECT
public:
    SummaryDetailScreen(const SummaryPagesContext& context, QString meetingId,
                        QString meetingMessageId, QString summaryMarkdown,
                        QWidget* parent = nullptr);
    MarkdownView* view() const { return m_view; }
    void copyToClipboard();
    // The language sheet; a chosen row starts the translation.
    QCoro::Task<void> showTranslateOptions();
    // Shows "Translating..." while the backend works; true when it accepted.
    QCoro::Task<bool> translateSummary(QString language);

signals:
    void snackbarShown(const QString& title, const QString& message);

private:
    SummaryPagesContext m_context;
    QString m_meetingId;
    QString m_messageId;
    QString m_markdown;
    MarkdownView* m_view;
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
