/*
 * Builds the column and header of a shell pane, paints the mark of a selected row and takes a
 * meeting's title from MeetingActions.
 */
#include "ui/shell/pane_parts.h"

#include "state/meeting_actions.h"

#include "l10n/localization.h"
#include "ui/theme/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

namespace mavunt::ui {

namespace {
constexpr int kSelectionBar = 3;
} // namespace

// The new layout installs itself on the pane, so the pane must not have a layout yet.
QVBoxLayout* makePaneColumn(QWidget* pane, const QString& name, int width, bool surfaceFill) {
    pane->setObjectName(name);
    pane->setFixedWidth(width);
    setFillRole(pane, surfaceFill ? Token::surface : Token::background);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    return column;
}

// `row` is written without a check and must point to a variable of the caller.
QWidget* makePaneHeader(QWidget* parent, QHBoxLayout** row, int left, int right) {
    auto* header = new QWidget(parent);
    header->setFixedHeight(kPaneHeaderHeight);
    setBottomBorderRole(header, Token::border);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(left, 0, right, 0);
    *row = layout;
    return header;
}

// Fills the whole rect, so a row's text and icons have to be painted after this call.
void paintSelectedRow(QPainter& painter, const QRect& rect, const AppTokens& tokens) {
    QColor fill = tokens.surfaceMuted;
    // The token's own alpha is halved, not replaced: 0.8 becomes 0.4.
    fill.setAlphaF(fill.alphaF() * 0.5f);
    painter.fillRect(rect, fill);
    painter.fillRect(QRect(rect.left(), rect.top(), kSelectionBar, rect.height()), tokens.primary);
}

QString meetingDisplayTitle(const models::JMeeting& meeting) {
    return state::MeetingActions::getMeetingTitle(meeting);
}

} // namespace mavunt::ui
