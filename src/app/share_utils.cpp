#include "app/share_utils.h"

#include "core/logger.h"
#include "media/audio_paths.h"
#include "ui/theme/theme.h"
#include "ui/widgets/modal_overlay.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace mavunt::app {

namespace {

constexpr QLatin1StringView kArea{ShareUtils::kArea};

core::Error failure(const QString& message) {
    return core::Error::make(core::errc::kInvalidArgument, message);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    ui::setFillRole(line, ui::Token::border);
    return line;
}

QPushButton* sheetRow(const QString& first, const QString& second, QWidget* parent) {
    auto* row = new QPushButton(parent);
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(20, 10, 20, 10);
    layout->setSpacing(2);
    auto* title = new QLabel(first, row);
    title->setTextFormat(Qt::PlainText);
    ui::setTextRole(title, ui::Typo::label1, ui::Token::textPrimary);
    layout->addWidget(title);
    if (!second.isEmpty()) {
        auto* sub = new QLabel(second, row);
        sub->setTextFormat(Qt::PlainText);
        ui::setTextRole(sub, ui::Typo::caption2, ui::Token::textTertiary);
        layout->addWidget(sub);
    }
    row->setMinimumHeight(second.isEmpty() ? 48 : 60);
    return row;
}

} // namespace

ShareUtils::ShareUtils(QObject* parent) : QObject(parent) {}

std::optional<QString> ShareUtils::insideContainer(const QString& relative) const {
    const QString root = QDir::cleanPath(m_containerPath);
    const QString joined = QDir::cleanPath(root + QLatin1Char('/') + relative);
    if (!joined.startsWith(root + QLatin1Char('/')))
        return std::nullopt;
    return joined;
}

QCoro::Task<core::Result<std::optional<QString>>>
ShareUtils::processShareTasks(MeetingMaker makeMeeting, FileUploader upload) {
    QPointer<ShareUtils> self(this);
    const QString container = appGroupPath();
    if (container.isEmpty())
        co_return std::optional<QString>();
    const QDir tasks(container + QStringLiteral("/Tasks"));
    if (!tasks.exists())
        co_return std::optional<QString>();
    std::optional<QString> lastMeeting;
    const QFileInfoList entries = tasks.entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!entry.filePath().endsWith(QLatin1String(".json")))
            continue;
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly))
            co_return failure(QStringLiteral("cannot read the task ") + entry.fileName());
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        file.close();
        if (!document.isObject())
            co_return failure(QStringLiteral("the task is no JSON object: ") + entry.fileName());
        const QJsonObject task = document.object();
        const QJsonValue filesValue = task.value(QStringLiteral("files"));
        const QJsonValue idValue = task.value(QStringLiteral("meetingId"));
        if (!(filesValue.isUndefined() || filesValue.isArray()) ||
            !(idValue.isUndefined() || idValue.isString()))
            co_return failure(QStringLiteral("the task has a wrong value: ") + entry.fileName());
        std::optional<QString> meetingId;
        if (idValue.isString())
            meetingId = idValue.toString();
        else if (task.value(QStringLiteral("createIfMissing")).toBool(false)) {
            meetingId = co_await makeMeeting();
            if (!self)
                co_return std::optional<QString>();
        }
        // The id names the meeting's audio folder and queries: only the id form passes.
        if (meetingId && !media::AudioPaths::isValidId(*meetingId)) {
            core::logger.warning(kArea + QStringLiteral(" Refused a task's meeting id"));
            meetingId.reset();
        }
        if (!meetingId) {
            QFile::remove(entry.filePath());
            continue;
        }
        for (const QJsonValue& element : filesValue.toArray()) {
            // A shared file lives inside the container; a path out of it is not the share's.
            const std::optional<QString> path = insideContainer(element.toVariant().toString());
            if (!path) {
                core::logger.warning(kArea + QStringLiteral(" Skipped a path outside the folder"));
                continue;
            }
            if (!QFileInfo(*path).isFile())
                continue;
            co_await upload(*path, *meetingId);
            if (!self)
                co_return std::optional<QString>();
            QFile::remove(*path);
            lastMeeting = meetingId;
        }
        QFile::remove(entry.filePath());
    }
    co_return lastMeeting;
}

