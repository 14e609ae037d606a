// The integrations' pictures: the HubSpot mapping screen with the account's custom properties,
// with a failed property load, and in a narrow window.
#include "ui_gallery.h"

#include "ui/integrations/hubspot_mapping_screen.h"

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

state::HubSpotMappingEditor::Parts sampleParts(bool loadFails) {
    state::HubSpotMappingEditor::Parts parts;
    parts.uid = [] { return QStringLiteral("gallery-user"); };
    parts.nowMs = [] { return qint64(1'700'000'000'000); };
    parts.propertySource =
        [loadFails]() -> QCoro::Task<core::Result<crm::GetUserDefinedPropertiesResponse>> {
        crm::GetUserDefinedPropertiesResponse answer;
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

QWidget* mappingShot(ShellFixture& f, bool loadFails, int width) {
    auto* screen = new HubSpotMappingScreen(sampleParts(loadFails), &f.window());
    screen->setProperty("galleryPage", true);
    screen->setGeometry((f.window().width() - width) / 2, 0, width, f.window().height());
    // A custom row with a custom property, as after "Add" and a choice.
    screen->editor().chooseKey(QStringLiteral("phone"), QStringLiteral("lifecyclestage"));
    screen->show();
    screen->raise();
    QTest::qWait(50);
    QCoreApplication::processEvents();
    return screen;
}

} // namespace

QList<Shot> integrationShots() {
    QList<Shot> shots;
    shots.append({QStringLiteral("hubspot-mapping-wide"),
                  [](ShellFixture& f) { return mappingShot(f, false, 720); }});
    shots.append({QStringLiteral("hubspot-mapping-narrow"),
                  [](ShellFixture& f) { return mappingShot(f, false, 400); }});
    shots.append({QStringLiteral("hubspot-mapping-load-failed"),
                  [](ShellFixture& f) { return mappingShot(f, true, 400); }});
    return shots;
}

} // namespace mavunt::ui::test
