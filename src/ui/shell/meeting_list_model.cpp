#include "ui/shell/meeting_list_model.h"

#include "l10n/localization.h"
#include "ui/shell/pane_parts.h"
#include "ui/theme/theme.h"

#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>

namespace mavunt::ui {

MeetingListModel::MeetingListModel(Names names, std::function<QString()> selfId,
                                   std::function<const l10n::Lt&()> texts, Label label,
                                   QObject* parent)
    : QAbstractListModel(parent), m_names(std::move(names)), m_selfId(std::move(selfId)),
      m_texts(std::move(texts)), m_label(std::move(label)) {}

bool MeetingListModel::needsRefresh(const models::JMeeting& before, const models::JMeeting& after) {
    return before.participantIds().size() != after.participantIds().size() ||
           before.updatedAt() != after.updatedAt() ||
           before.guestProfiles().size() != after.guestProfiles().size();
}

void MeetingListModel::show(const QList<models::JMeeting>& all,
                            const std::optional<QSet<QString>>& only, const QString& currentId,
                            qint64 nowMicros) {
    // Where each wanted meeting stands in `all`, and in the wanted order.
    QList<int> wanted;
    wanted.reserve(all.size());
    QHash<QString, int> wantedAt;
    wantedAt.reserve(all.size());
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QString& id = all.at(i).id();
        if (only && !only->contains(id))
            continue;
        wantedAt.insert(id, int(wanted.size()));
        wanted.append(int(i));
    }

    // Rows no longer wanted go, and so do rows that the new order puts before one kept earlier
    // (they come back in their new place below).
    const QList<models::JMeeting> before = m_all;
    {
        QList<bool> keep(m_rows.size());
        int last = -1;
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            const auto at = wantedAt.constFind(m_rows.at(i).id);
            keep[i] = at != wantedAt.cend() && *at > last;
            if (keep[i])
                last = *at;
        }
        for (qsizetype i = m_rows.size() - 1; i >= 0;) {
            if (keep[i]) {
                --i;
                continue;
            }
            const qsizetype end = i;
            while (i >= 0 && !keep[i])
                --i;
            beginRemoveRows({}, int(i + 1), int(end));
            m_rows.erase(m_rows.begin() + i + 1, m_rows.begin() + end + 1);
            endRemoveRows();
        }
    }

    // The kept rows follow their meetings' new versions.
    m_all = all;
    const QString oldCurrent = m_currentId;
    m_currentId = currentId;
    const bool newTime = nowMicros != m_now;
    m_now = nowMicros;
    QSet<QString> changed;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        const models::JMeeting& previous = before.at(row.source);
        row.source = wanted.at(wantedAt.value(row.id));
        const models::JMeeting& next = m_all.at(row.source);
        bool change = row.id == oldCurrent || row.id == currentId;
        if (needsRefresh(previous, next)) {
            refresh(row, next);
            change = true;
        }
        if (change)
            changed.insert(row.id);
    }

    // The wanted meetings without a row get one in their place.
    qsizetype pos = 0;
    for (qsizetype w = 0; w < wanted.size();) {
        const auto standsAt = [&](qsizetype n) {
            return pos < m_rows.size() && m_rows.at(pos).id == all.at(wanted.at(n)).id();
        };
        if (standsAt(w)) {
            ++pos;
            ++w;
            continue;
        }
        const qsizetype start = w;
        while (w < wanted.size() && !standsAt(w))
            ++w;
        QList<Row> added;
        added.reserve(w - start);
        for (qsizetype n = start; n < w; ++n) {
            Row row;
            row.source = wanted.at(n);
            row.id = all.at(row.source).id();
            refresh(row, all.at(row.source));
            added.append(std::move(row));
        }
        beginInsertRows({}, int(pos), int(pos + added.size() - 1));
        m_rows.insert(pos, added.size(), Row());
        std::move(added.begin(), added.end(), m_rows.begin() + pos);
        endInsertRows();
        pos += w - start;
    }

    if (m_rows.isEmpty())
        return;
    if (newTime) {
        // Every time label may read differently now; the view repaints only what it shows.
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
        return;
    }
    if (changed.isEmpty())
        return;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (changed.contains(m_rows.at(i).id))
            emit dataChanged(index(int(i)), index(int(i)));
    }
}

void MeetingListModel::refresh(Row& row, const models::JMeeting& meeting) {
    ++row.refreshes;
    row.title = meetingDisplayTitle(meeting);
    // A row already read asks at once; others wait until they are.
    if (row.namesAsked)
        startNames(row, meeting);
}

