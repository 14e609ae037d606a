#include "l10n/intl.h"
#include "l10n/lt.h"
#include "l10n/message_lookup.h"
#include "l10n/messages_all_locales.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

using namespace mavunt::l10n;

namespace {

QJsonArray catalogueFile() {
    QFile file(QStringLiteral(MAVUNT_L10N_CATALOGUE));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

void useLocale(Intl& intl, const QString& localeName) {
    initializeMessages(intl, localeName);
    intl.setDefaultLocale(localeName);
}

} // namespace

class CatalogueTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Intl> m_intl; // each case's own formatting state

private slots:
    void init() { m_intl = std::make_unique<Intl>(); }

    void tablesHoldTheSameKeysInCharacterCodeOrder() {
        const QStringList& english = englishMessages().keys();
        QCOMPARE(english.size(), 843);
        QCOMPARE(koreanMessages().keys(), english);
        QCOMPARE(englishMessages().localeName(), QStringLiteral("en"));
        QCOMPARE(koreanMessages().localeName(), QStringLiteral("ko"));

        QSet<QString> folded;
        for (qsizetype i = 0; i < english.size(); ++i) {
            if (i > 0)
                QVERIFY2(english[i - 1] < english[i], qPrintable(english[i]));
            folded.insert(english[i].toLower());
        }
        QCOMPARE(folded.size(), english.size());
        // Upper-case letters sort before lower-case ones.
        QVERIFY(english.indexOf(QStringLiteral("bizCardScreen_AddCard")) <
                english.indexOf(QStringLiteral("bizCardScreen_addCardWithName1")));
        QVERIFY(english.indexOf(QStringLiteral("common_SaveImageAndEditCard")) <
                english.indexOf(QStringLiteral("common_add")));
    }

    void metadataNamesEveryKeyWithItsParameters() {
        const auto& metadata = Lt::metadata();
        QCOMPARE(metadata.get(), Lt::metadata().get());
        QCOMPARE(metadata->size(), 843);
        QCOMPARE(QSet<QString>(metadata->keys().cbegin(), metadata->keys().cend()),
                 QSet<QString>(englishMessages().keys().cbegin(), englishMessages().keys().cend()));

        int withArguments = 0;
        for (const QString& key : metadata->keys()) {
            const QStringList parameters = *metadata->parameters(key);
            QCOMPARE(englishMessages().hasTemplate(key), !parameters.isEmpty());
            QCOMPARE(koreanMessages().hasTemplate(key), !parameters.isEmpty());
            if (!parameters.isEmpty()) {
                ++withArguments;
                if (key != QLatin1String("meetingRoom_recordingTooShort"))
                    QCOMPARE(parameters.size(), 1);
            }
        }
        QCOMPARE(withArguments, 36);
        QCOMPARE(*metadata->parameters(QStringLiteral("meetingRoom_recordingTooShort")),
                 (QStringList{QStringLiteral("minSeconds"), QStringLiteral("plural")}));
        QCOMPARE(*metadata->parameters(QStringLiteral("follow_writeGreetingLimit")),
                 QStringList{QStringLiteral("length")});
        QCOMPARE(*metadata->parameters(QStringLiteral("common_tryAgain")), QStringList());
    }

