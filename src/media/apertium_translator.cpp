#include "media/apertium_translator.h"

#include "core/awaiting.h"
#include "core/error_code.h"
#include "core/logger.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

namespace mavunt::media {

namespace {

// Apertium names languages by their three-letter codes.
QString apertiumLanguage(const QString& language) {
    static constexpr std::pair<QLatin1StringView, QLatin1StringView> kCodes[] = {
        {QLatin1StringView("en"), QLatin1StringView("eng")},
        {QLatin1StringView("ko"), QLatin1StringView("kor")},
        {QLatin1StringView("ja"), QLatin1StringView("jpn")},
        {QLatin1StringView("zh"), QLatin1StringView("zho")},
        {QLatin1StringView("es"), QLatin1StringView("spa")},
        {QLatin1StringView("fr"), QLatin1StringView("fra")},
        {QLatin1StringView("id"), QLatin1StringView("ind")},
        {QLatin1StringView("de"), QLatin1StringView("deu")},
        {QLatin1StringView("pt"), QLatin1StringView("por")},
        {QLatin1StringView("ru"), QLatin1StringView("rus")},
        {QLatin1StringView("ar"), QLatin1StringView("ara")},
        {QLatin1StringView("hi"), QLatin1StringView("hin")},
        {QLatin1StringView("th"), QLatin1StringView("tha")},
        {QLatin1StringView("it"), QLatin1StringView("ita")},
        {QLatin1StringView("nl"), QLatin1StringView("nld")},
        {QLatin1StringView("sv"), QLatin1StringView("swe")},
        {QLatin1StringView("pl"), QLatin1StringView("pol")},
        {QLatin1StringView("tr"), QLatin1StringView("tur")},
        {QLatin1StringView("vi"), QLatin1StringView("vie")},
    };
    for (const auto& [two, three] : kCodes) {
        if (language == two)
            return three;
    }
    return {};
}

// One line per text: a line break inside a text would shift every later result.
QString asOneLine(const QString& text) {
    QString line = text;
    for (QChar& c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) ||
            c == QChar(0x2029))
            c = QLatin1Char(' ');
    }
    return line;
}

} // namespace

// One Apertium process over a list of texts. Waiters hold it until it is done; it is done when
// the process ends, fails to start or is stopped, and then every text has a result or the pass a
// failure.
class ApertiumBatch {
public:
    ApertiumBatch(QString mode, QStringList texts) : m_mode(std::move(mode)) {
        for (QString& text : texts)
            m_index.insert(text, static_cast<int>(m_index.size()));
        m_texts = std::move(texts);
    }
    ~ApertiumBatch() {
        if (m_process) {
            QObject::disconnect(m_process.get(), nullptr, nullptr, nullptr);
            m_process->kill();
            m_process->waitForFinished(1000);
        }
    }

    const QString& mode() const { return m_mode; }
    bool holds(const QString& text) const { return m_index.contains(text); }
    // Still running, or done with a result for each of its texts.
    bool canServe() const { return !m_done || !m_failure; }

    void start(const ApertiumTranslator::Options& options) {
        m_process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        m_process->setProcessEnvironment(env);
        QObject::connect(
            m_process.get(), &QProcess::finished,
            [this](int code, QProcess::ExitStatus status) { onFinished(code, status); });
        QObject::connect(
            m_process.get(), &QProcess::errorOccurred, [this](QProcess::ProcessError e) {
                if (e == QProcess::FailedToStart)
                    finish(core::Error::make(core::errc::kUnavailable,
                                             QStringLiteral("apertium did not start")));
            });
        m_limit.setSingleShot(true);
        QObject::connect(&m_limit, &QTimer::timeout, [this] {
            finish(core::Error::make(core::errc::kDeadlineExceeded,
                                     QStringLiteral("apertium took too long")));
        });
        m_limit.start(options.timeLimitBase + options.timeLimitPerText * m_texts.size());
        // -u: unknown words stay as they are, without Apertium's "*" marks.
        m_process->start(options.program, {QStringLiteral("-u"), m_mode});
        QByteArray input;
        for (const QString& text : std::as_const(m_texts))
            input += asOneLine(text).toUtf8() + '\n';
        m_process->write(input);
        m_process->closeWriteChannel();
    }

    // Ends the pass now; its waiters see it cancelled.
    void stop() {
        finish(
            core::Error::make(core::errc::kCancelled, QStringLiteral("translation run replaced")));
    }

    core::Result<QString> result(const QString& text) const {
        if (m_failure)
            return *m_failure;
        const auto found = m_index.constFind(text);
        if (found == m_index.cend() || found.value() >= m_results.size())
            return core::Error::make(core::errc::kInternal,
                                     QStringLiteral("no result for the text"));
        return m_results.at(found.value());
    }