core::Result<std::optional<QString>> ShareUtils::ingestFileDeepLink(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return failure(QStringLiteral("not a valid link"));
    if (url.scheme() != QLatin1String("file"))
        return std::optional<QString>();
    const QString source = url.toLocalFile();
    if (!QFileInfo(source).isFile())
        return std::optional<QString>();
    const QString container = appGroupPath();
    if (container.isEmpty() || !container.startsWith(QLatin1Char('/')))
        return std::optional<QString>();
    const QString inbox = container + QStringLiteral("/Inbox");
    if (!QDir().mkpath(inbox))
        return failure(QStringLiteral("cannot make the inbox"));
    const QString target = inbox + QLatin1Char('/') +
                           QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_') +
                           QFileInfo(source).fileName();
    if (!QFile::rename(source, target)) {
        if (!QFile::copy(source, target))
            return failure(QStringLiteral("cannot copy the file into the inbox"));
        QFile::remove(source);
    }
    return std::optional<QString>(target);
}

QList<models::JMeeting> ShareUtils::sheetMeetings(QList<models::JMeeting> meetings) {
    std::stable_sort(meetings.begin(), meetings.end(),
                     [](const models::JMeeting& a, const models::JMeeting& b) {
                         return a.updatedAt() > b.updatedAt();
                     });
    if (meetings.size() > kSheetMeetings)
        meetings.resize(kSheetMeetings);
    return meetings;
}

ui::ModalOverlay* ShareUtils::buildPickOrCreateMeetingSheet(QWidget* context) const {
    auto* overlay = new ui::ModalOverlay(context, ui::ModalOverlay::Placement::bottom);
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    auto* card = new QWidget(overlay);
    card->setObjectName(QStringLiteral("pickOrCreateSheet"));
    ui::setFillRole(card, ui::Token::surface);
    card->setStyleSheet(QStringLiteral("#pickOrCreateSheet { border-top-left-radius: 16px; "
                                       "border-top-right-radius: 16px; }"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(0);
    auto* handle = new QFrame(card);
    handle->setFixedSize(40, 4);
    ui::setFillRole(handle, ui::Token::borderStrong);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    QPointer<ui::ModalOverlay> guard(overlay);
    auto* create = sheetRow(QStringLiteral("+  Create New Meeting"), {}, card);
    QObject::connect(create, &QPushButton::clicked, overlay,
                     [guard] { guard->finish(QString::fromLatin1(kNewMeeting)); });
    column->addWidget(create);
    column->addWidget(divider(card));

    const QList<models::JMeeting> meetings =
        sheetMeetings(m_meetings ? m_meetings() : QList<models::JMeeting>());
    if (meetings.isEmpty()) {
        auto* empty =
            new QLabel(QStringLiteral("No Recent Meetings\nCreate a new meeting to upload"), card);
        empty->setAlignment(Qt::AlignCenter);
        ui::setTextRole(empty, ui::Typo::body2, ui::Token::textTertiary);
        empty->setMinimumHeight(120);
        column->addWidget(empty);
    } else {
        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        for (qsizetype i = 0; i < meetings.size(); ++i) {
            const models::JMeeting& meeting = meetings[i];
            const QString title = meeting.title().trimmed().isEmpty() ? QStringLiteral("(No Title)")
                                                                      : meeting.title();
            auto* row = sheetRow(title, meeting.id(), list);
            const QString id = meeting.id();
            QObject::connect(row, &QPushButton::clicked, overlay,
                             [guard, id] { guard->finish(id); });
            if (i > 0)
                rows->addWidget(divider(list));
            rows->addWidget(row);
        }
        auto* scroll = new QScrollArea(card);
        scroll->setWidget(list);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // Grows with its content up to 70 % of the window's height.
        const int windowHeight = context && context->window() ? context->window()->height() : 720;
        scroll->setMaximumHeight(windowHeight * 7 / 10 - 80);
        scroll->setMinimumHeight(std::min<int>(list->sizeHint().height(), scroll->maximumHeight()));
        column->addWidget(scroll);
    }
    overlay->setCard(card, 640, 0);
    return overlay;
}

QCoro::Task<std::optional<QString>> ShareUtils::showPickOrCreateMeetingSheet(QWidget* context) {
    QPointer<ui::ModalOverlay> overlay = buildPickOrCreateMeetingSheet(context);
    const QVariant value = co_await ui::ModalOverlay::showAndWait(overlay);
    if (!value.isValid())
        co_return std::nullopt;
    co_return value.toString();
}

} // namespace mavunt::app
