/*
 * Feeds, paints and reads back the meeting list. show() takes a new list, filter, current meeting
 * and time, and turns the differences into model signals; the view then reads rows through data(),
 * and the delegate paints them. Two kinds of number run through the model: a place is a position
 * in m_all, m_rows and m_placeOf, while a row is a position in m_shown, which holds places in
 * ascending order. Names arrive later: data() notes the meeting, a queued call starts the
 * question, and the answer is stored only if its serial is still the row's latest.
 */
#include "ui/shell/meeting_list_model.h"

#include "l10n/localization.h"
#include "ui/shell/pane_parts.h"
#include "ui/theme/theme.h"

#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <numeric>

namespace mavunt::ui {

MeetingListModel::MeetingListModel(Names names, std::function<QString()> selfId,
                                   std::function<const l10n::Lt&()> texts, Label label,
                                   QObject* parent)
    : QAbstractListModel(parent), m_names(std::move(names)), m_selfId(std::move(selfId)),
      m_texts(std::move(texts)), m_label(std::move(label)) {}

// Compares counts, not contents: a participant swapped for another is noticed through the update
// time, not through the size.
bool MeetingListModel::needsRefresh(const models::JMeeting& before, const models::JMeeting& after) {
    return before.participantIds().size() != after.participantIds().size() ||
           before.updatedAt() != after.updatedAt() ||
           before.guestProfiles().size() != after.guestProfiles().size();
}

namespace {

// Where each id first stands in `all`.
QHash<QString, int> placesById(const QList<models::JMeeting>& all) {
    QHash<QString, int> places;
    places.reserve(all.size());
    // Runs backwards because insert() overwrites, so the first of several equal ids wins: for a,
    // b, a the map ends with a at 0 and b at 1.
    for (qsizetype i = all.size() - 1; i >= 0; --i)
        places.insert(all.at(i).id(), int(i));
    return places;
}

// The places in `all` that `only` keeps (every place when none), ascending.
QList<int> keptPlaces(const QList<models::JMeeting>& all, const QHash<QString, int>& placeOf,
                      const std::optional<QSet<QString>>& only) {
    QList<int> places;
    if (!only) {
        places.resize(all.size());
        std::iota(places.begin(), places.end(), 0);
        return places;
    }
    places.reserve(std::min(only->size(), all.size()));
    // Walks the filter rather than the list, so the cost follows the number of matches. Ids that
    // are not in the list are passed over.
    for (const QString& id : *only) {
        const auto at = placeOf.constFind(id);
        if (at != placeOf.cend())
            places.append(*at);
    }
    // A QSet has no order of its own, and the binary searches over m_shown need ascending places.
    std::sort(places.begin(), places.end());
    return places;
}

} // namespace

void MeetingListModel::show(const QList<models::JMeeting>& all,
                            const std::optional<QSet<QString>>& only, const QString& currentId,
                            qint64 nowMicros) {
    // The places whose rows read differently now.
    QList<int> changed;
    // Equal size and data pointer mean the same shared buffer. m_all holds a reference to it, so a
    // caller that edits its copy detaches first and arrives here with another pointer. An equal
    // list in a different buffer goes through followList(), which then finds nothing to remove or
    // insert.
    if (all.size() != m_all.size() || all.constData() != m_all.constData()) {
        followList(all, only, changed);
        m_only = only;
    } else if (m_only != only) {
        // A set shared with the last one compares equal at once; only a new one is looked at.
        m_only = only;
        swapShown(keptPlaces(m_all, m_placeOf, m_only));
    }

    // The current id and the time are stored before any dataChanged below, since a view may call
    // data() from within the signal.
    const QString oldCurrent = std::exchange(m_currentId, currentId);
    const bool newTime = nowMicros != m_now;
    m_now = nowMicros;
    if (m_shown.isEmpty())
        return;
    // The signal spans the whole list, so it also covers the changed places and the old and new
    // current meeting; nothing more needs telling.
    if (newTime) {
        // Every time label may read differently now; the view repaints only what it shows.
        emit dataChanged(index(0), index(int(m_shown.size()) - 1));
        return;
    }
    if (oldCurrent != currentId) {
        // An id that is null or not listed gives -1 and is dropped in the loop below, as is a
        // meeting hidden by the filter.
        for (const QString& id : {oldCurrent, currentId})
            changed.append(m_placeOf.value(id, -1));
    }
    for (const int place : std::as_const(changed)) {
        const int row = place < 0 ? -1 : shownRowOf(place);
        if (row >= 0)
            emit dataChanged(index(row), index(row));
    }
}

void MeetingListModel::followList(const QList<models::JMeeting>& all,
                                  const std::optional<QSet<QString>>& only, QList<int>& changed) {
    QHash<QString, int> placeOf = placesById(all);
    const QList<int> wanted = keptPlaces(all, placeOf, only);
    // The order of steps matters. Removal signals go out while m_all, m_rows and m_shown still
    // describe the old list; carryRows() then empties the old rows, and the three assignments
    // after it bring the state to the new list with no signal in between. Insertions follow on the
    // new state, and refreshNames() comes last because it asks which places are shown.
    QList<int> movedTo = removeLeavingRows(placeOf, only);
    const QList<int> refreshed = carryRows(all, placeOf);
    m_all = all;
    m_placeOf = std::move(placeOf);
    m_shown = std::move(movedTo);
    insertWantedRows(wanted);
    refreshNames(refreshed);
    changed.append(refreshed);
}

QList<int> MeetingListModel::removeLeavingRows(const QHash<QString, int>& placeOf,
                                               const std::optional<QSet<QString>>& only) {
    // Rows no longer wanted go, and so do rows that the new order puts before one kept earlier
    // (they come back in their new place below).
    QList<int> movedTo(m_shown.size(), -1);
    // The new place of the last row kept. Keeping just rising places leaves the result ascending.
    // Example: a, b, c, d becomes b, a, d, e. Row a moves to 1 and is kept, b at 0 is not above 1
    // and goes, c is absent and goes, d at 2 is kept, which gives 1, -1, -1, 2.
    int last = -1;
    for (qsizetype i = 0; i < m_shown.size(); ++i) {
        const QString& id = m_all.at(m_shown.at(i)).id();
        const auto at = placeOf.constFind(id);
        if (at == placeOf.cend() || *at <= last || (only && !only->contains(id)))
            continue;
        movedTo[i] = *at;
        last = *at;
    }
    // Works from the end so that the row numbers still to be visited do not shift, and takes
    // neighbouring rows as one run: in the example rows 1 to 2 go in one signal. movedTo is cut
    // along with m_shown so that both keep the same indexes.
    for (qsizetype i = m_shown.size() - 1; i >= 0;) {
        if (movedTo.at(i) >= 0) {
            --i;
            continue;
        }
        const qsizetype end = i;
        while (i >= 0 && movedTo.at(i) < 0)
            --i;
        beginRemoveRows({}, int(i + 1), int(end));
        m_shown.erase(m_shown.begin() + i + 1, m_shown.begin() + end + 1);
        movedTo.erase(movedTo.begin() + i + 1, movedTo.begin() + end + 1);
        endRemoveRows();
    }
    return movedTo;
}

QList<int> MeetingListModel::carryRows(const QList<models::JMeeting>& all,
                                       const QHash<QString, int>& placeOf) {
    // Each meeting keeps what its row worked out, following its new version; a new meeting gets
    // a row of its own.
    QList<Row> rows(all.size());
    QList<int> refreshed;
    for (qsizetype p = 0; p < m_all.size(); ++p) {
        const auto at = placeOf.constFind(m_all.at(p).id());
        // A filled row has a refresh count of at least 1, so 0 means the place is still free. With
        // equal ids the first old row is carried over and later ones are skipped.
        if (at == placeOf.cend() || rows.at(*at).refreshes != 0)
            continue;
        // Moves the state out of m_rows, which is unusable until it is replaced at the end of this
        // method.
        rows[*at] = std::move(m_rows[p]);
        if (needsRefresh(m_all.at(p), all.at(*at)))
            refreshed.append(*at);
    }
    // Places nobody filled are new meetings. Their names are not asked for here; that waits for
    // the first read.
    for (qsizetype p = 0; p < all.size(); ++p) {
        Row& row = rows[p];
        if (row.refreshes == 0) {
            row.basis = all.at(p);
            row.refreshes = 1;
        }
    }
    m_rows = std::move(rows);
    return refreshed;
}

// Relies on m_shown being an ascending part of wanted, as removeLeavingRows() leaves it; a shown
// place missing from wanted would never be matched. With 1, 2 shown and 0, 1, 2, 3 wanted, place 0
// is inserted at row 0, places 1 and 2 are stepped over, and place 3 is inserted at row 3.
void MeetingListModel::insertWantedRows(const QList<int>& wanted) {
    // The wanted meetings without a row get one in their place.
    qsizetype pos = 0;
    for (qsizetype w = 0; w < wanted.size();) {
        const auto standsAt = [&](qsizetype n) {
            return pos < m_shown.size() && m_shown.at(pos) == wanted.at(n);
        };
        if (standsAt(w)) {
            ++pos;
            ++w;
            continue;
        }
        const qsizetype start = w;
        // Gathers the missing places up to the next one already shown, so that a block of new
        // meetings costs one signal.
        while (w < wanted.size() && !standsAt(w))
            ++w;
        beginInsertRows({}, int(pos), int(pos + (w - start) - 1));
        // Makes room with zeros, then fills in the places; both happen before endInsertRows(),
        // after which views may read the rows.
        m_shown.insert(pos, w - start, 0);
        std::copy(wanted.cbegin() + start, wanted.cbegin() + w, m_shown.begin() + pos);
        endInsertRows();
        pos += w - start;
    }
}

void MeetingListModel::refreshNames(const QList<int>& refreshed) {
    // Rows on show that were read ask for their names again at once; hidden ones when read.
    for (const int place : refreshed) {
        Row& row = m_rows[place];
        ++row.refreshes;
        row.basis = m_all.at(place);
        // The title is dropped, but the old names stay, so the participant line does not go blank
        // while the new answer is awaited.
        row.titleKnown = false;
        row.title.clear();
        // Never asked yet: data() will put the question at the first read, with the new version of
        // the meeting.
        if (!row.namesAsked)
            continue;
        if (shownRowOf(place) >= 0) {
            startNames(place);
        } else {
            row.namesAsked = false;
            // A new serial without a new question makes an answer still under way count as
            // outdated when it arrives.
            row.namesSerial = ++m_namesSerial;
        }
    }
}

void MeetingListModel::swapShown(QList<int> shown) {
    if (shown == m_shown)
        return;
    // Has to come before the persistent indexes are read, because views and selection models may
    // store theirs in response to this signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    // The rows that stay keep their indexes; the others' become invalid.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    // An index is followed by its place, not its row. When 0, 2, 5 becomes 2, 5, 7, the index at
    // row 1 stands for place 2 and moves to row 0, while the one at row 0 becomes invalid. Each
    // entry in from needs its partner at the same position in the other list.
    for (const QModelIndex& at : from) {
        const int place = m_shown.at(at.row());
        const auto found = std::lower_bound(shown.cbegin(), shown.cend(), place);
        to.append(found != shown.cend() && *found == place
                      ? createIndex(int(found - shown.cbegin()), 0)
                      : QModelIndex());
    }
    m_shown = std::move(shown);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::NoLayoutChangeHint);
}