    // Its waiters resume on a later event-loop turn, so one that drops the last hold on the pass
    // does not delete it inside its own process's signal.
    const std::shared_ptr<core::Completion<bool>>& done() const { return m_finished; }

private:
    void onFinished(int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0) {
            const QString detail = QString::fromUtf8(m_process->readAllStandardError()).trimmed();
            finish(core::Error::make(
                core::errc::kInternal,
                QStringLiteral("apertium ended with code %1 %2").arg(code).arg(detail.left(200))));
            return;
        }
        QString output = QString::fromUtf8(m_process->readAllStandardOutput());
        if (output.endsWith(QLatin1Char('\n')))
            output.chop(1);
        const QStringList lines = output.split(QLatin1Char('\n'));
        if (lines.size() != m_texts.size()) {
            finish(core::Error::make(core::errc::kInternal,
                                     QStringLiteral("apertium gave %1 lines for %2 texts")
                                         .arg(lines.size())
                                         .arg(m_texts.size())));
            return;
        }
        m_results.reserve(lines.size());
        for (const QString& line : lines)
            m_results.append(line.trimmed());
        finish(std::nullopt);
    }

    void finish(std::optional<core::Error> failure) {
        if (m_done)
            return;
        m_done = true;
        m_limit.stop();
        m_failure = std::move(failure);
        if (m_failure && m_process && m_process->state() != QProcess::NotRunning) {
            QObject::disconnect(m_process.get(), nullptr, nullptr, nullptr);
            m_process->kill();
        }
        m_finished->set(true);
    }

    QString m_mode;
    QStringList m_texts;
    QHash<QString, int> m_index;
    QStringList m_results;
    std::optional<core::Error> m_failure;
    bool m_done = false;
    QTimer m_limit;
    std::unique_ptr<QProcess> m_process;
    std::shared_ptr<core::Completion<bool>> m_finished = std::make_shared<core::Completion<bool>>();
};

// An open pair: the mode and the translator it asks for passes.
class ApertiumModel : public models::TranslatorModel {
public:
    ApertiumModel(std::shared_ptr<ApertiumTranslator*> owner, QString mode)
        : m_owner(std::move(owner)), m_mode(std::move(mode)) {}

    QCoro::Task<core::Result<QString>> translate(QString text) override {
        ApertiumTranslator* owner = m_owner ? *m_owner : nullptr;
        if (!owner)
            co_return core::Error::make(core::errc::kCancelled,
                                        QStringLiteral("the translator is closed"));
        std::shared_ptr<ApertiumBatch> batch = owner->batchFor(m_mode, text);
        auto finished = core::Completion<bool>::wait(batch->done());
        co_await finished;
        co_return batch->result(text);
    }
    void close() override { m_owner.reset(); }

private:
    std::shared_ptr<ApertiumTranslator*> m_owner;
    QString m_mode;
};

ApertiumTranslator::ApertiumTranslator() : ApertiumTranslator(Options{}) {}

ApertiumTranslator::ApertiumTranslator(Options options)
    : m_options(std::move(options)), m_self(std::make_shared<ApertiumTranslator*>(this)) {}

ApertiumTranslator::~ApertiumTranslator() {
    *m_self = nullptr;
    if (m_run)
        m_run->stop();
}

QString ApertiumTranslator::modeName(const QString& source, const QString& target) {
    const QString from = apertiumLanguage(source);
    const QString to = apertiumLanguage(target);
    if (from.isEmpty() || to.isEmpty())
        return {};
    return from + QLatin1Char('-') + to;
}

QCoro::Task<core::Result<std::shared_ptr<models::TranslatorModel>>>
ApertiumTranslator::open(QString source, QString target) {
    const QString mode = modeName(source, target);
    if (mode.isEmpty() ||
        !QFileInfo::exists(m_options.modesDir + QLatin1Char('/') + mode + QStringLiteral(".mode")))
        co_return core::Error::make(core::errc::kNotFound, noModelMessage(source, target));
    co_return std::shared_ptr<models::TranslatorModel>(
        std::make_shared<ApertiumModel>(m_self, mode));
}

void ApertiumTranslator::prepareRun(const QString& source, const QString& target,
                                    const QStringList& texts) {
    if (m_run)
        m_run->stop();
    m_run.reset();
    const QString mode = modeName(source, target);
    if (mode.isEmpty() || texts.isEmpty())
        return;
    m_run = startBatch(mode, texts);
}

std::shared_ptr<ApertiumBatch> ApertiumTranslator::batchFor(const QString& mode,
                                                            const QString& text) {
    if (m_run && m_run->mode() == mode && m_run->holds(text) && m_run->canServe())
        return m_run;
    return startBatch(mode, {text});
}

std::shared_ptr<ApertiumBatch> ApertiumTranslator::startBatch(const QString& mode,
                                                              const QStringList& texts) {
    auto batch = std::make_shared<ApertiumBatch>(mode, texts);
    ++m_processesStarted;
    batch->start(m_options);
    return batch;
}

} // namespace mavunt::media