void MeetingListModel::retranslate() {
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

int MeetingListModel::rowOf(const QString& id) const {
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == id)
            return int(i);
    }
    return -1;
}

int MeetingListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MeetingListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows.at(index.row());
    if (!row.namesAsked && !m_wanted.contains(row.id)) {
        m_wanted.insert(row.id);
        if (!m_askScheduled) {
            m_askScheduled = true;
            // Asked outside the read: data() only notes the row.
            auto* self = const_cast<MeetingListModel*>(this);
            QMetaObject::invokeMethod(
                self, [self] { self->askWantedNames(); }, Qt::QueuedConnection);
        }
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.title;
    case IdRole:
        return row.id;
    case ParticipantsRole:
        return participantLine(row);
    case TimeRole:
        return timeLabel(row);
    case SelectedRole:
        return !m_currentId.isNull() && row.id == m_currentId;
    case RefreshCountRole:
        return row.refreshes;
    case Qt::ToolTipRole:
        return row.title;
    default:
        return {};
    }
}

QString MeetingListModel::timeLabel(const Row& row) const {
    if (row.labelAt != m_now || row.labelFor != m_all.at(row.source).updatedAt()) {
        row.labelFor = m_all.at(row.source).updatedAt();
        row.label = m_label(row.labelFor, m_now);
        row.labelAt = m_now;
    }
    return row.label;
}

QString MeetingListModel::participantLine(const Row& row) const {
    if (!row.namesKnown)
        return {};
    return row.names.isEmpty() ? m_texts().meetingItem_noParticipant()
                               : row.names.join(QStringLiteral(", "));
}

void MeetingListModel::askWantedNames() {
    m_askScheduled = false;
    const QSet<QString> wanted = std::exchange(m_wanted, {});
    for (Row& row : m_rows) {
        if (!row.namesAsked && wanted.contains(row.id))
            startNames(row, m_all.at(row.source));
    }
}

void MeetingListModel::startNames(Row& row, const models::JMeeting& meeting) {
    row.namesAsked = true;
    m_tasks.start(fetchNames(row.id, ++row.namesSerial, meeting));
}

QCoro::Task<void> MeetingListModel::fetchNames(QString id, int serial, models::JMeeting meeting) {
    QPointer<MeetingListModel> self(this);
    QCoro::Task<QStringList> asking = m_names(std::move(meeting), m_selfId());
    QStringList names = co_await asking;
    if (!self)
        co_return;
    const int at = rowOf(id);
    // An answer for an older version of the meeting gives way to the newer question's.
    if (at < 0 || m_rows.at(at).namesSerial != serial)
        co_return;
    // A participant without a name adds nothing to the line (no stray comma).
    names.removeAll(QString());
    Row& row = m_rows[at];
    row.names = std::move(names);
    row.namesKnown = true;
    emit dataChanged(index(at), index(at), {ParticipantsRole});
}

MeetingItem::MeetingItem(QWidget* view) : QStyledItemDelegate(view), m_view(view) {}

int MeetingItem::rowHeight() const {
    const TypoTheme& typo = typoOf(m_view);
    const QFontMetrics title(typoStyle(typo, Typo::label1).font());
    const QFontMetrics caption(typoStyle(typo, Typo::caption2).font());
    return kVertical + title.height() + kLineGap + caption.height() + kVertical;
}

QSize MeetingItem::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width() > 0 ? option.rect.width() : m_view->width(), rowHeight()};
}