// A binary search, so it holds only while m_shown is ascending.
int MeetingListModel::shownRowOf(int place) const {
    const auto found = std::lower_bound(m_shown.cbegin(), m_shown.cend(), place);
    return found != m_shown.cend() && *found == place ? int(found - m_shown.cbegin()) : -1;
}

// The text for a meeting without participants is taken from m_texts at each read, so it follows
// the language once the view asks again.
void MeetingListModel::retranslate() {
    if (!m_shown.isEmpty())
        emit dataChanged(index(0), index(int(m_shown.size()) - 1));
}

int MeetingListModel::rowOf(const QString& id) const {
    const int place = m_placeOf.value(id, -1);
    return place < 0 ? -1 : shownRowOf(place);
}

int MeetingListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant MeetingListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_shown.size())
        return {};
    const int place = m_shown.at(index.row());
    const Row& row = m_rows.at(place);
    const QString& id = m_all.at(place).id();
    // Reading any role counts as looking at the row. The id is noted rather than the place,
    // because the list may change before the queued call runs.
    if (!row.namesAsked && !m_wanted.contains(id)) {
        m_wanted.insert(id);
        if (!m_askScheduled) {
            m_askScheduled = true;
            // Asked outside the read: data() only notes the row.
            auto* self = const_cast<MeetingListModel*>(this);
            // The flag keeps this to one queued call however many rows a repaint reads. With the
            // model as context object, Qt drops the call if the model is destroyed first.
            QMetaObject::invokeMethod(
                self, [self] { self->askWantedNames(); }, Qt::QueuedConnection);
        }
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
        return titleOf(row);
    case IdRole:
        return id;
    case ParticipantsRole:
        return participantLine(row);
    case TimeRole:
        return timeLabel(place);
    case SelectedRole:
        // A null current id marks no row; without the first test it would equal an empty meeting
        // id, as QString compares the two as equal.
        return !m_currentId.isNull() && id == m_currentId;
    case RefreshCountRole:
        return row.refreshes;
    default:
        return {};
    }
}

