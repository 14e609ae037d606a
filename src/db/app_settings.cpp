/*
 * Converts the settings and the app configuration to and from JSON, and keeps one settings record
 * in a key-value store while publishing it to observers. Typed field readers tell an absent key
 * from a value of the wrong type; the settings fill absent keys with defaults, the configuration
 * refuses them. init() has to open the store before anything can be saved. A change starts from
 * get(), is merged field by field, written as a whole record and published once the store has
 * accepted it. The first-run coroutine uses the same store, under its own key.
 */
#include "db/app_settings.h"

#include "core/logger.h"
#include "core/sentry_utils.h"
#include "db/realm_setup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace mavunt::db {

namespace {

constexpr QLatin1StringView kArea{"[APP SETTINGS]"};

core::Error jsonError(const QString& key, const char* expected) {
    return core::Error::make(core::errc::kJson,
                             QStringLiteral("\"%1\" is not %2").arg(key, QLatin1String(expected)));
}

// QJsonObject sorts its keys; the stored form keeps the declared order, so it is written by hand.
QString encodeValue(const QJsonValue& value) {
    // A QJsonDocument holds only an array or an object at its top level, so a single value travels
    // in a one-element array and the brackets are cut off again: the text a becomes ["a"], then
    // "a" with its quotes and escapes in place.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Keys go through encodeValue() too, which quotes and escapes them. The pairs a = 1 and b = null
// give {"a":1,"b":null}; no pairs give {}.
QString orderedObject(const std::vector<std::pair<QString, QJsonValue>>& fields) {
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(fields.size()));
    for (const auto& [key, value] : fields)
        parts << encodeValue(key) + QLatin1Char(':') + encodeValue(value);
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

template <typename T> QJsonValue optionalValue(const std::optional<T>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// json.value() gives undefined for a key that is not there, so the readers treat a missing key and
// an explicit null alike.
bool absent(const QJsonValue& value) {
    return value.isUndefined() || value.isNull();
}

// Any JSON number, cut to its integer part.
core::Result<std::optional<int>> readInt(const QJsonObject& json, const QString& key) {
    const QJsonValue value = json.value(key);
    if (absent(value))
        return std::optional<int>{};
    if (!value.isDouble())
        return jsonError(key, "a number");
    // Cut before the range check, so 2147483647.9 still fits as 2147483647, and -2.9 becomes -2.
    // The check has to come before the cast below, because converting a double outside the range
    // of int is undefined behaviour.
    const double whole = std::trunc(value.toDouble());
    if (!std::isfinite(whole) || whole < std::numeric_limits<int>::min() ||
        whole > std::numeric_limits<int>::max())
        return jsonError(key, "a number in range");
    return std::optional<int>{static_cast<int>(whole)};
}

// No conversion is attempted: 0, 1 or the text "true" is an error, while an absent key gives a
// success holding an empty optional.
core::Result<std::optional<bool>> readBool(const QJsonObject& json, const QString& key) {
    const QJsonValue value = json.value(key);
    if (absent(value))
        return std::optional<bool>{};
    if (!value.isBool())
        return jsonError(key, "a bool");
    return std::optional<bool>{value.toBool()};
}

core::Result<std::optional<QString>> readString(const QJsonObject& json, const QString& key) {
    const QJsonValue value = json.value(key);
    if (absent(value))
        return std::optional<QString>{};
    if (!value.isString())
        return jsonError(key, "text");
    return std::optional<QString>{value.toString()};
}

core::Result<std::optional<QStringList>> readStringList(const QJsonObject& json,
                                                        const QString& key) {
    const QJsonValue value = json.value(key);
    if (absent(value))
        return std::optional<QStringList>{};
    if (!value.isArray())
        return jsonError(key, "a list");
    // One element that is not text refuses the whole list. An empty array gives a present, empty
    // list, which differs from the empty optional of an absent key.
    QStringList list;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            return jsonError(key, "a list of text");
        list << element.toString();
    }
    return std::optional<QStringList>{list};
}

core::Result<std::optional<core::Instant>> readInstant(const QJsonObject& json,
                                                       const QString& key) {
    const auto text = readString(json, key);
    if (!text)
        return text.error();
    // Two layers are opened in turn: the Result above for a value that is not text, then this
    // optional for an absent key.
    if (!*text)
        return std::optional<core::Instant>{};
    const auto instant = core::Instant::fromIso8601(**text);
    if (!instant)
        return jsonError(key, "an ISO-8601 date-time");
    return std::optional<core::Instant>{*instant};
}

// Text appears without quotes. Plain bool and list arguments use the overloads below, since
// deduction of T does not convert them to an optional.
template <typename T> QString show(const std::optional<T>& value) {
    if (!value)
        return QStringLiteral("null");
    if constexpr (std::is_same_v<T, QString>)
        return *value;
    else if constexpr (std::is_same_v<T, core::Instant>)
        return value->toIso8601();
    else
        return QString::number(*value);
}

QString show(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
QString show(const QStringList& list) {
    return QLatin1Char('[') + list.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

// Pulls one field out of a reader's Result, or returns its error from the enclosing function.
#define MAVUNT_READ(target, expression)                                                            \
    do {                                                                                           \
        auto read_ = (expression);                                                                 \
        if (!read_)                                                                                \
            return read_.error();                                                                  \
        if (*read_)                                                                                \
            target = **read_;                                                                      \
    } while (false)

QString JAppSettings::toJson() const {
    // The instant is stored as ISO-8601 text, the form readInstant() parses back. A key added here
    // needs its line in fromJson() too, or its value is lost on the next put().
    return orderedObject({
        {QStringLiteral("bottomTabIndex"), bottomTabIndex},
        {QStringLiteral("needToRegister"), needToRegister},
        {QStringLiteral("grpcHost"), optionalValue(grpcHost)},
        {QStringLiteral("grpcPort"), optionalValue(grpcPort)},
        {QStringLiteral("sttGrpcHost"), optionalValue(sttGrpcHost)},
        {QStringLiteral("sttGrpcPort"), optionalValue(sttGrpcPort)},
        {QStringLiteral("uuidsToShowInRadar"), QJsonArray::fromStringList(uuidsToShowInRadar)},
        {QStringLiteral("firstRunAt"),
         firstRunAt ? QJsonValue(firstRunAt->toIso8601()) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("highlightExploreTab"), highlightExploreTab},
        {QStringLiteral("themeMode"), themeMode},
    });
}

core::Result<JAppSettings> JAppSettings::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return core::Error::make(core::errc::kJson, QStringLiteral("not an object"));
    const QJsonObject json = value.toObject();
    // Starts from the member defaults, which MAVUNT_READ leaves alone when a key is absent:
    // {"grpcPort":443} changes that one field. The first unreadable key ends the function, and the
    // fields read so far are discarded. Keys not listed here are ignored.
    JAppSettings settings;
    MAVUNT_READ(settings.bottomTabIndex, readInt(json, QStringLiteral("bottomTabIndex")));
    MAVUNT_READ(settings.needToRegister, readBool(json, QStringLiteral("needToRegister")));
    MAVUNT_READ(settings.grpcHost, readString(json, QStringLiteral("grpcHost")));
    MAVUNT_READ(settings.grpcPort, readInt(json, QStringLiteral("grpcPort")));
    MAVUNT_READ(settings.sttGrpcHost, readString(json, QStringLiteral("sttGrpcHost")));
    MAVUNT_READ(settings.sttGrpcPort, readInt(json, QStringLiteral("sttGrpcPort")));
    MAVUNT_READ(settings.uuidsToShowInRadar,
                readStringList(json, QStringLiteral("uuidsToShowInRadar")));
    MAVUNT_READ(settings.firstRunAt, readInstant(json, QStringLiteral("firstRunAt")));
    MAVUNT_READ(settings.highlightExploreTab,
                readBool(json, QStringLiteral("highlightExploreTab")));
    MAVUNT_READ(settings.themeMode, readString(json, QStringLiteral("themeMode")));
    return settings;
}

core::Result<JAppSettings> JAppSettings::fromJsonText(const QString& text) {
    QJsonParseError parseError;
    // Wrapped in a list so that a bare value at the top level parses and is refused by fromJson.
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArrayLiteral("[") + text.toUtf8() + QByteArrayLiteral("]"), &parseError);
    // The size check catches text that becomes valid only through the added brackets: 1,2 parses
    // as a list of two and blank text as an empty one. Past it, first() is the sole top-level
    // value.
    if (parseError.error != QJsonParseError::NoError || document.array().size() != 1)
        return core::Error::make(core::errc::kJson, QStringLiteral("invalid JSON"));
    return fromJson(document.array().first());
}

QString JAppSettings::toString() const {
    return QStringLiteral("JAppSettings(bottomTabIndex: %1, needToRegister: %2, grpcHost: %3, "
                          "grpcPort: %4, sttGrpcHost: %5, sttGrpcPort: %6, uuidsToShowInRadar: %7, "
                          "firstRunAt: %8, highlightExploreTab: %9, themeMode: %10)")
        .arg(QString::number(bottomTabIndex), show(needToRegister), show(grpcHost), show(grpcPort),
             show(sttGrpcHost), show(sttGrpcPort), show(uuidsToShowInRadar), show(firstRunAt),
             show(highlightExploreTab))
        .arg(themeMode);
}

QString JAppConfig::toJson() const {
    return orderedObject({
        {QStringLiteral("mustBeUpdated"), mustBeUpdated},
        {QStringLiteral("maintenanceEndsAt"), maintenanceEndsAt.toIso8601()},
        {QStringLiteral("adminUserIds"), QJsonArray::fromStringList(adminUserIds)},
    });
}

core::Result<JAppConfig> JAppConfig::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return core::Error::make(core::errc::kJson, QStringLiteral("not an object"));
    const QJsonObject json = value.toObject();
    // Optionals rather than a JAppConfig, so that a key left out stays distinguishable from a real
    // false or an empty list.
    std::optional<bool> mustBeUpdated;
    std::optional<core::Instant> maintenanceEndsAt;
    std::optional<QStringList> adminUserIds;
    MAVUNT_READ(mustBeUpdated, readBool(json, QStringLiteral("mustBeUpdated")));
    MAVUNT_READ(maintenanceEndsAt, readInstant(json, QStringLiteral("maintenanceEndsAt")));
    MAVUNT_READ(adminUserIds, readStringList(json, QStringLiteral("adminUserIds")));
    // A null counts as missing, but an empty adminUserIds list passes.
    if (!mustBeUpdated || !maintenanceEndsAt || !adminUserIds)
        return core::Error::make(core::errc::kJson, QStringLiteral("a key is missing"));
    return JAppConfig{*mustBeUpdated, *maintenanceEndsAt, *adminUserIds};
}

QString JAppConfig::toString() const {
    return QStringLiteral("JAppConfig(mustBeUpdated: %1, maintenanceEndsAt: %2, adminUserIds: %3)")
        .arg(show(mustBeUpdated), maintenanceEndsAt.toIso8601(), show(adminUserIds));
}

#undef MAVUNT_READ

void AppSettings::init(const QString& path) {
    const QString file =
        path.isEmpty() ? m_dataFolder() + QLatin1Char('/') + QLatin1String(kFileName) : path;
    auto store = KeyValueStore::open(file);
    if (!store) {
        core::logger.debug(kArea + QStringLiteral(" Failed to open the settings store"),
                           store.error().toString());
        // An earlier init() may have left a store; dropping it makes isInitialized() tell of the
        // latest attempt. Holders of sharedStore() keep theirs.
        m_store.reset();
        return;
    }
    m_store = std::move(store).value();
}

core::Observable<JAppSettings>& AppSettings::current() {
    if (!m_current)
        m_current = std::make_unique<core::Observable<JAppSettings>>();
    return *m_current;
}

void AppSettings::publish(const JAppSettings& settings) {
    current().set(settings);
}

JAppSettings AppSettings::get() {
    // Gathers the ways a read can fail (no store, an error from the store, text that does not
    // parse) into one Result, so that one branch below handles them. A store without a record is a
    // success with the defaults.
    const auto read = [this]() -> core::Result<JAppSettings> {
        if (!m_store)
            return core::Error::make(core::errc::kSettingsStore, QStringLiteral("not initialised"));
        const auto text = m_store->getString(QLatin1String(kSettingsKey));
        if (!text)
            return text.error();
        if (!*text)
            return JAppSettings{};
        return JAppSettings::fromJsonText(**text);
    };
    auto settings = read();
    if (!settings) {
        core::logger.debug(kArea + QStringLiteral(" Failed to read the app settings"),
                           settings.error().toString());
        publish(JAppSettings{});
        return current().get();
    }
    publish(*settings);
    return *settings;
}

bool AppSettings::put(const AppSettingsChanges& changes) {
    // Merges into the record as stored, not into the published value. get() also publishes what it
    // read, before any change is saved.
    JAppSettings settings = get();
    if (changes.bottomTabIndex)
        settings.bottomTabIndex = *changes.bottomTabIndex;
    // An empty optional means keep, so a host or port once set can be replaced here but not
    // returned to unset; reset() does that, along with everything else in the record.
    if (changes.grpcHost)
        settings.grpcHost = changes.grpcHost;
    if (changes.grpcPort)
        settings.grpcPort = changes.grpcPort;
    if (changes.sttGrpcHost)
        settings.sttGrpcHost = changes.sttGrpcHost;
    if (changes.sttGrpcPort)
        settings.sttGrpcPort = changes.sttGrpcPort;
    if (changes.themeMode)
        settings.themeMode = *changes.themeMode;

    if (!m_store) {
        core::sentryUtils.report(kArea, QStringLiteral("Failed to save the app settings"),
                                 QStringLiteral("the settings store is not initialised"));
        return false;
    }
    if (const auto saved = m_store->setString(QLatin1String(kSettingsKey), settings.toJson());
        !saved) {
        core::logger.warning(kArea + QStringLiteral(" Failed to save the app settings"),
                             saved.error().toString());
        return false;
    }
    // Published after the write, so a refused save leaves current() with the record get()
    // published.
    publish(settings);
    return true;
}

core::Status AppSettings::reset() {
    if (!m_store)
        return core::Status::failure(core::errc::kSettingsStore, QStringLiteral("not initialised"));
    // Only the settings record goes: the first-run flag lies under its own key and stays, so a
    // reset does not bring the first-run check back. When removal fails, the published settings
    // stay as they were.
    if (auto removed = m_store->remove(QLatin1String(kSettingsKey)); !removed)
        return removed;
    publish(JAppSettings{});
    return {};
}

// The flag is written last, and a failure reported before that returns early, so the steps run
// again next time. Members are used again after the waits, so this object must outlive the task.
QCoro::Task<void> AppSettings::checkAppFirstInitialization() {
    // Only reports; the caller has to co_return itself.
    const auto fail = [](const QString& why) {
        core::sentryUtils.report(kArea, QStringLiteral("Failed the first-run check"), why);
    };
    if (!m_store) {
        fail(QStringLiteral("the settings store is not initialised"));
        co_return;
    }
    const auto initialized = m_store->getBool(QLatin1String(kInitializedKey));
    if (!initialized) {
        fail(initialized.error().toString());
        co_return;
    }
    if (initialized->value_or(false))
        co_return;

    // Keeps the sign-out alive across the await even if another one is installed meanwhile.
    const std::shared_ptr<CloudSignOut> signOut = m_signOut;
    if (signOut && signOut->hasSignedInUser()) {
        // A failed sign-out stops before the database is deleted, so both steps are tried again.
        const core::Status signedOut = co_await signOut->signOut();
        if (!signedOut) {
            fail(signedOut.error().toString());
            co_return;
        }
    }
    // Runs before the first opening: deletes a database file an earlier installation left.
    if (m_removeLeftoverDatabase)
        co_await m_removeLeftoverDatabase();

    // The store may have been dropped while this waited.
    if (!m_store) {
        fail(QStringLiteral("the settings store is not initialised"));
        co_return;
    }
    if (const auto written = m_store->setBool(QLatin1String(kInitializedKey), true); !written)
        fail(written.error().toString());
}

} // namespace mavunt::db
