// Texts from other people and the network: a follow-up e-mail of 1 MB of ordinary HTML converted
// to plain text, against the same text's plain copy read and given CR LF line ends; and the
// summary page's Markdown view laying out 1 MB of ordinary Markdown at the page's width (cut at
// its bound, as the page shows it), against QTextDocument::setPlainText of the same 1 MB. Rounds
// interleaved, the first side alternating. Run offscreen: QT_QPA_PLATFORM=offscreen
// bench_untrusted_text.

#include "bench_support.h"

#include "state/email/html_to_text_utils.h"
#include "ui/widgets/markdown_view.h"

#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <vector>

using namespace mavunt;

namespace {

constexpr int kRounds = 9;
constexpr qsizetype kBytes = 1024 * 1024;
constexpr int kPageWidth = 568;

QString ordinaryHtml() {
    QString html;
    for (int section = 1; html.size() < kBytes; ++section) {
        html += QStringLiteral("<h2>Follow-up %1</h2><p>Hi Anna,</p><p>Thank you for the call "
                               "about the <b>launch</b>; here is what we <em>agreed</em>.</p><ul>")
                    .arg(section);
        for (int item = 1; item <= 4; ++item)
            html += QStringLiteral("<li>Item %1.%2: confirm the owner and the date</li>")
                        .arg(section)
                        .arg(item);
        html += QStringLiteral("</ul><table><tr><th>Task</th><th>Owner</th></tr><tr><td>Budget"
                               "</td><td>Anna</td></tr></table><p>See <a href=\"https://ex.io/"
                               "s\">the slides</a>.</p>");
    }
    return html;
}

QString ordinaryMarkdown() {
    QString text;
    for (int section = 1; text.size() < kBytes; ++section) {
        text += QStringLiteral("## Section %1\n\nThe team agreed to move the **launch** by one "
                               "week so that the *press kit* is ready.\n\n")
                    .arg(section);
        for (int item = 1; item <= 4; ++item)
            text += QStringLiteral("- Item %1.%2: confirm the owner\n").arg(section).arg(item);
        text += QStringLiteral("\n| Task | Owner |\n|---|---|\n| Budget | Anna |\n\n");
    }
    return text;
}

// The same number of bytes as plain text lines.
QString plainOfSize(qsizetype bytes) {
    QString text;
    while (text.size() < bytes)
        text += QStringLiteral("The team agreed to move the launch by one week.\n");
    return text;
}

void BM_HtmlToText(benchmark::State& st) {
    const QString html = ordinaryHtml();
    const QString plain = plainOfSize(html.size());
    qsizetype sink = 0;
    const auto convert = [&] {
        sink += state::HtmlToTextUtils::convertHtmlToPlainText(html).value().size();
    };
    const auto baseline = [&] {
        QString text = QString::fromUtf8(plain.toUtf8()).trimmed();
        text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        sink += text.size();
    };
    std::vector<double> convertMs;
    std::vector<double> baselineMs;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return bench::timedMs(convert); },
            [&] { return bench::timedMs(baseline); }, convertMs, baselineMs);
        st.SetIterationTime(bench::median(convertMs) / 1000);
    }
    benchmark::DoNotOptimize(sink);
    st.counters["html_bytes"] = double(html.toUtf8().size());
    bench::reportAgainst(st, kRounds, "convert", convertMs, "plain", baselineMs);
}
BENCHMARK(BM_HtmlToText)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MarkdownLayout(benchmark::State& st) {
    const QString markdown = ordinaryMarkdown();
    int sink = 0;
    const auto view = [&] {
        ui::MarkdownView shown(nullptr, {});
        shown.resize(kPageWidth, 800);
        shown.setMarkdownText(markdown);
        sink += shown.heightAt(kPageWidth);
    };
    const auto baseline = [&] {
        QTextDocument document;
        document.setPlainText(markdown);
        document.setTextWidth(kPageWidth);
        sink += int(document.size().height());
    };
    std::vector<double> viewMs;
    std::vector<double> baselineMs;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return bench::timedMs(view); }, [&] { return bench::timedMs(baseline); },
            viewMs, baselineMs);
        st.SetIterationTime(bench::median(viewMs) / 1000);
    }
    benchmark::DoNotOptimize(sink);
    st.counters["markdown_bytes"] = double(markdown.toUtf8().size());
    bench::reportAgainst(st, kRounds, "view", viewMs, "plain", baselineMs);
}
BENCHMARK(BM_MarkdownLayout)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runUiBenchmarks(argc, argv);
}