const QString& MeetingListModel::titleOf(const Row& row) const {
    if (!row.titleKnown) {
        // Works from basis, the version last accepted by needsRefresh(), and not from the newest
        // entry in m_all.
        row.title = meetingDisplayTitle(row.basis);
        row.titleKnown = true;
    }
    return row.title;
}

QString MeetingListModel::timeLabel(int place) const {
    const Row& row = m_rows.at(place);
    const core::Instant& updatedAt = m_all.at(place).updatedAt();
    // The label is kept for one pair of now and update time. labelAt starts at -1 while m_now
    // starts at 0, so the first read works it out.
    if (row.labelAt != m_now || row.labelFor != updatedAt) {
        row.labelFor = updatedAt;
        row.label = m_label(row.labelFor, m_now);
        row.labelAt = m_now;
    }
    return row.label;
}

QString MeetingListModel::participantLine(const Row& row) const {
    // Blank until the first answer, so that "no participant" is not claimed too early. After it,
    // an empty list gives that text, and Ann and Bo give "Ann, Bo".
    if (!row.namesKnown)
        return {};
    return row.names.isEmpty() ? m_texts().meetingItem_noParticipant()
                               : row.names.join(QStringLiteral(", "));
}

void MeetingListModel::askWantedNames() {
    // Flag and set are both reset before any question starts, so a row read meanwhile schedules a
    // fresh call and does not alter the set being walked.
    m_askScheduled = false;
    const QSet<QString> wanted = std::exchange(m_wanted, {});
    // Only rows still on show; a row read and hidden since asks when it is read again.
    for (const QString& id : wanted) {
        const int place = m_placeOf.value(id, -1);
        if (place >= 0 && !m_rows.at(place).namesAsked && shownRowOf(place) >= 0)
            startNames(place);
    }
}

