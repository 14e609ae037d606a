// The transcript view's pictures: paragraphs of three speakers with a playing one and
// translations, the search with highlights, and the empty state, at the player's 360-pixel width.
#include "ui_gallery.h"

#include "core/timer_source.h"
#include "ui/theme/theme.h"
#include "ui/transcription/transcription_widget.h"

#include "meeting.pb.h"

#include <QHash>
#include <QLineEdit>
#include <QTest>

namespace mavunt::ui::test {

namespace {

// Answers at once from a fixed table, so the pictures do not wait for a real translator.
class TableTranslator : public models::Translator {
public:
    // Maps a source text to its translation. The key must match the whole text exactly, and the
    // table must be filled before open() is called, because each model takes its own copy then.
    QHash<QString, QString> table;

    // Both arguments are left unnamed: every pair of languages gets the same table, and opening
    // never fails.
    QCoro::Task<core::Result<std::shared_ptr<models::TranslatorModel>>> open(QString,
                                                                             QString) override {
        // The model copies the table, so it does not depend on the translator's lifetime, and
        // later changes to the table do not reach it.
        co_return std::shared_ptr<models::TranslatorModel>(std::make_shared<Model>(table));
    }

private:
    class Model : public models::TranslatorModel {
    public:
        explicit Model(QHash<QString, QString> table) : m_table(std::move(table)) {}
        QCoro::Task<core::Result<QString>> translate(QString text) override {
            // A text without an entry gives a successful result with a null string, not an error,
            // so a mistyped key shows up only in the picture.
            co_return m_table.value(text);
        }
        void close() override {}

    private:
        QHash<QString, QString> m_table;
    };
};

// Times are in seconds from the start of the recording, and speaker is the number that a speaker
// tag refers to.
PUtterance piece(int speaker, double start, double end, const char* text) {
    PUtterance u;
    u.set_speaker(speaker);
    u.set_startseconds(start);
    u.set_endseconds(end);
    u.set_transcript(text);
    u.set_confidence(0.9f);
    return u;
}

// The view in a page of its own width; the page owns the translator the view uses.
class TranscriptPage : public QWidget {
public:
    // The table is filled before the view is built, since the view may open the translator as soon
    // as it has its inputs.
    TranscriptPage(TranscriptionInputs inputs, bool withRetry, const l10n::Lt& lt, QWidget* parent)
        : QWidget(parent) {
        setFixedSize(360, 640);
        m_translator.table = {
            {QStringLiteral("Thanks everyone for joining. Let's start with the launch plan for "
                            "next week."),
             QStringLiteral("Gracias a todos por unirse. Empecemos con el plan de lanzamiento "
                            "para la próxima semana.")},
            {QStringLiteral("The design review is done."),
             QStringLiteral("La reseña de diseño está hecha.")},
            {QStringLiteral("And the last two issues with the budget are fixed."),
             QStringLiteral("Y los dos últimos problemas con el presupuesto están arreglados.")},
            {QStringLiteral("Great. What about the budget for the demo?"),
             QStringLiteral("Genial. ¿Y el presupuesto para la demostración?")},
            {QStringLiteral("The budget is approved until Friday."),
             QStringLiteral("El presupuesto está aprobado hasta el viernes.")},
        };
        TranscriptionCallbacks callbacks;
        // The retry ends at once with true and changes nothing.
        if (withRetry)
            callbacks.onRetryTranscript = []() -> QCoro::Task<bool> { co_return true; };
        m_view = new TranscriptionWidget(m_translator, core::TimerSource::system(), {},
                                         std::move(callbacks), std::move(inputs), lt, this);
        m_view->setGeometry(rect());
        setFillRole(this, Token::background);
        setAttribute(Qt::WA_StyledBackground);
    }
    // Members are destroyed before the QWidget base deletes its children. Left to the base, the
    // view would outlive m_translator, so it is deleted here first.
    ~TranscriptPage() override { delete m_view; }

    TranscriptionWidget* view() const { return m_view; }

private:
    TableTranslator m_translator;
    TranscriptionWidget* m_view = nullptr;
};

TranscriptionInputs sampleInputs() {
    TranscriptionInputs inputs;
    // Each piece starts where the one before it ends, and speaker 1 has two pieces in a row (5 to
    // 7 and 7 to 10).
    inputs.utterances = std::make_shared<const QList<PUtterance>>(QList<PUtterance>{
        piece(0, 0, 5,
              "Thanks everyone for joining. Let's start with the launch plan for next week."),
        piece(1, 5, 7, "The design review is done."),
        piece(1, 7, 10, "And the last two issues with the budget are fixed."),
        piece(2, 10, 13, "Great. What about the budget for the demo?"),
        piece(1, 13, 16, "The budget is approved until Friday."),
    });
    // Only speaker 1 has a name; speakers 0 and 2 go without a tag.
    inputs.speakerTags = {models::JSpeakerTag(1, QStringLiteral("Minji Kim"), {})};
    // Second 8 lies in the third piece, from 7 to 10, which makes that one the playing piece.
    inputs.currentPosition = 8;
    inputs.sourceLanguage = QStringLiteral("en-US");
    inputs.targetLanguage = QStringLiteral("es");
    return inputs;
}

// The galleryPage property is what resetShell() looks for when it removes the page. The page is
// centred across the window: in a window 1280 wide, it starts at (1280 - 360) / 2 = 460.
QWidget* showPage(ShellFixture& f, TranscriptPage* page) {
    page->setProperty("galleryPage", true);
    page->move((f.window().width() - page->width()) / 2, 0);
    page->show();
    page->raise();
    // The translations come on the next turns.
    QTest::qWait(50);
    return page;
}

} // namespace

QList<Shot> transcriptShots() {
    QList<Shot> shots;
    shots.append({QStringLiteral("transcript"), [](ShellFixture& f) -> QWidget* {
                      return showPage(
                          f, new TranscriptPage(sampleInputs(), true, f.texts(), &f.window()));
                  }});
    shots.append({QStringLiteral("transcript-search"), [](ShellFixture& f) -> QWidget* {
                      TranscriptionInputs inputs = sampleInputs();
                      // The search word is English and the Spanish texts do not contain it, so
                      // this picture goes without a target language.
                      inputs.targetLanguage.clear();
                      inputs.isSearchVisible = true;
                      auto* page =
                          new TranscriptPage(std::move(inputs), true, f.texts(), &f.window());
                      // Three of the five sample pieces contain this word, so there is a further
                      // result for the next call to step to.
                      page->view()->searchField()->setText(QStringLiteral("budget"));
                      page->view()->nextSearchResult();
                      return showPage(f, page);
                  }});
    shots.append({QStringLiteral("transcript-empty"), [](ShellFixture& f) -> QWidget* {
                      return showPage(f, new TranscriptPage({}, true, f.texts(), &f.window()));
                  }});
    return shots;
}

} // namespace mavunt::ui::test
