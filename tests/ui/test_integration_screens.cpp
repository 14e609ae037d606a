// The HubSpot mapping screen: its rows' two layouts, its dropdowns, and what a property load
// shows.
#include "ui/integrations/hubspot_mapping_screen.h"

#include "core/awaiting.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::ui;

namespace {

// The switch between a case and the property load it holds open. The load stays suspended until
// release is set. It reads fail after that, so a case has to choose the outcome before it
// releases.
struct PendingLoad {
    std::shared_ptr<core::Completion<bool>> release = std::make_shared<core::Completion<bool>>();
    bool fail = false;
};

// The outside world of the mapping editor: a fixed user, a fixed clock, and a property source that
// answers when the case lets it.
state::HubSpotMappingEditor::Parts parts(std::shared_ptr<PendingLoad> load) {
    state::HubSpotMappingEditor::Parts out;
    out.uid = [] { return QStringLiteral("u"); };
    // A fixed clock makes the temporary key of an added row predictable: it is "custom_7" here,
    // which addedRowStartsUnselected checks for.
    out.nowMs = [] { return qint64(7); };
    out.propertySource =
        [load]() -> QCoro::Task<core::Result<crm::GetUserDefinedPropertiesResponse>> {
        // The lambda may be gone when the wait ends: hold what it captured.
        const std::shared_ptr<PendingLoad> held = load;
        auto waiting = core::Completion<bool>::wait(held->release);
        co_await waiting;
        crm::GetUserDefinedPropertiesResponse answer;
        // A failed load is an answer that says success is false, not an error of the call, so the
        // failed row tests how the screen reads the answer itself.
        answer.set_success(!held->fail);
        if (held->fail)
            co_return answer;
        crm::ContactProperty* stage = answer.add_properties();
        stage->set_name("lifecyclestage");
        stage->set_label("Lifecycle Stage");
        co_return answer;
    };
    return out;
}

} // namespace

class IntegrationScreensTest : public QObject {
    Q_OBJECT

private slots:
    void rowsStackBelow560_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        // The two widths on either side of the limit: 559 must stack the dropdowns, 560 must put
        // them side by side.
        QTest::newRow("559") << 559 << false;
        QTest::newRow("560") << 560 << true;
    }

    void rowsStackBelow560() {
        QFETCH(int, width);
        QFETCH(bool, wide);
        auto load = std::make_shared<PendingLoad>();
        HubSpotMappingScreen screen(parts(load));
        // The screen is 40 pixels wider than the row under test, so the row can take its full
        // width with room for margins.
        screen.resize(width + 40, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        HubSpotMappingRow* row = screen.rows().value(0);
        QVERIFY(row);
        // The width is set on the row itself, so the test does not depend on the margins around
        // it. Pending events then run, so that the new layout is in place before positions are
        // read.
        row->resize(width, row->height());
        QCoreApplication::processEvents();
        QCOMPARE(row->isWide(), wide);
        // The containers of the two dropdowns are compared, not the dropdowns, whose positions are
        // relative to their own containers. Equal tops mean that they sit side by side.
        const QRect hub = row->hubspotBox()->parentWidget()->geometry();
        const QRect app = row->appFieldBox()->parentWidget()->geometry();
        QCOMPARE(hub.top() == app.top(), wide);
        // Stacked: the delete button on the right under the two dropdowns.
        if (!wide)
            QVERIFY(row->deleteButton()->geometry().top() >= app.bottom());
        // Lets the suspended load run to its end instead of leaving it waiting when the case is
        // over.
        load->release->set(true);
    }

    // While properties load, reload is off; then the custom property appears with its label,
    // and a failed load shows its note and keeps the fields as they were.
    void propertyLoad_data() {
        QTest::addColumn<bool>("fail");
        QTest::newRow("loaded") << false;
        QTest::newRow("failed") << true;
    }

    void propertyLoad() {
        QFETCH(bool, fail);
        auto load = std::make_shared<PendingLoad>();
        load->fail = fail;
        HubSpotMappingScreen screen(parts(load));
        screen.resize(720, 700);
        QTRY_VERIFY(screen.editor().isLoading());
        QVERIFY(!screen.reloadButton()->isEnabled());
        load->release->set(true);
        QTRY_VERIFY(!screen.editor().isLoading());
        QVERIFY(screen.reloadButton()->isEnabled());
        // The screen is not shown in this case, so isVisible() would be false for its children;
        // isVisibleTo() tells whether they would appear along with it.
        QCOMPARE(screen.errorNote()->isVisibleTo(&screen), fail);
        QCOMPARE(screen.customLine()->isVisibleTo(&screen), !fail);
        const QComboBox* keys = screen.rows().value(0)->hubspotBox();
        // findData() gives -1 for a key that is not in the list, which is what the failed row
        // expects.
        const int stage = keys->findData(QStringLiteral("lifecyclestage"));
        if (fail) {
            QVERIFY(screen.errorNote()->text().startsWith(
                QStringLiteral("Failed to load custom properties: ")));
            QCOMPARE(stage, -1);
        } else {
            QCOMPARE(screen.customLine()->text(), QStringLiteral("Custom properties loaded: 1"));
            QCOMPARE(keys->itemText(stage), QStringLiteral("lifecyclestage  —  Lifecycle Stage"));
        }
    }

    // A new row shows no HubSpot key until one is picked; picking one moves the row's value.
    void addedRowStartsUnselected() {
        auto load = std::make_shared<PendingLoad>();
        HubSpotMappingScreen screen(parts(load));
        load->release->set(true);
        QTRY_VERIFY(!screen.editor().isLoading());
        QTest::mouseClick(screen.addButton(), Qt::LeftButton);
        // The screen starts with nine rows, so the added one makes ten.
        QTRY_COMPARE(screen.rows().size(), 10);
        HubSpotMappingRow* added = screen.rows().last();
        QCOMPARE(added->hubspotBox()->currentIndex(), -1);
        QCOMPARE(added->appFieldBox()->currentIndex(), -1);
        const int role = added->hubspotBox()->findData(QStringLiteral("hs_role"));
        QVERIFY(role >= 0);
        added->hubspotBox()->setCurrentIndex(role);
        // setCurrentIndex() does not emit activated(), the signal for a choice made by the user,
        // so the case emits it to take the path a real pick takes.
        emit added->hubspotBox()->activated(role);
        QTRY_VERIFY(screen.editor().mapping().contains(QStringLiteral("hs_role")));
        // The row keeps its place but changes its key: "hs_role" replaces the temporary "custom_7"
        // instead of standing beside it.
        QVERIFY(!screen.editor().mapping().contains(QStringLiteral("custom_7")));
    }
};

QTEST_MAIN(IntegrationScreensTest)
#include "test_integration_screens.moc"