void MeetingListModel::startNames(int place) {
    Row& row = m_rows[place];
    row.namesAsked = true;
    // The row takes its serial before the question starts, so that the answer finds the same
    // number in the row.
    row.namesSerial = ++m_namesSerial;
    m_tasks.start(fetchNames(m_all.at(place).id(), row.namesSerial, m_all.at(place)));
}

// The arguments are taken by value because the coroutine outlives the call that starts it;
// references could dangle after the wait.
QCoro::Task<void> MeetingListModel::fetchNames(QString id, int serial, models::JMeeting meeting) {
    QPointer<MeetingListModel> self(this);
    QCoro::Task<QStringList> asking = m_names(std::move(meeting), m_selfId());
    QStringList names = co_await asking;
    // The model may have been destroyed during the wait, so no member may be touched before this
    // test.
    if (!self)
        co_return;
    // The place is looked up again by id, since the meeting may have moved or left the list in the
    // meantime.
    const int place = m_placeOf.value(id, -1);
    // An answer for an older version of the meeting gives way to the newer question's.
    if (place < 0 || m_rows.at(place).namesSerial != serial)
        co_return;
    // A participant without a name adds nothing to the line (no stray comma).
    names.removeAll(QString());
    Row& row = m_rows[place];
    row.names = std::move(names);
    row.namesKnown = true;
    // A hidden row keeps its names without a signal and shows them when the filter lets it back
    // in.
    const int shown = shownRowOf(place);
    if (shown >= 0)
        emit dataChanged(index(shown), index(shown), {ParticipantsRole});
}

