#pragma once

#include "core/awaiting.h"

#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace mavunt::ui {

// A modal layer over a whole window: it dims the window, holds one card (a dialog in the middle
// or a sheet at the bottom) and takes every click and key press while it is open. It closes with
// a value through finish(); a click outside the card or Escape closes it without one when allowed.
class ModalOverlay : public QWidget {
    Q_OBJECT
public:
    enum class Placement { center, bottom };

    // Covers the window of context (the active window without one; a window of its own when
    // the program shows none).
    ModalOverlay(QWidget* context, Placement placement);

    void setCard(QWidget* card, int maxWidth, int sideInset, int bottomGap = 0);
    QWidget* card() const { return m_card; }
    void setDismissOnOutsideTap(bool on) { m_dismissOutside = on; }
    void setBackClosable(bool on) { m_backClosable = on; }
    void setDragToDismiss(bool on) { m_dragToDismiss = on; }

    // Closes the layer with the value; later calls are ignored.
    void finish(QVariant value = {});
    bool isFinished() const { return m_finished; }
    const QVariant& result() const { return m_result; }

    // Shows the layer and completes with the value it is closed with; the layer is deleted after.
    // When `owner` goes first (destroyed, or a cancelled TaskScope) the layer closes and the wait
    // completes without a value.
    static QCoro::Task<QVariant> showAndWait(QPointer<ModalOverlay> overlay,
                                             core::Owner owner = {});

    // Whether the program shows a window a layer could cover.
    static bool hasWindow();
    // The open layers of a window, the top one last.
    static QList<ModalOverlay*> openOverlays(const QWidget* window = nullptr);
    // A page opened from a layer goes over it: the window's shown layers hide while `page` lives
    // and come back (unless closed meanwhile) when it goes, as a sheet under a page pushed over
    // it does.
    static void stepAsideFor(const QWidget* window, QObject* page);

signals:
    void finished(const QVariant& value);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeCard();

    Placement m_placement;
    QWidget* m_card = nullptr;
    int m_maxWidth = 0;
    int m_sideInset = 0;
    int m_bottomGap = 0;
    bool m_dismissOutside = false;
    bool m_backClosable = false;
    bool m_dragToDismiss = false;
    bool m_finished = false;
    QVariant m_result;
    QPoint m_dragStart;
    bool m_dragging = false;
    QWidget* m_ownWindow = nullptr;
};

} // namespace mavunt::ui
