/*
 * Checks the shared widgets from the outside: scaled sizes and colours, app bar and page stack,
 * toasts, dialogs and sheets, avatar and cover pictures, and cropping. Widgets are made in code,
 * clicked or sent keys through QTest, and then asked for the state they show. A dialog test starts
 * a task that opens a layer, finds that layer with topOverlay(), closes it with perform() and
 * waits for the task's value. Many of these tests share one window that stays open for the whole
 * run, so each has to leave it without an open layer, or the next would act on the wrong one.
 */
#include "core/clock.h"
#include "core/task_scope.h"
#include "l10n/localization.h"
#include "ui/avatar/profile_image_widget.h"
#include "ui/profile/image_crop_screen.h"
#include "ui/theme/responsive.h"
#include "ui/widgets/bottom_button.h"
#include "ui/widgets/bundled_picture.h"
#include "ui/widgets/cover_image_widget.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/plain_toast.h"
#include "ui/widgets/profile_image_sheet.h"
#include "ui/widgets/text_arrow_button.h"
#include "ui/widgets/toggle_switch.h"
#include "ui_test_support.h"

#include <QBuffer>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>

using namespace mavunt;
using namespace mavunt::ui;

namespace {

// The clock values in these tests count microseconds, while toast durations are given in seconds.
constexpr qint64 kSecond = 1000000;

// How a dialog is closed in a case of the table.
enum class Close { button1, button2, outside, escape };

// The last layer in the list is taken as the topmost, so a layer left over from an earlier case
// does not hide a newly opened one. Returns null when none is open, and perform() does not check
// for that.
ModalOverlay* topOverlay(QWidget* window) {
    const QList<ModalOverlay*> open = ModalOverlay::openOverlays(window);
    return open.isEmpty() ? nullptr : open.last();
}

// Carries out one way of closing a layer as a user would, through a click or a key, so that the
// layer's own event handling is under test and not finish(). A QVERIFY that fails in here marks
// the test as failed but returns only from this helper, and the caller runs on.
void perform(ModalOverlay* overlay, Close how) {
    switch (how) {
    case Close::button1:
    case Close::button2: {
        // The buttons are found by object name, whatever their caption or place, so the same
        // lookup serves side by side and stacked buttons.
        auto* button = overlay->findChild<QAbstractButton*>(how == Close::button1
                                                                ? QStringLiteral("dialogButton1")
                                                                : QStringLiteral("dialogButton2"));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        return;
    }
    case Close::outside:
        // (3, 3) is the layer's top left corner, away from the card, so the click lands on the
        // area around the dialog.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(3, 3));
        return;
    case Close::escape:
        // The key goes straight to the layer, whichever widget has the focus.
        QTest::keyClick(overlay, Qt::Key_Escape);
        return;
    }
}

// Makes a button action that closes the dialog with the given text, which then arrives as the
// result of the awaited task. The text is captured by value because the action runs after this
// function has returned.
DialogAction closeWith(QString value) {
    return [value](ModalOverlay& dialog) { dialog.finish(value); };
}

} // namespace