MeetingItem::MeetingItem(QWidget* view) : QStyledItemDelegate(view), m_view(view) {}

int MeetingItem::rowHeight() const {
    const TypoTheme& typo = typoOf(m_view);
    const QFontMetrics title(typoStyle(typo, Typo::label1).font());
    const QFontMetrics caption(typoStyle(typo, Typo::caption2).font());
    // With a title 20 high and a caption 15 high this is 12 + 20 + 2 + 15 + 12 = 61. The view's
    // scroll range and its uniform item sizes both build on this value.
    return kVertical + title.height() + kLineGap + caption.height() + kVertical;
}

QSize MeetingItem::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Without a laid-out rectangle the option has no width, and the view's own stands in.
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
    // The last pixel column open to the title and names; the time label, when there is one, pushes
    // it left.
    int textRight = inner.right();

    const QString time = index.data(MeetingListModel::TimeRole).toString();
    painter->setPen(tokenColor(tokens, Token::textTertiary));
    if (!time.isEmpty()) {
        const int width = captionMetrics.horizontalAdvance(time);
        painter->setFont(captionFont);
        // QRect::right() is the last column inside, hence the 1. In a row 300 wide inner runs from
        // 20 to 283; a label 40 wide takes 244 to 283, text may reach 235, and the 8 columns
        // between stay free.
        painter->drawText(
            QRect(inner.right() - width + 1, inner.top(), width, captionMetrics.height()),
            Qt::AlignLeft | Qt::AlignTop, time);
        textRight = inner.right() - width - kGap;
    }
    // At least 1, so that a very narrow row does not give a negative width.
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
        // Centres the caption in the room of both lines: with heights 20 and 15 it starts 11 below
        // the inner top instead of 22.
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
    // Lets the view measure one row and use its size for the rest, which holds because rowHeight()
    // does not look at the index.
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The marked row comes from the model's SelectedRole, not from Qt's selection.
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
    // The base class sets its own scroll range, so ours has to be put in place afterwards.
    QListView::updateGeometries();
    // Scrolls on past the last row by the floating button's room.
    const int rows = model() ? model()->rowCount() : 0;
    const int content = rows * m_item->rowHeight() + m_bottomSpace;
    // In pixels, as the scroll mode is per pixel: 10 rows of 61 with 80 below are 690, and a
    // viewport of 500 scrolls from 0 to 190. Content shorter than the viewport gives 0, thus no
    // scrolling.
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    verticalScrollBar()->setSingleStep(m_item->rowHeight() / 3);
}

QVariantList MeetingListView::shownItems() const {
    QVariantList shown;
    if (!model())
        return shown;
    const QPoint origin = viewport()->mapTo(this, QPoint(0, 0));
    const QRect sight = viewport()->rect();
    // Starts at the row under the top left corner and ends at the first row out of sight or past
    // the last one, so the cost follows what is visible. An empty list has no index there and
    // gives an empty result. These reads go through data() and so also ask for names not yet asked
    // for.
    for (QModelIndex at = indexAt(sight.topLeft()); at.isValid();
         at = model()->index(at.row() + 1, 0)) {
        const QRect rect = visualRect(at);
        if (!rect.intersects(sight))
            break;
        // visualRect() counts from the viewport; the shift turns it into this view's coordinates.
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

// The index is persistent, so the object follows its meeting while rows around it come and go, and
// turns invalid once its own row is removed.
MeetingRow::MeetingRow(const MeetingListModel* model, int row)
    : m_model(model), m_index(model->index(row)) {}

QVariant MeetingRow::value(int role) const {
    // An invalid index gives an empty QVariant, which the readers below turn into false, an empty
    // string or 0.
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
