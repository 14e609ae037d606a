/*
 * Stands in for a translation engine, so that a test decides which language pairs open, which
 * texts fail and when the answers come. The translator, the models it opens and the translations
 * under way share one State, through which the test sets the rules and reads the counts. A
 * translation first logs its text, then waits if hold is set, and only after that checks for a
 * failure and answers. Held ones stay in the waiting list until release() resumes them.
 */
#pragma once

#include "core/error_code.h"
#include "models/translation/translator.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <vector>

namespace mavunt::testing {

// A translator that writes "[<target>] <text>", refuses the pairs and texts it is told to, and
// can hold its answers until the test releases them.
class FakeTranslator : public models::Translator {
public:
    struct State {
        QSet<QString> missingPairs; // "ko-en"
        QSet<QString> failingTexts;
        bool hold = false;
        int opened = 0;
        int closed = 0;
        int prepared = 0;
        QStringList asked; // texts, in the order they were asked for
        std::vector<std::coroutine_handle<>> waiting;
    };

    // Shared with each opened model, so the counters and held translations outlive the translator
    // if a model does.
    std::shared_ptr<State> state = std::make_shared<State>();

    QCoro::Task<core::Result<std::shared_ptr<models::TranslatorModel>>>
    open(QString source, QString target) override {
        // Counted before the pair is checked, so refused opens count too.
        ++state->opened;
        if (state->missingPairs.contains(source + QLatin1Char('-') + target))
            co_return core::Error::make(core::errc::kNotFound, noModelMessage(source, target));
        co_return std::shared_ptr<models::TranslatorModel>(std::make_shared<Model>(state, target));
    }
    void prepareRun(const QString&, const QString&, const QStringList&) override {
        ++state->prepared;
    }

    // Answers every held translation, the latest question first when asked to, so an earlier
    // run's answer comes last.
    void release(bool latestFirst = false) {
        // Cleared before the resumes: a translation started by a resumed one is then answered at
        // once instead of being held.
        state->hold = false;
        // Taken out of the state first, because a resumed coroutine may add to the waiting list,
        // which must not change under the loop.
        auto waiting = std::exchange(state->waiting, {});
        if (latestFirst)
            std::reverse(waiting.begin(), waiting.end());
        for (std::coroutine_handle<> handle : waiting)
            handle.resume();
    }
    int waitingCount() const { return static_cast<int>(state->waiting.size()); }

private:
    struct Hold {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return !state->hold; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };

    class Model : public models::TranslatorModel {
    public:
        Model(std::shared_ptr<State> state, QString target)
            : m_state(std::move(state)), m_target(std::move(target)) {}
        QCoro::Task<core::Result<QString>> translate(QString text) override {
            // Copies in the coroutine's own frame: the model may be gone by the time a held
            // translation resumes, so nothing after the wait reads its members.
            const std::shared_ptr<State> state = m_state;
            const QString target = m_target;
            state->asked.append(text);
            Hold hold{state};
            co_await hold;
            // Looked up after the wait, so a text marked as failing while it is held still fails.
            if (state->failingTexts.contains(text))
                co_return core::Error::make(core::errc::kInternal, QStringLiteral("no result"));
            co_return QStringLiteral("[") + target + QStringLiteral("] ") + text;
        }
        void close() override { ++m_state->closed; }

    private:
        std::shared_ptr<State> m_state;
        QString m_target;
    };
};

} // namespace mavunt::testing
