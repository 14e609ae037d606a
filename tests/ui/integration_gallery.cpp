// The integrations' pictures: the HubSpot mapping screen with the account's custom properties,
// with a failed property load, and in a narrow window.
#include "ui_gallery.h"

#include "ui/integrations/hubspot_mapping_screen.h"
#include "ui/integrations/integration_tiles.h"
#include "ui/theme/theme.h"

#include <QLabel>
#include <QVBoxLayout>

#include <QCoreApplication>
#include <QTest>

namespace mavunt::ui::test {

namespace {

crm::ContactProperty property(const char* name, const char* label) {
    crm::ContactProperty out;
    out.set_name(name);
    out.set_label(label);
    return out;
}

// Feeds the mapping editor from memory: a fixed user, a fixed time and a property list that is
// answered without any wait. `loadFails` is copied into the lambda, as the editor may load after
// this function has returned.
state::HubSpotMappingEditor::Parts sampleParts(bool loadFails) {
    state::HubSpotMappingEditor::Parts parts;
    parts.uid = [] { return QStringLiteral("gallery-user"); };
    // A constant clock keeps anything derived from the time the same from run to run.
    parts.nowMs = [] { return qint64(1'700'000'000'000); };
    parts.propertySource =
        [loadFails]() -> QCoro::Task<core::Result<crm::GetUserDefinedPropertiesResponse>> {
        crm::GetUserDefinedPropertiesResponse answer;
        // The failure travels inside an ordinary answer: the task itself yields a value, and only
        // the success flag and the message tell the screen that the load went wrong. A core::Error
        // here would test another path.
        if (loadFails) {
            answer.set_success(false);
            answer.set_errormessage("The HubSpot access token is not valid");
            co_return answer;
        }
        answer.set_success(true);
        *answer.add_properties() = property("email", "Email");
        *answer.add_properties() = property("company", "Company Name");
        *answer.add_properties() = property("lifecyclestage", "Lifecycle Stage");
        *answer.add_properties() = property("deal_owner_region", "Deal owner region");
        co_return answer;
    };
    return parts;
}

// Puts the screen straight on the fixture's window, which owns it as its parent, and returns the
// screen itself rather than the window.
QWidget* mappingShot(ShellFixture& f, bool loadFails, int width) {
    auto* screen = new HubSpotMappingScreen(sampleParts(loadFails), &f.window());
    screen->setProperty("galleryPage", true);
    // Centred over the full height: in a window 1000 wide, a width of 400 starts at (1000 - 400) /
    // 2 = 300. A width above the window's gives a negative start and is cut off on both sides.
    screen->setGeometry((f.window().width() - width) / 2, 0, width, f.window().height());
    // A custom row with a custom property, as after "Add" and a choice.
    screen->editor().chooseKey(QStringLiteral("phone"), QStringLiteral("lifecyclestage"));
    screen->show();
    screen->raise();
    // Runs the event loop for a moment, so the property answer and the layout it causes are in
    // place before the picture is taken.
    QTest::qWait(50);
    QCoreApplication::processEvents();
    return screen;
}

// The drawer's two tiles and the buttons they drive, as a new drawer shows them.
QWidget* tilesShot(ShellFixture& f) {
    auto* page = new QWidget(&f.window());
    page->setProperty("galleryPage", true);
    setFillRole(page, Token::background);
    page->setGeometry((f.window().width() - 360) / 2, 0, 360, 320);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    const IntegrationTilesContext context;
    models::JMeeting::Fields fields;
    fields.id = QStringLiteral("m-gallery");
    column->addWidget(new SyncHubSpotTile(models::JMeeting(fields), context, page));
    column->addWidget(new NotionUploadTile(fields.id, context, page));
    auto* caption = new QLabel(QStringLiteral("Buttons"), page);
    setTextRole(caption, Typo::caption1, Token::textSecondary);
    column->addWidget(caption);
    auto* sync = new SyncHubSpotButton(models::JMeeting(fields), context, page);
    // Held at its own size hint; otherwise the column could stretch the button over its whole
    // inner width, 360 - 2 * 16 = 328.
    sync->setFixedSize(sync->sizeHint());
    column->addWidget(sync);
    auto* notion = new NotionUploadButton(fields.id, context, page);
    notion->setFixedSize(notion->sizeHint());
    column->addWidget(notion);
    // Takes up the spare height, so the tiles and buttons stay together at the top.
    column->addStretch(1);
    page->show();
    page->raise();
    QCoreApplication::processEvents();
    return page;
}

} // namespace

// Pairs each name with a function that builds the picture's widget. Nothing is built here: the
// widgets come into being when a shot's function is called with a fixture. Both narrow mapping
// shots use 400, so they differ only in whether the load fails.
QList<Shot> integrationShots() {
    QList<Shot> shots;
    shots.append({QStringLiteral("hubspot-mapping-wide"),
                  [](ShellFixture& f) { return mappingShot(f, false, 720); }});
    shots.append({QStringLiteral("hubspot-mapping-narrow"),
                  [](ShellFixture& f) { return mappingShot(f, false, 400); }});
    shots.append({QStringLiteral("hubspot-mapping-load-failed"),
                  [](ShellFixture& f) { return mappingShot(f, true, 400); }});
    shots.append({QStringLiteral("integration-tiles"), tilesShot});
    return shots;
}

} // namespace mavunt::ui::test
