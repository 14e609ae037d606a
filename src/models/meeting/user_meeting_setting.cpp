/*
 * Builds a user's meeting setting either from the device locale or from a cloud document, and
 * converts it to the document, the local row, JSON and log text. Reading the document is all or
 * nothing: each field is checked in turn and the first failure is returned instead of a partly
 * filled setting. Defaults are a separate path that reading never falls back to. The same six
 * fields recur in every conversion and in the hash, so a new field has to be added to each of
 * them.
 */
#include "models/meeting/user_meeting_setting.h"

#include "core/logger.h"
#include "db/schema/transcript_objects.h"
#include "models/document_fields.h"
#include "models/text_form.h"

#include <QHash>
#include <QRegularExpression>

namespace mavunt::models {

namespace {

constexpr QLatin1StringView kSettingDoc{"meeting setting"};

// Deprecated language subtags and their preferred values in the IANA language subtag registry.
const QHash<QString, QString>& deprecatedLanguageCodes() {
    // Built on the first call and shared by all later ones. The keys are lower case and hold no
    // region, so a code has to be lower-cased and cut before it is looked up.
    static const QHash<QString, QString> codes = {
        {"in", "id"},   {"iw", "he"},   {"ji", "yi"},   {"jw", "jv"},   {"mo", "ro"},
        {"aam", "aas"}, {"adp", "dz"},  {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"},
        {"bjd", "drl"}, {"ccq", "rki"}, {"cjr", "mom"}, {"cka", "cmr"}, {"cmk", "xch"},
        {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"}, {"drw", "prs"}, {"gav", "dev"},
        {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"}, {"hrr", "jal"},
        {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"}, {"kgc", "tdf"}, {"kgh", "kml"},
        {"koj", "kwv"}, {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"},
        {"kxe", "tvd"}, {"kzj", "dtp"}, {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"},
        {"meg", "cir"}, {"mst", "mry"}, {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"},
        {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"}, {"oun", "vaj"}, {"pcr", "adx"},
        {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"}, {"pry", "prt"},
        {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"},
        {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmp", "tyj"},
        {"tne", "kak"}, {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"},
        {"xia", "acn"}, {"xkh", "waw"}, {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"},
        {"ymt", "mtm"}, {"yos", "zom"}, {"yuu", "yug"},
    };
    return codes;
}

} // namespace

// Normalizes in a fixed order: trim and lower-case, cut at the first separator, then replace a
// deprecated code. For example " IW_IL " becomes "iw_il", is cut at index 2 to "iw", and comes
// back as "he".
QString JUserMeetingSetting::defaultLanguage(const std::optional<QString>& localeLanguageCode) {
    if (!localeLanguageCode)
        return QStringLiteral("en");
    // Qt spells locales with "_" where the registry uses "-"; both end the language part.
    QString code = localeLanguageCode->trimmed().toLower();
    // Finds whichever separator comes first, so "zh-Hant_TW" is cut to "zh". The result is -1 when
    // there is none, and a plain "ko" then stays whole.
    const qsizetype cut = code.indexOf(QRegularExpression(QStringLiteral("[-_]")));
    if (cut >= 0)
        code.truncate(cut);
    // Reached with nothing left by a blank code and by one that starts with a separator: "_US" has
    // its cut at 0 and is truncated to the empty text.
    if (code.isEmpty())
        return QStringLiteral("en");
    // The second argument is what the lookup returns for a code outside the table, so "ko" gives
    // "ko". An unknown code passes through unchecked in the same way.
    return deprecatedLanguageCodes().value(code, code);
}

JUserMeetingSetting
JUserMeetingSetting::defaultSettings(const QString& userId,
                                     const std::optional<QString>& localeLanguageCode) {
    // One language fills three places: for "ko_KR" the spoken languages are ["ko"], the view
    // language is "ko" and the translation languages are ["ko"]. Translation itself starts
    // switched off and the keywords start empty.
    const QString language = defaultLanguage(localeLanguageCode);
    core::logger.debug(QStringLiteral("Device locale: ") + language);
    return JUserMeetingSetting(userId, {language}, language, false, {language}, {});
}

core::Result<JUserMeetingSetting>
JUserMeetingSetting::fromFirestore(const std::optional<core::DocMap>& data) {
    // A missing document is an error with its own code, not an empty setting. A caller that wants
    // defaults for a new user has to call defaultSettings itself.
    if (!data) {
        return core::Error::make(core::errc::kMissingDocument,
                                 QStringLiteral("the meeting setting document has no data"));
    }
    const core::DocMap& map = *data;
    // Every result is tested before the next field is read, so a document with several bad fields
    // reports only the first one in this order.
    auto userId = doc::strictText(map, QStringLiteral("userId"), kSettingDoc);
    if (!userId)
        return userId.error();
    auto originalLanguages =
        doc::strictTextList(map, QStringLiteral("originalLanguages"), kSettingDoc);
    if (!originalLanguages)
        return originalLanguages.error();
    auto viewLanguage = doc::strictText(map, QStringLiteral("viewLanguage"), kSettingDoc);
    if (!viewLanguage)
        return viewLanguage.error();
    auto translationEnabled =
        doc::flag(map, QStringLiteral("translationEnabled"), false, kSettingDoc);
    if (!translationEnabled)
        return translationEnabled.error();
    auto translationLanguages =
        doc::strictTextList(map, QStringLiteral("translationLanguages"), kSettingDoc);
    if (!translationLanguages)
        return translationLanguages.error();
    auto contextualKeywords =
        doc::strictTextList(map, QStringLiteral("contextualKeywords"), kSettingDoc);
    if (!contextualKeywords)
        return contextualKeywords.error();
    // All six results hold a value by this point, which is what makes taking them out valid.
    // Moving each result first lets its text or list be handed over instead of copied; the results
    // must not be read afterwards.
    return JUserMeetingSetting(std::move(userId).value(), std::move(originalLanguages).value(),
                               std::move(viewLanguage).value(), *translationEnabled,
                               std::move(translationLanguages).value(),
                               std::move(contextualKeywords).value());
}

// Writes every field, empty lists and a false flag included. The keys have to stay identical to
// those fromFirestore reads, or a setting written here would not read back the same.
core::DocMap JUserMeetingSetting::toFirestore() const {
    return core::DocMap{
        {QStringLiteral("userId"), core::DocValue(m_userId)},
        {QStringLiteral("originalLanguages"), core::DocValue(m_originalLanguages)},
        {QStringLiteral("viewLanguage"), core::DocValue(m_viewLanguage)},
        {QStringLiteral("translationEnabled"), core::DocValue(m_translationEnabled)},
        {QStringLiteral("translationLanguages"), core::DocValue(m_translationLanguages)},
        {QStringLiteral("contextualKeywords"), core::DocValue(m_contextualKeywords)},
    };
}

// The user id goes in through the row's constructor and the other fields are assigned one by one,
// so a field forgotten here would silently keep the row's own default.
db::RUserMeetingSetting JUserMeetingSetting::toRealm() const {
    db::RUserMeetingSetting row(m_userId);
    row.originalLanguages = m_originalLanguages;
    row.viewLanguage = m_viewLanguage;
    row.translationEnabled = m_translationEnabled;
    row.translationLanguages = m_translationLanguages;
    row.contextualKeywords = m_contextualKeywords;
    return row;
}

QJsonObject JUserMeetingSetting::toJson() const {
    return QJsonObject{
        {QStringLiteral("userId"), m_userId},
        {QStringLiteral("originalLanguages"), json::strings(m_originalLanguages)},
        {QStringLiteral("viewLanguage"), m_viewLanguage},
        {QStringLiteral("translationEnabled"), m_translationEnabled},
        {QStringLiteral("translationLanguages"), json::strings(m_translationLanguages)},
        {QStringLiteral("contextualKeywords"), json::strings(m_contextualKeywords)},
    };
}

QString JUserMeetingSetting::toString() const {
    return TextForm("JUserMeetingSetting")
        .field("userId", m_userId)
        .field("originalLanguages", m_originalLanguages)
        .field("viewLanguage", m_viewLanguage)
        .field("translationEnabled", m_translationEnabled)
        .field("translationLanguages", m_translationLanguages)
        .field("contextualKeywords", m_contextualKeywords)
        .toString();
}

// Hashes the same six fields that the defaulted equality compares, so equal settings get equal
// hashes for the same seed. List order counts in both: ["en", "ko"] and ["ko", "en"] are different
// settings.
size_t qHash(const JUserMeetingSetting& setting, size_t seed) {
    return qHashMulti(seed, setting.userId(), setting.originalLanguages(), setting.viewLanguage(),
                      setting.translationEnabled(), setting.translationLanguages(),
                      setting.contextualKeywords());
}

} // namespace mavunt::models
