// The address helpers of the suggestion book: the canonical key and the address a participant id
// stands for.
#include "state/meeting_tab_service.h"

#include <QTest>

using namespace mavunt;
using models::JGuestProfile;
using models::JProfile;
namespace utils = state::EmailSuggestionUtils;

namespace {

JGuestProfile guest(QString id, QString email, QString linkedinId = {}) {
    JGuestProfile::Fields f;
    f.id = std::move(id);
    f.email = std::move(email);
    f.linkedinId = std::move(linkedinId);
    return JGuestProfile(std::move(f));
}

JProfile user(QString id, QString email, QString linkedinId = {}) {
    JProfile::Fields f;
    f.id = std::move(id);
    f.email = std::move(email);
    f.linkedinId = std::move(linkedinId);
    return JProfile(std::move(f));
}

// One meeting's people: ids that also look like prefixed ids, so a lookup by the wrong field
// finds the wrong person.
const QList<JProfile> kUsers{
    user(QStringLiteral("u1"), QStringLiteral("Lee@Example.com"), QStringLiteral("lee-li")),
    user(QStringLiteral("u2"), QString(), QStringLiteral("nomail-li")),
    user(QStringLiteral("pn:+821012345678"), QStringLiteral("user-with-phone-id@example.com")),
};
const QList<JGuestProfile> kGuests{
    guest(QStringLiteral("g1"), QStringLiteral("guest@example.com")),
    guest(QStringLiteral("u2"), QStringLiteral("u2-guest@example.com")),
    guest(QStringLiteral("pn:+821012345678"), QStringLiteral("phone@example.com")),
    guest(QStringLiteral("nm:Park"), QStringLiteral("park@example.com")),
    guest(QStringLiteral("x"), QStringLiteral("nomail-guest@example.com"),
          QStringLiteral("nomail-li")),
    guest(QStringLiteral("li:only-guest"), QStringLiteral("linked@example.com"),
          QStringLiteral("guest-li")),
};

} // namespace

class TestEmailSuggestionUtils : public QObject {
    Q_OBJECT

private slots:
    void canonEmail() {
        QCOMPARE(utils::canonEmail(QStringLiteral("  Kim.MinJi@Example.COM \t")),
                 utils::canonEmail(QStringLiteral("kim.minji@example.com")));
        QCOMPARE(utils::canonEmail(QStringLiteral("  Kim@Example.COM ")),
                 QStringLiteral("kim@example.com"));
    }

    void resolveEmailFromId_data() {
        QTest::addColumn<QString>("participantId");
        QTest::addColumn<QString>("email");
        // The rest as written: no canonical form and no profile lookup.
        QTest::newRow("em: kept as written") << "em:  Kim@Example.com"
                                             << "  Kim@Example.com";
        QTest::newRow("plain id, user") << "u1"
                                        << "Lee@Example.com";
        QTest::newRow("plain id, user without address, guest of that id") << "u2"
                                                                          << "u2-guest@example.com";
        QTest::newRow("plain id, guest") << "g1"
                                         << "guest@example.com";
        QTest::newRow("plain id, nobody") << "nobody"
                                          << "";
        // pn: and nm: never match a user, only a guest of that very id.
        QTest::newRow("pn: guest only") << "pn:+821012345678"
                                        << "phone@example.com";
        QTest::newRow("nm: guest") << "nm:Park"
                                   << "park@example.com";
        QTest::newRow("nm: unknown") << "nm:Nobody"
                                     << "";
        // li: by the users' LinkedIn ids first, then the guests' (or a guest of that id).
        QTest::newRow("li: user") << "li:lee-li"
                                  << "Lee@Example.com";
        QTest::newRow("li: user without address falls to guest") << "li:nomail-li"
                                                                 << "nomail-guest@example.com";
        QTest::newRow("li: guest by LinkedIn id") << "li:guest-li"
                                                  << "linked@example.com";
        QTest::newRow("li: guest by id") << "li:only-guest"
                                         << "linked@example.com";
        QTest::newRow("li: unknown") << "li:nobody"
                                     << "";
    }
    void resolveEmailFromId() {
        QFETCH(QString, participantId);
        QFETCH(QString, email);
        QCOMPARE(utils::resolveEmailFromId(kGuests, participantId, kUsers), email);
    }
};

QTEST_GUILESS_MAIN(TestEmailSuggestionUtils)
#include "test_email_suggestion_utils.moc"
