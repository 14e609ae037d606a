// Laying out an AI question card with 20 KB of Markdown (headings, lists, a table) at the room's
// width, against QTextDocument::setPlainText of the same text at the same width. Rounds
// interleaved, the first side alternating. Run offscreen: QT_QPA_PLATFORM=offscreen
// bench_answer_card.

#include "bench_support.h"

#include "ui/meeting/room/bubbles/text_bubble.h"

#include "meeting.pb.h"

#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <vector>

using namespace mavunt;

namespace {

constexpr int kRounds = 15;
constexpr int kCardWidth = 320;

// About 20 KB of what answers hold: sections with headings, paragraphs, lists and a table.
QString answerMarkdown() {
    QString text;
    // The length is tested only before a section starts, so the last one is written whole and the
    // text ends somewhat past 20,480 characters. The text is plain ASCII, so characters and UTF-8
    // bytes count the same.
    for (int section = 1; text.size() < 20 * 1024; ++section) {
        text += QStringLiteral("## Section %1: launch follow-ups\n\n").arg(section);
        text += QStringLiteral("The team agreed to move the **launch** by one week so that the "
                               "partner programme and the *press kit* are ready together.\n\n");
        for (int item = 1; item <= 4; ++item)
            text += QStringLiteral("- Item %1.%2: confirm the owner and the due date\n")
                        .arg(section)
                        .arg(item);
        // The leading newline leaves a blank line that ends the list; without it the table's
        // header row would run on as text of the last item.
        text += QStringLiteral("\n| Task | Owner | Due |\n|---|---|---|\n");
        for (int row = 1; row <= 4; ++row)
            text += QStringLiteral("| Task %1 | Person %2 | Mar %3 |\n")
                        .arg(row)
                        .arg(section)
                        .arg(10 + row);
        text += QLatin1Char('\n');
    }
    return text;
}

void BM_AnswerCardLayout(benchmark::State& st) {
    const QString markdown = answerMarkdown();
    const ui::ContentBubbleServices services;
    int sink = 0;
    const auto card = [&] {
        ui::AiInlineAnswer answer(QStringLiteral("GPT-5 mini"), QStringLiteral("What now?"),
                                  markdown, true, false, services);
        // The card is never shown, and showing is what normally applies style and fonts, so this
        // has to come before the height is measured.
        answer.ensurePolished();
        sink += answer.heightForWidth(kCardWidth);
        answer.resize(kCardWidth, answer.heightForWidth(kCardWidth));
        // The overflow check follows the resize so that it runs against the card's final size.
        answer.answerBox()->checkOverflow();
        sink += answer.answerBox()->overflows();
    };
    const auto baseline = [&] {
        QTextDocument document;
        document.setPlainText(markdown);
        // Wraps at 320 - 24 = 296 pixels.
        document.setTextWidth(kCardWidth - 24);
        // Reading the size makes the document finish its layout, which keeps that work inside the
        // timed part.
        sink += int(document.size().height());
    };
    // One untimed run of each side keeps first-use costs out of the rounds.
    card();
    baseline();
    std::vector<double> cardMs;
    std::vector<double> baselineMs;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return bench::timedMs(card); }, [&] { return bench::timedMs(baseline); },
            cardMs, baselineMs);
        // The median is in milliseconds and the library takes seconds: 12 ms is passed as 0.012.
        st.SetIterationTime(bench::median(cardMs) / 1000);
    }
    benchmark::DoNotOptimize(sink);
    st.counters["markdown_bytes"] = double(markdown.toUtf8().size());
    bench::reportAgainst(st, kRounds, "card", cardMs, "plain", baselineMs);
}
// A single iteration suffices because the rounds repeat inside it.
BENCHMARK(BM_AnswerCardLayout)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runUiBenchmarks(argc, argv);
}
