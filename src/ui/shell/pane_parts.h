#pragma once

#include "models/meeting/meeting.h"

#include <QString>

class QHBoxLayout;
class QVBoxLayout;
class QPainter;
class QRect;
class QWidget;

namespace mavunt::ui {

struct AppTokens;

// The headers of panes side by side share one height, so their bottom borders line up.
inline constexpr int kPaneHeaderHeight = 56;

// A pane's header of that height with a bottom border in `border`; its row (insets on the left
// and right) is returned through row.
QWidget* makePaneHeader(QWidget* parent, QHBoxLayout** row, int left = 20, int right = 16);

// Sets up a fixed-width pane of the shell: its object name, width and fill, and the column that
// holds its content, without margins.
QVBoxLayout* makePaneColumn(QWidget* pane, const QString& name, int width,
                            bool surfaceFill = false);

// The look of a selected row or sidebar item: muted fill at half opacity and a 3-pixel brand bar
// on its left.
void paintSelectedRow(QPainter& painter, const QRect& rect, const AppTokens& tokens);

// What a meeting is called: the title the user set, the stored title, or "Meeting in" and its
// start.
QString meetingDisplayTitle(const models::JMeeting& meeting);

} // namespace mavunt::ui