// The window is shown once and used by many of the tests, while tests that need a certain size, or
// that destroy their window, make their own. Qt Test runs the private slots in the order of their
// declaration, and a slot named with _data fills the table for the test of the same name.
class TestUiWidgets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        test::setUpFrame();
        // 1472 is also the width of the desktop rows in the size tables below, far enough above
        // the base width that the scale is at its cap.
        m_window.resize(1472, 900);
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    }

    // --- scale and sizes

    void responsiveNumber_data() {
        // The scale is the width divided by 391 and stops at 1.5. For the number 10: 195.5 / 391 =
        // 0.5 gives 5, 586.5 / 391 = 1.5 gives 15, and 1472 / 391 is about 3.76 but is held at
        // 1.5, so it gives 15 too.
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("expected");
        QTest::newRow("base width") << 391.0 << 10.0;
        QTest::newRow("desktop window, capped") << 1472.0 << 15.0;
        QTest::newRow("half width") << 195.5 << 5.0;
        QTest::newRow("exactly 1.5") << 586.5 << 15.0;
    }
    void responsiveNumber() {
        QFETCH(double, width);
        QFETCH(double, expected);
        // QCOMPARE compares doubles with a small tolerance, so rounding in the division does not
        // matter.
        QCOMPARE(Responsive(width).number(10), expected);
    }

    void bottomButtonSizes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("width");
        QTest::addColumn<QSize>("expected");
        // At the cap both sides grow by 1.5: 350 * 1.5 = 525 and 56 * 1.5 = 84, against the phone
        // row at scale 1.
        QTest::newRow("L desktop") << "L" << 1472.0 << QSize(525, 84);
        QTest::newRow("L phone") << "L" << 391.0 << QSize(350, 56);
        QTest::newRow("ML") << "ML" << 391.0 << QSize(169, 52);
        QTest::newRow("M") << "M" << 391.0 << QSize(131, 52);
        QTest::newRow("MS") << "MS" << 391.0 << QSize(169, 44);
        QTest::newRow("SS") << "SS" << 391.0 << QSize(82, 36);
        QTest::newRow("unknown") << "XL" << 391.0 << QSize(109, 44);
        // A name that is not known falls back to 109 by 44. On a desktop that is 163.5 by 66, and
        // the width is rounded up to 164.
        QTest::newRow("unknown desktop") << "" << 1472.0 << QSize(164, 66);
    }
    void bottomButtonSizes() {
        QFETCH(QString, name);
        QFETCH(double, width);
        QFETCH(QSize, expected);
        QCOMPARE(BottomButton::scaledSize(name, width), expected);
    }

    void bottomButtonFollowsItsWindow() {
        QWidget window;
        window.resize(391, 700);
        auto* button = new BottomButton(QStringLiteral("Go"), QStringLiteral("L"), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(button->size(), QSize(350, 56));
        window.resize(1472, 900);
        // No layout is involved: the button itself has to notice that its window went from scale 1
        // to the cap. The new size is polled for because it may come with a later event.
        QTRY_COMPARE(button->size(), QSize(525, 84));
    }

    void bottomButtonLooks() {
        QWidget host;
        auto* button = new BottomButton(QStringLiteral("Go"), QStringLiteral("M"), &host);
        const AppTokens& t = AppTokens::light();
        QCOMPARE(button->currentFill(), t.buttonFill);
        QCOMPARE(button->currentTextColor(), QColor(Qt::white)); // black fill counts as dark
        // The text colour is not set by anyone; it is picked by how dark the fill is, so changing
        // the fill alone turns the text black.
        button->setFill(QColor(0xFF, 0xEE, 0x88));
        QCOMPARE(button->currentTextColor(), QColor(Qt::black)); // a light fill
        // rgba() gives alpha, red, green and blue in that order, so the leading FF means a fully
        // opaque border.
        QCOMPARE(button->currentBorder().rgba(), 0xFF1B1B1Du);
        // Being disabled overrides the light fill set above: fill, border and text all change to
        // their disabled colours, and taps stop.
        button->setEnabled(false);
        QCOMPARE(button->currentFill(), t.buttonFillDisabled);
        QCOMPARE(button->currentBorder().rgba(), 0xFFC6C6C9u);
        QCOMPARE(button->currentTextColor(), t.textTertiary);
        int taps = 0;
        button->setOnTap([&taps] { ++taps; });
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(taps, 0);
        // Enabled again first, so that busy is the only special state when the button is clicked.
        button->setEnabled(true);
        button->setBusy(true);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(taps, 1); // busy still runs the action
    }

    void defaultButtonLooks() {
        QWidget host;
        auto* button = new DefaultButton(QStringLiteral("Save"), QColor(Qt::white), &host);
        int taps = 0;
        button->setOnTap([&taps] { ++taps; });
        QCOMPARE(button->currentBorder().rgba(), 0xFF1B1B1Du);
        // White text on the light theme's black fill; dark text on the dark theme's white one,
        // where white text would not show.
        QCOMPARE(button->currentTextColor().rgba(), 0xFF000000u);
        // Lives on the stack although it has a parent. That works because it is declared after
        // host: it is destroyed first and takes itself off the host's child list, so host does not
        // delete it a second time.
        DefaultButton onBlack(QStringLiteral("Save"), QColor(Qt::black), &host);
        QCOMPARE(onBlack.currentTextColor(), QColor(Qt::white));
        button->setBusy(true);
        // Busy looks like disabled, with the same grey fill and here no visible border, but it
        // still takes the tap below.
        QCOMPARE(button->currentFill().rgba(), 0xFFC6C6C9u);
        QCOMPARE(button->currentBorder().alpha(), 0);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(taps, 1);
        // Busy is taken back before disabling, so the grey fill that follows comes from the
        // disabled state alone. The tap count then stays at 1.
        button->setBusy(false);
        button->setEnabled(false);
        QCOMPARE(button->currentFill().rgba(), 0xFFC6C6C9u);
        QCOMPARE(button->currentTextColor().rgba(), 0xFFB4B1B7u);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(taps, 1);
        button->setMinimumButtonWidth(300);
        // The caption is far narrower than 300, so the set minimum decides the width of the size
        // hint.
        QCOMPARE(button->sizeHint().width(), 300);
    }

    void smallButtonInactiveIgnoresTaps() {
        QWidget host;
        // The second argument is the active state. It is separate from Qt's enabled flag, which
        // this test leaves alone, and switching it on later is enough for taps to arrive.
        auto* button = new SmallButton(QStringLiteral("Edit"), false, &host);
        int taps = 0;
        button->setOnTap([&taps] { ++taps; });
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(taps, 0);
        button->setActive(true);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(taps, 1);
    }

    void switchReportsTheWantedValue() {
        QList<bool> asked;
        // The callback gets the value the user asks for, which is the opposite of the one shown,
        // and the row does not take it over by itself.
        TextSwtichButton row(QStringLiteral("Dark"), false, [&asked](bool v) { asked.append(v); });
        QTest::mouseClick(row.toggle(), Qt::LeftButton);
        QCOMPARE(asked, QList<bool>{true});
        QVERIFY(!row.toggle()->value()); // the owner decides what is shown
        // Plays the owner who accepts the request. Setting the value must not call the callback,
        // or the list below would hold a third entry.
        row.setValue(true);
        QTest::mouseClick(row.toggle(), Qt::LeftButton);
        // The extra parentheses keep the comma inside the braces from being read as a separator of
        // macro arguments.
        QCOMPARE(asked, (QList<bool>{true, false}));
    }

    void appBarBackButtonAndHeight() {
        PageStack stack;
        auto* first = new QWidget;
        auto* firstBar = new CustomAppBar(QStringLiteral("First"), first);
        stack.push(first);
        stack.resize(400, 300);
        stack.show();
        // Whether the back button shows depends on the page's place in the stack: the first page
        // has nothing to go back to.
        QVERIFY(!firstBar->showsBackButton());
        QCOMPARE(firstBar->sizeHint().height(), 56);
        auto* second = new QWidget;
        auto* secondBar = new CustomAppBar(QStringLiteral("Second"), second);
        auto* tabs = new QLabel(QStringLiteral("tabs"));
        tabs->setFixedHeight(40);
        secondBar->setTabBar(tabs);
        // A tab bar adds its own height to the bar: 56 + 40 = 96.
        QCOMPARE(secondBar->sizeHint().height(), 96);
        stack.push(second);
        QVERIFY(secondBar->showsBackButton());
        auto* back = secondBar->findChild<CustomBackButton*>();
        QVERIFY(back && back->isVisible());
        // The back button takes the top page off the stack. From here on only the stack is asked,
        // since second and its bar may be gone with the page.
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(stack.depth(), 1);
    }

    // A title longer than the bar's room keeps its whole text and shows its start with an
    // ellipsis (centred and clipped, it lost both ends); one that fits shows whole.
    void appBarTitleLongerThanItsRoomEndsInAnEllipsis() {
        const QString title = QStringLiteral("Follow-up Email Suggestion for the weekly review");
        QWidget page;
        auto* bar = new CustomAppBar(title, &page);
        auto* trailing = new QLabel(QStringLiteral("Send"));
        // The trailing widget takes 96 of the bar's 340 pixels, which makes the title's room too
        // small for its text.
        trailing->setFixedWidth(96);
        bar->setTrailing(trailing);
        page.resize(340, 56);
        // No layout ties the bar to the page, so both are resized by hand, here and again for the
        // wide case.
        bar->resize(340, 56);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The label is cast to its real type because shownText(), the text as painted, is not part
        // of a plain label; text() keeps the whole title.
        auto* shown = dynamic_cast<AppBarTitle*>(bar->titleLabel());
        QVERIFY(shown);
        QCOMPARE(shown->text(), title);
        const QString cut = shown->shownText();
        // 0x2026 is the single ellipsis character. More than three characters means that some of
        // the title is left and not the ellipsis alone.
        QVERIFY2(cut.endsWith(QChar(0x2026)) && cut.size() > 3, qPrintable(cut));
        // Without its last character, the ellipsis, the shown text has to be the beginning of the
        // title, which rules out a cut at the front.
        QVERIFY(title.startsWith(cut.chopped(1)));
        QVERIFY(shown->fontMetrics().horizontalAdvance(cut) <= shown->contentsRect().width());
        bar->resize(1000, 56);
        page.resize(1000, 56);
        QTRY_COMPARE(shown->shownText(), title);
    }

    // --- toasts

    void toastShowsOnceWithinItsLock() {
        qint64 now = 1000 * kSecond;
        // The function reads now by reference, so adding to now moves the clock of the toasts
        // without any waiting. The variable is declared first and so is still there when this
        // guard ends.
        const core::FunctionClock::Use time(m_clock, [&now] { return now; });
        // The window's overlay, timed by the test's clock, before its first toast.
        if (!toastOverlay(&m_window))
            new ToastOverlay(&m_window, m_clock);
        customToast(&m_window, QStringLiteral("Saved"));
        ToastOverlay* overlay = toastOverlay(&m_window);
        QVERIFY(overlay);
        QVERIFY(overlay->current());
        QCOMPARE(overlay->current()->text, QStringLiteral("Saved"));
        // The first toast is shown at once; the pending count covers only those that wait behind
        // it.
        QCOMPARE(overlay->pendingCount(), 0);

        // One second later the same text is still locked, so the request is dropped and not
        // queued.
        now += 1 * kSecond;
        customToast(&m_window, QStringLiteral("Saved"));
        QCOMPARE(overlay->pendingCount(), 0);

        now += 2 * kSecond; // 3 s after the first
        customToast(&m_window, QStringLiteral("Saved"));
        // After 3 s the lock is over. The first toast is still on the screen, since its display
        // does not end with the test's clock, so the repeated text waits in the queue.
        QCOMPARE(overlay->pendingCount(), 1);

        customToast(&m_window, QStringLiteral("Other"));
        customToast(&m_window, QStringLiteral("Third"),
                    QStringLiteral("assets/icons/icon-error-20.svg"));
        // The lock belongs to the text, so two other texts are accepted at the same moment: 1 + 2
        // = 3 waiting.
        QCOMPARE(overlay->pendingCount(), 3);
    }

    void toastLockFollowsItsDuration() {
        ToastLocks locks;
        const qint64 t0 = 50 * kSecond;
        QVERIFY(locks.tryLock(QStringLiteral("x"), t0, 4));
        QVERIFY(!locks.tryLock(QStringLiteral("x"), t0 + 3 * kSecond, 4));
        // One microsecond before the end of the 4 s the text is still locked. At exactly 4 s it is
        // free again, and that successful call starts a new lock.
        QVERIFY(!locks.tryLock(QStringLiteral("x"), t0 + 4 * kSecond - 1, 4));
        QVERIFY(locks.tryLock(QStringLiteral("x"), t0 + 4 * kSecond, 4));
        // Expired entries are pruned when another toast is shown.
        QVERIFY(locks.tryLock(QStringLiteral("y"), t0 + 20 * kSecond, 2));
        // The lock on "x" taken at t0 + 4 s ran out at t0 + 8 s, so locking "y" at t0 + 20 s
        // removes it and only "y" is left. This is what keeps the table from growing with every
        // text ever shown.
        QCOMPARE(locks.size(), 1);
    }

    void toastsShowOneAfterAnotherForTheirDuration() {
        QWidget window;
        window.resize(800, 600);
        window.show();
        ToastOverlay overlay(&window);
        // The last value is the duration in seconds. The first toast is current as soon as it is
        // enqueued, without a turn of the event loop.
        overlay.enqueue({QStringLiteral("four seconds"), {}, 4});
        overlay.enqueue({QStringLiteral("next"), {}, 2});
        // Started after the first toast is already up, so the measured time may fall a little
        // short of 4 s; the 3900 ms below leave room for that.
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(overlay.current()->text, QStringLiteral("four seconds"));
        // There may be no current toast for a moment between two of them, so the polled expression
        // must not dereference it blindly.
        QTRY_COMPARE_WITH_TIMEOUT(overlay.current() ? overlay.current()->text : QString(),
                                  QStringLiteral("next"), 6000);
        QVERIFY2(clock.elapsed() >= 3900, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(overlay.box()->geometry().bottom() < window.height());
    }

    // A snackbar: its title over the message at the window's top on its own colour. Only its
    // action takes clicks, which runs the action and lets the snackbar go; a toast without one
    // lets every click through.
    void snackbarTakesClicksOnlyOnItsAction() {
        QWidget window;
        window.resize(800, 600);
        window.show();
        int opened = 0;
        showSnackbar(&window, QStringLiteral("Success"), QStringLiteral("Uploaded"),
                     kSnackbarSuccess, 3, QStringLiteral("Open"), [&opened] { ++opened; });
        ToastOverlay* overlay = toastOverlay(&window);
        QVERIFY(overlay && overlay->current());
        QCOMPARE(overlay->current()->title, QStringLiteral("Success"));
        QCOMPARE(overlay->current()->fill, std::optional<QColor>(kSnackbarSuccess));
        QVERIFY(overlay->box()->geometry().top() < 100);
        QPushButton* action = overlay->actionButton();
        QVERIFY(action && action->isVisible());
        const QPoint onAction = action->mapTo(&window, action->rect().center());
        // childAt() skips widgets that are transparent to the mouse, so it tells which widget a
        // real click would reach: the action button here, and at (400, 500) nothing but the window
        // itself.
        QCOMPARE(window.childAt(onAction), action);
        QCOMPARE(window.childAt(QPoint(400, 500)), nullptr);
        QTest::mouseClick(action, Qt::LeftButton);
        QCOMPARE(opened, 1);
        // The button is withdrawn at once, before the snackbar has gone, so a second click cannot
        // run the action again. The snackbar itself leaves a little later and is polled for.
        QVERIFY(!overlay->actionButton());
        QVERIFY(window.childAt(onAction) != action);
        QTRY_VERIFY(!overlay->current());

        customToast(&window, QStringLiteral("Plain"));
        QVERIFY(overlay->current());
        // The same overlay now shows a plain toast. It has no title, sits in the lower half of the
        // window, and even the middle of its box lets a click through.
        QVERIFY(overlay->current()->title.isEmpty());
        const QRect box = overlay->box()->geometry();
        QVERIFY(box.bottom() > window.height() / 2);
        QCOMPARE(window.childAt(box.center()), nullptr);
    }

    void plainToastsRepeatAndQueueWithCustomToasts() {
        QWidget window;
        window.resize(800, 600);
        window.show();
        customToast(&window, QStringLiteral("Saved"));
        // Neither held back by the custom toast's lock nor locking anything themselves.
        showPlainToast(&window, QStringLiteral("Saved"));
        showPlainToast(&window, QStringLiteral("Saved"), ToastLength::Long);
        ToastOverlay* overlay = toastOverlay(&window);
        QVERIFY(overlay);
        // The custom toast is on the screen and both plain ones wait, although all three have the
        // same text.
        QCOMPARE(overlay->pendingCount(), 2);
        customToast(&window, QStringLiteral("Saved"));
        // The custom toast's own lock is still in force, so its repetition is dropped while the
        // plain ones were let in.
        QCOMPARE(overlay->pendingCount(), 2);

        // The texts are all the same, so the toasts are told apart by their durations; 0.0 stands
        // for a moment without a toast.
        QTRY_COMPARE_WITH_TIMEOUT(overlay->current() ? overlay->current()->durationSeconds : 0.0,
                                  2.0, 5000);
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(overlay->current() ? overlay->current()->durationSeconds : 0.0,
                                  3.5, 5000);
        // The long toast must not cut the 2 s one short. The measurement starts when polling has
        // noticed the 2 s toast, hence 1900 ms and not 2000.
        QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
        // At the window's foot, across its middle.
        const QRect box = overlay->box()->geometry();
        QVERIFY(box.bottom() < window.height() && box.bottom() > window.height() - 100);
        // One pixel of difference is allowed for halving an odd width.
        QVERIFY(qAbs(box.center().x() - window.width() / 2) <= 1);
    }

    // --- dialogs

    void alertDialogRules_data() {
        QTest::addColumn<QString>("buttonText2");
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<bool>("dismissable");
        QTest::addColumn<bool>("withActions");
        QTest::addColumn<Close>("how");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QVariant>("value");

        // An invalid QVariant is what the waiter gets when a dialog closes without a value.
        const QVariant none;
        QTest::newRow("one button, no action")
            << "" << false << false << false << Close::button1 << true << none;
        QTest::newRow("one button, action")
            << "" << false << false << true << Close::button1 << true << QVariant("one");
        QTest::newRow("two, left default")
            << "No" << false << false << false << Close::button1 << true << none;
        // A button without an action closes the dialog too, and the left and the right one give
        // the same empty result.
        QTest::newRow("two, right default")
            << "No" << false << false << false << Close::button2 << true << none;
        QTest::newRow("two, right action")
            << "No" << false << false << true << Close::button2 << true << QVariant("two");
        QTest::newRow("stacked, top")
            << "No" << true << false << true << Close::button1 << true << QVariant("one");
        QTest::newRow("stacked, bottom")
            << "No" << true << false << true << Close::button2 << true << QVariant("two");
        // Dialogs are not dismissable unless asked, so a click outside or Escape leaves them open.
        QTest::newRow("outside ignored")
            << "" << false << false << false << Close::outside << false << none;
        QTest::newRow("escape ignored")
            << "No" << false << false << false << Close::escape << false << none;
        // The actions are set in this row, yet the result is empty: dismissing runs neither of
        // them.
        QTest::newRow("outside dismisses")
            << "No" << false << true << true << Close::outside << true << none;
        QTest::newRow("escape dismisses")
            << "" << false << true << true << Close::escape << true << none;
    }
    void alertDialogRules() {
        QFETCH(QString, buttonText2);
        QFETCH(bool, vertical);
        QFETCH(bool, dismissable);
        QFETCH(bool, withActions);
        QFETCH(Close, how);
        QFETCH(bool, closes);
        QFETCH(QVariant, value);

        AlertDialog extras;
        extras.buttonText2 = buttonText2;
        extras.verticalButtons = vertical;
        extras.dismissable = dismissable;
        // Without this the actions stay unset, and the buttons fall back to closing the dialog
        // with no value.
        if (withActions) {
            extras.onPressed1 = closeWith(QStringLiteral("one"));
            extras.onPressed2 = closeWith(QStringLiteral("two"));
        }
        // A QCoro task runs at once up to its first suspension, so the dialog is already open when
        // the call returns and can be looked up in the next statement.
        QCoro::Task<QVariant> shown =
            customAlertDialog(QStringLiteral("OK"), &m_window, QStringLiteral("Body text"),
                              QStringLiteral("Title"), extras);
        ModalOverlay* overlay = topOverlay(&m_window);
        QVERIFY(overlay);
        QVERIFY(overlay->isVisible());
        perform(overlay, how);
        if (!closes) {
            // Gives a wrongly started close the time to show itself before the task is found still
            // waiting.
            QTest::qWait(20);
            QVERIFY(!shown.isReady());
            QVERIFY(overlay->isVisible());
            // Ends the dialog by hand, since it ignored the input. Otherwise the wait below would
            // not return, and the layer would stay over the shared window for the next row.
            overlay->finish(QStringLiteral("cleanup"));
        }
        // Runs the event loop until the task is done, as the result may arrive with a later event
        // than the click.
        const QVariant result = QCoro::waitFor(shown);
        if (closes)
            QCOMPARE(result, value);
    }

    // Tab and Backtab go round the layer's own controls and never reach the window behind it,
    // where a key press would act on something under the scrim (a form's save button).
    void tabStaysInsideTheLayer_data() {
        QTest::addColumn<int>("controls");
        QTest::addColumn<bool>("forward");
        QTest::newRow("two controls, Tab") << 2 << true;
        QTest::newRow("two controls, Backtab") << 2 << false;
        QTest::newRow("no control") << 0 << true;
    }
    void tabStaysInsideTheLayer() {
        QFETCH(int, controls);
        QFETCH(bool, forward);
        QWidget window;
        window.resize(400, 600);
        auto* behind = new QPushButton(QStringLiteral("Save"), &window);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The focus starts on the button behind the layer, so the test also shows that opening the
        // layer takes it away from there.
        behind->setFocus();

        auto* overlay = new ModalOverlay(&window, ModalOverlay::Placement::bottom);
        auto* card = new QWidget;
        auto* column = new QVBoxLayout(card);
        QList<QWidget*> buttons;
        for (int i = 0; i < controls; ++i) {
            buttons.append(new QPushButton(QString::number(i), card));
            column->addWidget(buttons.back());
        }
        overlay->setCard(card, 300, 0);
        QCoro::Task<QVariant> shown = ModalOverlay::showAndWait(overlay);
        // The layer itself holds the focus first, not one of its controls, so the first Tab leads
        // to the first control and the first Backtab to the last.
        QCOMPARE(QApplication::focusWidget(), overlay);

        QList<QWidget*> visited;
        // Two full rounds, to see the focus wrap: with two controls Tab visits 0, 1, 0, 1 and
        // Backtab 1, 0, 1, 0. Without controls 2 * 0 would press nothing, so at least one key is
        // sent, and the focus has to stay on the layer.
        for (int i = 0; i < std::max(1, 2 * controls); ++i) {
            // The key goes to whatever has the focus at that moment, as on a real keyboard.
            QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab);
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused != behind);
            QVERIFY(focused == overlay || overlay->isAncestorOf(focused));
            visited.append(focused);
        }
        if (controls > 0) {
            // In focus order from the first (or, backwards, the last), round and round.
            QCOMPARE(visited.front(), forward ? buttons.front() : buttons.back());
            for (QWidget* button : buttons)
                QCOMPARE(visited.count(button), 2);
        }
        // No button here closes the layer, so the test does, and then lets the waiting task finish
        // before the window is destroyed.
        overlay->finish();
        QCoro::waitFor(shown);
    }

    // A screen that goes while its dialog is open takes the dialog with it: whoever waited for
    // the dialog gets no value and goes on instead of waiting for good.
    void dialogDeletedWithItsWindowEndsItsWaiter() {
        // Held by pointer so that the test can destroy it while the dialog is open.
        auto window = std::make_unique<QWidget>();
        window->resize(480, 720);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCoro::Task<QVariant> shown =
            customAlertDialog(QStringLiteral("OK"), window.get(), QStringLiteral("Body text"),
                              QStringLiteral("Title"));
        QVERIFY(topOverlay(window.get()));
        // Destroys the dialog along with its parent while the task is suspended on it. The task
        // has to be resumed without touching the dialog again, and yields an empty value.
        window.reset();
        QTRY_VERIFY(shown.isReady());
        QCOMPARE(QCoro::waitFor(shown), QVariant());
    }

    // The task that waits for a dialog is cancelled with its scope: the dialog closes, and the
    // wait ends without a value even when a button is pressed between the cancel and the resume.
    void dialogWaitEndsWithItsScope() {
        auto scope = std::make_unique<core::TaskScope>();
        auto* overlay = new ModalOverlay(&m_window, ModalOverlay::Placement::center);
        auto* card = new QWidget;
        new QVBoxLayout(card);
        overlay->setCard(card, 300, 0);
        // The outer optional tells a wait that has not ended, which has no value, from one that
        // ended with an empty QVariant.
        std::optional<QVariant> answer;
        // The captured reference lives in the lambda object and not in the coroutine's frame, so
        // the lambda is a named variable that lasts until the wait is over. The parameters are
        // copied into the frame.
        const auto wait = [&answer](QPointer<ModalOverlay> shown,
                                    core::TaskScope* owner) -> QCoro::Task<void> {
            answer = co_await ModalOverlay::showAndWait(shown, owner);
        };
        scope->start(wait(overlay, scope.get()));
        // Turns null when the layer is deleted, which is how the test sees below that the
        // cancelled dialog has really gone.
        QPointer<ModalOverlay> watched(overlay);
        // The order is the point of the test: the cancel comes first, then a button's answer, both
        // before the event loop can resume the task. The cancel has to win, so "late" is not
        // delivered.
        scope->cancel();
        overlay->finish(QStringLiteral("late"));
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, QVariant());
        QTRY_VERIFY(!watched);
        // A finished wait must not stay registered with its scope.
        QVERIFY(scope->isIdle());
    }

    void richTextDialogClosesOnlyThroughButtons() {
        int second = 0;
        // The text is given in pieces, each with its own colour and weight. The first contains
        // markup characters on purpose: the body is shown as rich text, so they must arrive
        // escaped to be read as written.
        QCoro::Task<QVariant> shown = customRichTextAlertDialog(
            {{QStringLiteral("Plain <b>not bold</b> "), {}, 0, false},
             {QStringLiteral("strong"), QColor(Qt::red), 700, false}},
            QStringLiteral("Keep"), QStringLiteral("Leave"), &m_window,
            closeWith(QStringLiteral("keep")), [&second](ModalOverlay&) { ++second; },
            QStringLiteral("Title"));
        ModalOverlay* overlay = topOverlay(&m_window);
        QVERIFY(overlay);
        // The last label in the layer is the body, after the title. A label added behind it would
        // break this lookup.
        auto* body = overlay->findChildren<QLabel*>().last();
        QVERIFY(body->text().contains(QStringLiteral("&lt;b&gt;")));
        // Neither the click outside nor Escape may end the wait, and the second button's action
        // only counts, so the dialog stays open through all three. With an action set, closing is
        // up to the action.
        perform(overlay, Close::outside);
        perform(overlay, Close::escape);
        perform(overlay, Close::button2); // its action does not close it
        QCOMPARE(second, 1);
        QTest::qWait(20);
        QVERIFY(!shown.isReady());
        perform(overlay, Close::button1);
        QCOMPARE(QCoro::waitFor(shown), QVariant(QStringLiteral("keep")));
    }

    void verifyDialogClosesOnConfirmOrOutside() {
        // showVerifyDialog() is given no window, so the shared one is made active first and the
        // dialog is then looked for on it.
        m_window.activateWindow();
        showVerifyDialog(l10n::textsOf(nullptr));
        ModalOverlay* overlay = topOverlay(&m_window);
        QVERIFY(overlay);
        QCOMPARE(overlay->objectName(), QStringLiteral("verifyDialog"));
        perform(overlay, Close::outside);
        // The layer leaves the list of open ones at once, with no need to wait, so a second dialog
        // can be opened right after it.
        QVERIFY(ModalOverlay::openOverlays(&m_window).isEmpty());
        showVerifyDialog(l10n::textsOf(nullptr));
        perform(topOverlay(&m_window), Close::button1);
        QVERIFY(ModalOverlay::openOverlays(&m_window).isEmpty());
    }

    void profileImageSheetOutcomes_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<EProfileImageSettingOption>("expected");
        // The first column is the object name of the widget to click. Two values are special: an
        // empty one means a click outside the sheet, and "escape" means the key.
        QTest::newRow("album") << "option0" << EProfileImageSettingOption::album;
        QTest::newRow("camera") << "option1" << EProfileImageSettingOption::camera;
        QTest::newRow("cancel") << "cancel" << EProfileImageSettingOption::none;
        QTest::newRow("outside") << "" << EProfileImageSettingOption::none;
        QTest::newRow("escape") << "escape" << EProfileImageSettingOption::none;
    }
    void profileImageSheetOutcomes() {
        QFETCH(QString, target);
        QFETCH(EProfileImageSettingOption, expected);
        m_window.activateWindow();
        QCoro::Task<EProfileImageSettingOption> chosen =
            openProfileImageSettingSheet(l10n::textsOf(nullptr));
        ModalOverlay* overlay = topOverlay(&m_window);
        QVERIFY(overlay);
        if (target.isEmpty())
            perform(overlay, Close::outside);
        else if (target == QLatin1String("escape"))
            perform(overlay, Close::escape);
        else
            QTest::mouseClick(overlay->findChild<QWidget*>(target), Qt::LeftButton);
        // Leaving the sheet in whatever way gives none and not an empty result, so a caller can
        // switch on the option directly.
        QCOMPARE(QCoro::waitFor(chosen), expected);
    }

    void profileImageSheetDraggedDown() {
        m_window.activateWindow();
        QCoro::Task<EProfileImageSettingOption> chosen =
            openProfileImageSettingSheet(l10n::textsOf(nullptr));
        ModalOverlay* overlay = topOverlay(&m_window);
        QVERIFY(overlay);
        QWidget* card = overlay->card();
        // A drag is a press on the card and a move with the button held, from y = 10 to y = 90,
        // which is 80 pixels down.
        QTest::mousePress(card, Qt::LeftButton, {}, QPoint(20, 10));
        // Built by hand so that the event carries the held left button; without it this would be a
        // mere hover. No release is sent, so the move alone is enough to close the sheet.
        QMouseEvent move(QEvent::MouseMove, QPointF(20, 90), card->mapToGlobal(QPointF(20, 90)),
                         Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(card, &move);
        QCOMPARE(QCoro::waitFor(chosen), EProfileImageSettingOption::none);
    }

private:
    // The time of the window's toasts: the computer's until a test gives it a function.
    core::FunctionClock m_clock;
    // Declared after m_clock, so it is destroyed first, and with it the toast overlay that was
    // given this clock.
    QWidget m_window;

private slots:
    // Which picture the avatar draws: the given address, the bytes, the thumbnail, the photo, or
    // the default.
    void avatarSource_data() {
        QTest::addColumn<QString>("photo");
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<int>("bytes"); // -1 none, 0 empty, 1 a picture
        QTest::addColumn<QString>("imageUrl");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("isDefault");
        // The rows go from the weakest source to the strongest: thumbnail before photo, bytes
        // before both, and a given address before everything.
        QTest::newRow("thumbnail first") << "http://h/p.jpg"
                                         << "http://h/t.jpg" << -1 << ""
                                         << "http://h/t.jpg" << false;
        QTest::newRow("no thumbnail: photo") << "http://h/p.jpg"
                                             << "" << -1 << ""
                                             << "http://h/p.jpg" << false;
        QTest::newRow("neither: default") << ""
                                          << "" << -1 << ""
                                          << "" << true;
        // Empty bytes are not the same as none: they count as a picture that was taken away, so
        // the default shows although the profile has two addresses.
        QTest::newRow("empty bytes: default") << "http://h/p.jpg"
                                              << "http://h/t.jpg" << 0 << ""
                                              << "" << true;
        // Bytes have no address, so the source is empty while the default is not shown.
        QTest::newRow("bytes win over the profile") << "http://h/p.jpg"
                                                    << "" << 1 << ""
                                                    << "" << false;
        QTest::newRow("address wins over everything") << "http://h/p.jpg"
                                                      << "" << 1 << "assets/icons/icon-close-24.svg"
                                                      << "assets/icons/icon-close-24.svg" << false;
    }
    void avatarSource() {
        QFETCH(QString, photo);
        QFETCH(QString, thumbnail);
        QFETCH(int, bytes);
        QFETCH(QString, imageUrl);
        QFETCH(QString, source);
        QFETCH(bool, isDefault);
        // The profile is built through copyWith(), whose function fills in the fields of the new
        // copy; a finished profile is not changed in place.
        const models::JProfile profile = models::JProfile().copyWith([&](auto& f) {
            f.id = QStringLiteral("p1");
            f.name = QStringLiteral("Mina");
            f.profileImgUrl = photo;
            f.thumbnailImgUrl = thumbnail;
        });
        ProfileImageWidget avatar(profile, 40, nullptr);
        // -1 must skip the call altogether, because passing an empty array is itself a choice, as
        // in the row with empty bytes.
        if (bytes >= 0)
            avatar.setImageBytes(bytes ? pngBytes() : QByteArray());
        avatar.setImageUrl(imageUrl);
        QCOMPARE(avatar.sourceAddress(), source);
        QCOMPARE(avatar.showsDefault(), isDefault);
        // Bytes are on show only if there are any and no address was given over them.
        QCOMPARE(avatar.showsBytes(), bytes == 1 && imageUrl.isEmpty());
    }

    void avatarKeepsItsFirstSizeAndFollowsNewAddresses() {
        const models::JProfile first = models::JProfile().copyWith([](auto& f) {
            f.id = QStringLiteral("p1");
            f.thumbnailImgUrl = QStringLiteral("http://h/a.jpg");
        });
        ProfileImageWidget avatar(first, 40, nullptr);
        QCOMPARE(avatar.size(), QSize(40, 40));
        // Only the thumbnail's address differs; the id is the same, so the avatar must compare
        // addresses and not ids to notice the change.
        avatar.setProfile(
            first.copyWith([](auto& f) { f.thumbnailImgUrl = QStringLiteral("http://h/b.jpg"); }));
        QCOMPARE(avatar.sourceAddress(), QStringLiteral("http://h/b.jpg"));
        // Losing the profile brings back the default picture but keeps the 40 pixel size, so the
        // layout around the avatar does not jump.
        avatar.setProfile(std::nullopt);
        QVERIFY(avatar.showsDefault());
        QCOMPARE(avatar.size(), QSize(40, 40));
    }

    // What each layout shows of the profile, without a profile too, and that the texts are part
    // of the tap target.
    void avatarLayouts_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("withProfile");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("handle");
        QTest::addColumn<QString>("description");
        // Takes the enum to the int column; the test casts it back when it makes the widget.
        const auto type = [](EUserProfileWidgetType t) { return int(t); };
        QTest::newRow("none") << type(EUserProfileWidgetType::none) << true << ""
                              << ""
                              << "";
        // The profile stores the handle as "mina.k"; the @ is added for display.
        QTest::newRow("nameBelow") << type(EUserProfileWidgetType::nameBelow) << true << "Mina"
                                   << "@mina.k"
                                   << "";
        QTest::newRow("nameBeside") << type(EUserProfileWidgetType::nameBeside) << true << "Mina"
                                    << "@mina.k"
                                    << "";
        QTest::newRow("descriptionBeside")
            << type(EUserProfileWidgetType::descriptionBeside) << true << "Mina"
            << ""
            << "Designer";
        // Without a profile the name is empty, but the handle's line still shows the bare @ sign.
        QTest::newRow("nameBeside without a profile")
            << type(EUserProfileWidgetType::nameBeside) << false << ""
            << "@"
            << "";
        QTest::newRow("descriptionBeside without a profile")
            << type(EUserProfileWidgetType::descriptionBeside) << false << ""
            << ""
            << "";
    }
    void avatarLayouts() {
        QFETCH(int, type);
        QFETCH(bool, withProfile);
        QFETCH(QString, name);
        QFETCH(QString, handle);
        QFETCH(QString, description);
        std::optional<models::JProfile> profile;
        if (withProfile)
            profile = models::JProfile().copyWith([](auto& f) {
                f.id = QStringLiteral("p1");
                f.name = QStringLiteral("Mina");
                f.handle = QStringLiteral("mina.k");
                f.description = QStringLiteral("Designer");
            });
        QWidget window;
        auto* avatar =
            new ProfileImageWidget(profile, 40, EUserProfileWidgetType(type), nullptr, &window);
        int taps = 0;
        avatar->setOnTap([&taps] { ++taps; });
        window.resize(400, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(avatar->nameText(), name);
        QCOMPARE(avatar->handleText(), handle);
        QCOMPARE(avatar->descriptionText(), description);
        QVERIFY(avatar->showsDefault());
        // Collects what can really be seen: labels that are visible and not empty. The accessors
        // checked above could be right while a label is hidden, or while a text of another layout
        // still shows.
        QStringList shown;
        for (const QLabel* label : avatar->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                shown.append(label->text());
        QStringList expected;
        for (const QString& text : {name, handle, description})
            if (!text.isEmpty())
                expected.append(text);
        // Lists are compared, so the labels also have to come in the order name, handle,
        // description.
        QCOMPARE(shown, expected);
        // Without texts the widget is exactly the picture. With them it has to be larger than the
        // picture in at least one direction, or the tap below would not test anything beyond the
        // picture.
        if (EUserProfileWidgetType(type) == EUserProfileWidgetType::none)
            QCOMPARE(avatar->size(), QSize(40, 40));
        else
            QVERIFY(avatar->width() > 40 || avatar->height() > 40);
        // A tap on the far end of the layout counts as a tap on the avatar.
        QTest::mouseClick(avatar, Qt::LeftButton, {},
                          QPoint(avatar->width() - 2, avatar->height() - 2));
        QCOMPARE(taps, 1);
    }

    // The paths are looked up in the program's Qt resources, where the prefix :/ leads. A file
    // that was not packed in gives a null pixmap and no error, so this test is what would notice
    // it.
    void defaultPicturesAreShipped() {
        for (const char* asset :
             {ProfileImageWidget::kDefaultPicture, CoverImageWidget::kDefaultCover})
            QVERIFY2(!QPixmap(QStringLiteral(":/") + QLatin1String(asset)).isNull(), asset);
    }

    void coverDefaultsAndOpensTheViewer() {
        QWidget window;
        window.resize(800, 600);
        auto* cover = new CoverImageWidget(QString(), nullptr, std::nullopt, {}, &window);
        // The cover's height follows from its width at 25 to 12: 500 * 12 / 25 = 240.
        cover->setGeometry(0, 0, 500, cover->heightForWidth(500));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(cover->heightForWidth(500), 240);
        QVERIFY(cover->showsDefault());
        QTest::mouseClick(cover, Qt::LeftButton);
        // The viewer may open a moment after the click, so it is polled for before it is looked
        // at.
        QTRY_COMPARE(ModalOverlay::openOverlays(&window).size(), 1);
        ModalOverlay* viewer = ModalOverlay::openOverlays(&window).front();
        QCOMPARE(viewer->objectName(), QStringLiteral("imageViewer"));
        // A tap anywhere closes it.
        QTest::mouseClick(viewer->card(), Qt::LeftButton, {}, QPoint(400, 300));
        QTRY_VERIFY(ModalOverlay::openOverlays(&window).isEmpty());
        // Bytes show at once; an onTap replaces the viewer.
        bool tapped = false;
        // Added once the window is already visible, so it needs its own show(). It has the same
        // place as the first cover, but the click is sent to it directly.
        auto* picked = new CoverImageWidget(
            QString(), nullptr, pngBytes(), [&tapped] { tapped = true; }, &window);
        picked->setGeometry(0, 0, 500, 240);
        picked->show();
        QVERIFY(!picked->showsDefault());
        QTest::mouseClick(picked, Qt::LeftButton);
        QVERIFY(tapped);
        // With its own tap action the cover must not open the viewer as well.
        QVERIFY(ModalOverlay::openOverlays(&window).isEmpty());
    }

    // The crop keeps the frame's aspect ratio from the middle of a picture of another shape.
    void cropKeepsTheFrameShape_data() {
        QTest::addColumn<double>("aspect");
        QTest::newRow("square photo") << 1.0;
        // The same 25 to 12 shape as the cover widget. Out of 400 by 300 it leaves the full width
        // and a height of 192, while the square is limited by the height of 300.
        QTest::newRow("cover") << 25.0 / 12.0;
    }
    void cropKeepsTheFrameShape() {
        QFETCH(double, aspect);
        QImage wide(400, 300, QImage::Format_RGB32);
        wide.fill(Qt::blue);
        ImageCropScreen screen(test::pngOf(wide), aspect, QString(), l10n::textsOf(nullptr));
        screen.resize(900, 800);
        QImage cropped;
        // crop() returns an encoded picture, so it is loaded again to measure it.
        QVERIFY(cropped.loadFromData(screen.crop()));
        // The tolerance covers a height rounded by one pixel: 400 / 193 is about 2.073 against
        // 2.083.
        QVERIFY(qAbs(double(cropped.width()) / cropped.height() - aspect) < 0.02);
        // The crop only cuts and never enlarges, so it cannot be larger than the photo.
        QVERIFY(cropped.width() <= 400 && cropped.height() <= 300);
        // Data that is no picture must give empty bytes, so the caller can tell that there is
        // nothing to use.
        QVERIFY(ImageCropScreen(QByteArray("not a picture"), 1.0, QString(), l10n::textsOf(nullptr))
                    .crop()
                    .isEmpty());
    }

    // A packaged copy at the width a screen asks for is what the large picture scaled on reading
    // gives, pixel for pixel; another width, or none, still scales the large one.
    void bundledPictureAtAWidth_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("the packaged copy's width") << 480;
        QTest::newRow("no copy of that width") << 400;
        QTest::newRow("a sharper screen") << 960;
    }
    void bundledPictureAtAWidth() {
        QFETCH(int, width);
        const QString asset = QStringLiteral("assets/images/onboarding-temp.png");
        QImageReader reader(QStringLiteral(":/") + asset, "png");
        // The size is asked for before a scaled size is set, since the scale has to be worked out
        // from the picture's own size.
        const QSize full = reader.size();
        // Only shrinks: a picture that is no wider than asked is read as it is. The full height is
        // passed as the other limit, so the width decides and the height follows in proportion.
        if (full.width() > width)
            reader.setScaledSize(full.scaled(width, full.height(), Qt::KeepAspectRatio));
        const QImage expected = reader.read();
        QVERIFY(!expected.isNull());
        const QImage shown = bundledPicture(asset, width).toImage();
        QCOMPARE(shown.size(), expected.size());
        // The expected image takes the same way through a pixmap as the shown one, so a conversion
        // of the pixel format on the way cannot make equal pictures differ.
        QVERIFY(shown == QPixmap::fromImage(expected).toImage());
    }

private:
    // A small valid picture in encoded form, for the widgets that take bytes as they would come
    // from a file.
    static QByteArray pngBytes() {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        return test::pngOf(image);
    }
};

// Each of these test files has its own main() and so becomes a program of its own. The
// QApplication made here has to exist before the test object, because that object has a QWidget as
// a member.
QTEST_MAIN(TestUiWidgets)
#include "test_ui_widgets.moc"
