// Texts from other people and the network: a follow-up e-mail of 1 MB of ordinary HTML converted
// to plain text, against the same text's plain copy read and given CR LF line ends; and the
// summary page's Markdown view laying out 1 MB of ordinary Markdown at the page's width (cut at
// its bound, as the page shows it), against QTextDocument::setPlainText of the same 1 MB. Rounds
// interleaved, the first side alternating. Bodies of many attributes (one element of 200,000,
// refused; 1 MB of elements of 512 each, converted) against the plain copy of the same size, and
// 1.79 MB of repeated body tags of 500 attributes, which the parser merges into one element (new
// names on every tag, refused; the same names, converted) against the same. A
// transcript file of 19.9 MB of nested lists read by the program's parser, with the memory it
// takes on top, against Qt's JSON reader on an ordinary transcript file of the same size. Run
// offscreen: QT_QPA_PLATFORM=offscreen bench_untrusted_text.

#include "bench_support.h"

#include "state/audio_player/transcript_file.h"
#include "state/email/html_to_text_utils.h"
#include "ui/widgets/markdown_view.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <algorithm>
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

// Tags of `perTag` distinct attributes each, `count` in all.
QString manyAttributes(int count, int perTag) {
    QString html;
    for (int first = 0; first < count; first += perTag) {
        html += QStringLiteral("<div");
        for (int i = first; i < std::min(count, first + perTag); ++i)
            html += QStringLiteral(" d%1").arg(i);
        html += QStringLiteral(">x</div>");
    }
    return html;
}

// Converts a body the converter refuses, against a plain text of its size put through the same
// clean-up, and a body it accepts; the refusal's median is the benchmark's time.
void refusedAgainstAccepted(benchmark::State& st, const QString& refused, const QString& accepted) {
    const QString plain = plainOfSize(refused.size());
    qsizetype sink = 0;
    const auto convert = [&] {
        sink += state::HtmlToTextUtils::convertHtmlToPlainText(refused).ok() ? 1 : 0;
    };
    const auto baseline = [&] {
        QString text = QString::fromUtf8(plain.toUtf8()).trimmed();
        text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        sink += text.size();
    };
    std::vector<double> convertMs;
    std::vector<double> baselineMs;
    std::vector<double> acceptedMs;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return bench::timedMs(convert); },
            [&] { return bench::timedMs(baseline); }, convertMs, baselineMs);
        for (int round = 0; round < kRounds; ++round)
            acceptedMs.push_back(bench::timedMs([&] {
                sink += state::HtmlToTextUtils::convertHtmlToPlainText(accepted).value().size();
            }));
        st.SetIterationTime(bench::median(convertMs) / 1000);
    }
    benchmark::DoNotOptimize(sink);
    st.counters["refused_bytes"] = double(refused.toUtf8().size());
    st.counters["accepted_bytes"] = double(accepted.toUtf8().size());
    st.counters["accepted_median_ms"] = bench::median(acceptedMs);
    bench::reportAgainst(st, kRounds, "refused", convertMs, "plain", baselineMs);
}

void BM_HtmlToTextAttributes(benchmark::State& st) {
    refusedAgainstAccepted(st, manyAttributes(200'000, 200'000), manyAttributes(512 * 150, 512));
}
BENCHMARK(BM_HtmlToTextAttributes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// `count` body tags of 500 attributes ("a<n>=1") holding an "x" each: the same names on every
// tag, or names numbered on from tag to tag (`distinct`), which the parser would merge into one
// element of ever more attributes.
QString repeatedBodies(int count, bool distinct) {
    QString html;
    for (int n = 0; n < count; ++n) {
        html += QStringLiteral("<body");
        for (int i = 0; i < 500; ++i)
            html += QStringLiteral(" a%1=1").arg(distinct ? n * 500 + i : i);
        html += QStringLiteral(">x");
    }
    return html;
}

void BM_HtmlToTextRepeatedBodies(benchmark::State& st) {
    // 1.79 MB, under the size cap.
    refusedAgainstAccepted(st, repeatedBodies(379, true), repeatedBodies(379, false));
}
BENCHMARK(BM_HtmlToTextRepeatedBodies)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

qint64 procStatusKb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts a new peak of the resident set from the current size.
void resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void BM_TranscriptFileNested(benchmark::State& st) {
    constexpr qsizetype kFileBytes = 199 * 1024 * 1024 / 10;
    const QByteArray nest = QByteArray(60, '[') + QByteArray(60, ']') + ',';
    QByteArray nested = R"({"utterances": [)";
    nested.reserve(kFileBytes);
    while (nested.size() + nest.size() + 32 < kFileBytes)
        nested += nest;
    nested += R"({"transcript": "kept"}]})";
    QByteArray ordinary = R"({"metadata": {"language": "en"}, "utterances": [)";
    ordinary.reserve(kFileBytes);
    for (int i = 0; ordinary.size() + 256 < kFileBytes; ++i)
        ordinary += QByteArrayLiteral(R"({"speaker": 1, "start_seconds": )") +
                    QByteArray::number(i) + R"(, "end_seconds": )" + QByteArray::number(i + 1) +
                    R"(, "transcript": "the team agreed to move the launch by one week so )"
                    R"(that the press kit is ready", "confidence": 0.9},)";
    ordinary += R"({"transcript": "end"}]})";
    qsizetype sink = 0;
    double peakExtraMb = 0;
    const auto parse = [&] {
        const qint64 before = procStatusKb("VmRSS:");
        resetPeakMemory();
        const auto file = state::parseTranscriptFile(nested);
        peakExtraMb = std::max(peakExtraMb, double(procStatusKb("VmHWM:") - before) / 1024);
        sink += file.ok() ? file->skipped : -1;
    };
    const auto baseline = [&] { sink += QJsonDocument::fromJson(ordinary).object().size(); };
    std::vector<double> parseMs;
    std::vector<double> baselineMs;
    std::vector<double> ordinaryMs;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return bench::timedMs(parse); },
            [&] { return bench::timedMs(baseline); }, parseMs, baselineMs);
        for (int round = 0; round < kRounds; ++round)
            ordinaryMs.push_back(bench::timedMs(
                [&] { sink += state::parseTranscriptFile(ordinary).value().utterances->size(); }));
        st.SetIterationTime(bench::median(parseMs) / 1000);
    }
    benchmark::DoNotOptimize(sink);
    st.counters["nested_bytes"] = double(nested.size());
    st.counters["nested_peak_extra_mb"] = peakExtraMb;
    st.counters["ordinary_parser_median_ms"] = bench::median(ordinaryMs);
    bench::reportAgainst(st, kRounds, "nested", parseMs, "qjson_ordinary", baselineMs);
}
BENCHMARK(BM_TranscriptFileNested)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