    // The generated tables and metadata say exactly what the committed catalogue says.
    void tablesMatchTheCatalogueFile() {
        const QJsonArray entries = catalogueFile();
        QCOMPARE(entries.size(), 843);
        const auto& metadata = Lt::metadata();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const QJsonObject entry = entries[i].toObject();
            const QString key = entry[QStringLiteral("key")].toString();
            QCOMPARE(metadata->keys().at(i), key);
            QStringList parameters;
            MessageArgs placeholders;
            for (const QJsonValue& parameter : entry[QStringLiteral("parameters")].toArray()) {
                parameters << parameter.toString();
                // A value is put in unchanged, so "{name}" as the value rebuilds the template.
                placeholders << QStringLiteral("{%1}").arg(parameter.toString());
            }
            QCOMPARE(*metadata->parameters(key), parameters);
            QCOMPARE(englishMessages().message(key, placeholders).value_or(QString()),
                     entry[QStringLiteral("en")].toString());
            QCOMPARE(koreanMessages().message(key, placeholders).value_or(QString()),
                     entry[QStringLiteral("ko")].toString());
        }
    }

    void lookupGivesTheLocaleText_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("expected");

        const auto row = [](const char* name, const char* locale, const char* key,
                            QVariantList args, const QString& expected) {
            QTest::newRow(name) << QString::fromLatin1(locale) << QString::fromLatin1(key) << args
                                << expected;
        };
        row("en tryAgain", "en", "common_tryAgain", {}, QStringLiteral("Try again"));
        row("ko tryAgain", "ko", "common_tryAgain", {}, QStringLiteral("다시 시도하기"));
        row("en confirm", "en", "common_confirm", {}, QStringLiteral("Confirm"));
        row("ko confirm", "ko", "common_confirm", {}, QStringLiteral("확인"));
        row("ko view stays English", "ko", "common_view", {}, QStringLiteral("View"));
        row("ko date pattern", "ko", "guestProfileDetailScreen_dateFormat", {},
            QStringLiteral("yyyy년 MM월 dd일 HH:mm"));
        row("en date pattern", "en", "guestProfileDetailScreen_dateFormat", {},
            QStringLiteral("MMM dd, yyyy HH:mm"));
        row("leading space kept", "en", "bizCardScreen_myFollowers", {},
            QStringLiteral(" My Followers"));
        row("trailing space kept", "en", "settings_unblock", {}, QStringLiteral("Unblock "));
        row("line break kept", "ko", "system_serverMaintenanceBody", {},
            QStringLiteral(
                "더 안정적인 서비스 상황을 위해 시스템 점검중이에요.\n시스템 점검 기간동안 앱을 "
                "비롯한 모든 서비스의 이용이 제한되니 이점 유의해주세요."));
        row("en too short", "en", "meetingRoom_recordingTooShort", {5, QStringLiteral("s")},
            QStringLiteral("Recording too short. Please record for at least 5 seconds."));
        row("ko too short leaves plural out", "ko", "meetingRoom_recordingTooShort",
            {5, QStringLiteral("s")},
            QStringLiteral("녹음이 너무 짧습니다. 최소 5초 이상 녹음해주세요."));
        row("en seconds left", "en", "signup_secondsLeft", {30},
            QStringLiteral("Resend possible in 30 seconds."));
        row("ko seconds left", "ko", "signup_secondsLeft", {30},
            QStringLiteral("30초 이후 재전송이 가능해요"));
        row("no digit grouping", "en", "signup_secondsLeft", {1234567},
            QStringLiteral("Resend possible in 1234567 seconds."));
        row("en greeting limit", "en", "follow_writeGreetingLimit", {100},
            QStringLiteral("You can write up to 100 characters"));
        row("ko greeting limit", "ko", "follow_writeGreetingLimit", {100},
            QStringLiteral("100자까지 작성이 가능해요."));
        row("ko permission", "ko", "settings_permissonType", {QStringLiteral("카메라")},
            QStringLiteral("카메라 권한을 허용해주세요."));
        row("template trailing space", "en", "chats_joinedChatCount", {3},
            QStringLiteral("3 people joined "));
        row("braces in a value", "en", "meetingRoom_uploadedFile", {QStringLiteral("{error}.ogg")},
            QStringLiteral("Uploaded: {error}.ogg"));
    }

    void lookupGivesTheLocaleText() {
        QFETCH(QString, locale);
        QFETCH(QString, key);
        QFETCH(QVariantList, args);
        QFETCH(QString, expected);
        useLocale(*m_intl, locale);
        const QString english = *englishMessages().message(key, args);
        QCOMPARE(m_intl->message(english, key, args), expected);
    }

    void unknownNamesYieldTheDefault_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("defaultText");
        QTest::addColumn<QString>("expected");
        QTest::newRow("other letter case") << "ko"
                                           << "bizCardScreen_addCard"
                                           << "Add Card"
                                           << "Add Card";
        QTest::newRow("unknown key") << "ko"
                                     << "common_doesNotExist"
                                     << "Fallback"
                                     << "Fallback";
        QTest::newRow("empty name, sentence") << "ko"
                                              << ""
                                              << "Try again"
                                              << "Try again";
        // The default text serves as the key when the name is empty.
        QTest::newRow("empty name, key as default") << "ko"
                                                    << ""
                                                    << "common_tryAgain"
                                                    << "다시 시도하기";
        QTest::newRow("no table for locale") << "de"
                                             << "common_tryAgain"
                                             << "Try again"
                                             << "Try again";
    }

    void unknownNamesYieldTheDefault() {
        QFETCH(QString, locale);
        QFETCH(QString, name);
        QFETCH(QString, defaultText);
        QFETCH(QString, expected);
        useLocale(*m_intl, locale);
        QCOMPARE(m_intl->message(defaultText, name, {}), expected);
    }

    void accessorFollowsTheLoadedLocale() {
        const Lt lt(*m_intl);
        QCOMPARE(lt.common_tryAgain(), QStringLiteral("Try again")); // nothing loaded yet

        Lt::load(*m_intl, QStringLiteral("en"));
        QCOMPARE(m_intl->defaultLocale(), QStringLiteral("en"));
        QCOMPARE(lt.common_confirm(), QStringLiteral("Confirm"));
        QCOMPARE(lt.meetingRoom_recordingTooShort(5, QStringLiteral("s")),
                 QStringLiteral("Recording too short. Please record for at least 5 seconds."));
        QCOMPARE(lt.meetingRoom_uploadedFile(QStringLiteral("memo.m4a")),
                 QStringLiteral("Uploaded: memo.m4a"));
        QCOMPARE(lt.follow_follow_writeGreetingPlaceholder(),
                 QStringLiteral("Share a little about yourself"));
        QCOMPARE(lt.registerId4to15(),
                 englishMessages().message(QStringLiteral("registerId4to15"), {}).value());

        Lt::load(*m_intl, QStringLiteral("ko-kr"));
        QCOMPARE(m_intl->defaultLocale(), QStringLiteral("ko_KR"));
        QCOMPARE(lt.common_confirm(), QStringLiteral("확인"));
        QCOMPARE(lt.signup_secondsLeft(30), QStringLiteral("30초 이후 재전송이 가능해요"));

        // A locale without a table shows the English defaults that the accessor builds itself.
        Lt::load(*m_intl, QStringLiteral("de"));
        QCOMPARE(lt.common_confirm(), QStringLiteral("Confirm"));
        QCOMPARE(lt.signup_secondsLeft(30), QStringLiteral("Resend possible in 30 seconds."));
    }
};

QTEST_GUILESS_MAIN(CatalogueTest)
#include "test_catalogue.moc"