void MeetingItem::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    const AppTokens& tokens = tokensOf(m_view);
    const TypoTheme& typo = typoOf(m_view);
    const QRect rect = option.rect;
    painter->save();
    if (index.data(MeetingListModel::SelectedRole).toBool())
        paintSelectedRow(*painter, rect, tokens);

    const QFont titleFont = typoStyle(typo, Typo::label1).font();
    const QFont captionFont = typoStyle(typo, Typo::caption2).font();
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics captionMetrics(captionFont);
    const QRect inner = rect.adjusted(kLeft, kVertical, -kRight, -kVertical);
    int textRight = inner.right();

    const QString time = index.data(MeetingListModel::TimeRole).toString();
    painter->setPen(tokenColor(tokens, Token::textTertiary));
    if (!time.isEmpty()) {
        const int width = captionMetrics.horizontalAdvance(time);
        painter->setFont(captionFont);
        painter->drawText(
            QRect(inner.right() - width + 1, inner.top(), width, captionMetrics.height()),
            Qt::AlignLeft | Qt::AlignTop, time);
        textRight = inner.right() - width - kGap;
    }
    const int textWidth = std::max(1, textRight - inner.left() + 1);

    // An empty title takes no line: the participant line moves up, as a hidden label's would.
    int y = inner.top();
    const QString title = index.data(Qt::DisplayRole).toString();
    const int linesHeight = titleMetrics.height() + kLineGap + captionMetrics.height();
    if (!title.isEmpty()) {
        painter->setFont(titleFont);
        painter->setPen(tokenColor(tokens, Token::textPrimary));
        painter->drawText(QRect(inner.left(), y, textWidth, titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(title, Qt::ElideRight, textWidth));
        y += titleMetrics.height() + kLineGap;
    } else {
        y = inner.top() + (linesHeight - captionMetrics.height()) / 2;
    }
    const QString names = index.data(MeetingListModel::ParticipantsRole).toString();
    if (!names.isEmpty()) {
        painter->setFont(captionFont);
        painter->setPen(tokenColor(tokens, Token::textTertiary));
        painter->drawText(QRect(inner.left(), y, textWidth, captionMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          captionMetrics.elidedText(names, Qt::ElideRight, textWidth));
    }
    painter->restore();
}

MeetingListView::MeetingListView(int bottomSpace, QWidget* parent)
    : QListView(parent), m_item(new MeetingItem(this)), m_bottomSpace(bottomSpace) {
    setObjectName(QStringLiteral("meetingList"));
    setItemDelegate(m_item);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    // The rows take no keyboard focus, as the list's rows never did; a click makes the meeting
    // current.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(false);
    viewport()->setCursor(Qt::PointingHandCursor);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

void MeetingListView::updateGeometries() {
    QListView::updateGeometries();
    // Scrolls on past the last row by the floating button's room.
    const int rows = model() ? model()->rowCount() : 0;
    const int content = rows * m_item->rowHeight() + m_bottomSpace;
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    verticalScrollBar()->setSingleStep(m_item->rowHeight() / 3);
}

QVariantList MeetingListView::shownItems() const {
    QVariantList shown;
    if (!model())
        return shown;
    const QPoint origin = viewport()->mapTo(this, QPoint(0, 0));
    const QRect sight = viewport()->rect();
    for (QModelIndex at = indexAt(sight.topLeft()); at.isValid();
         at = model()->index(at.row() + 1, 0)) {
        const QRect rect = visualRect(at);
        if (!rect.intersects(sight))
            break;
        const QRect place = rect.translated(origin);
        shown.append(QVariantMap{
            {QStringLiteral("name"), QStringLiteral("meetingItem")},
            {QStringLiteral("id"), at.data(MeetingListModel::IdRole)},
            {QStringLiteral("text"), at.data(Qt::DisplayRole)},
            {QStringLiteral("participants"), at.data(MeetingListModel::ParticipantsRole)},
            {QStringLiteral("time"), at.data(MeetingListModel::TimeRole)},
            {QStringLiteral("selected"), at.data(MeetingListModel::SelectedRole)},
            {QStringLiteral("x"), place.x()},
            {QStringLiteral("y"), place.y()},
            {QStringLiteral("w"), place.width()},
            {QStringLiteral("h"), place.height()}});
    }
    return shown;
}

MeetingRow::MeetingRow(const MeetingListModel* model, int row)
    : m_model(model), m_index(model->index(row)) {}

QVariant MeetingRow::value(int role) const {
    return m_index.isValid() ? m_index.data(role) : QVariant();
}

const models::JMeeting& MeetingRow::meeting() const {
    static const models::JMeeting none;
    return m_index.isValid() ? m_model->meeting(m_index.row()) : none;
}

bool MeetingRow::isSelected() const {
    return value(MeetingListModel::SelectedRole).toBool();
}

QString MeetingRow::titleText() const {
    return value(Qt::DisplayRole).toString();
}

QString MeetingRow::participantText() const {
    return value(MeetingListModel::ParticipantsRole).toString();
}

QString MeetingRow::timeText() const {
    return value(MeetingListModel::TimeRole).toString();
}

int MeetingRow::refreshCount() const {
    return value(MeetingListModel::RefreshCountRole).toInt();
}

} // namespace mavunt::ui
