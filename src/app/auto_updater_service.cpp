/*
 * Checks an appcast feed for a release newer than the running version and offers its download in
 * the browser. initialize() settles the feed address and calls checkForUpdates(), which downloads
 * the XML, passes it through parseAppcast() and newestUpdate(), and awaits the offer presenter. An
 * accepted link is opened only if isOpenableDownload() agrees. The work runs in coroutines that
 * can outlast the service, so each one tests a QPointer to it after a wait before using members
 * again.
 */
#include "app/auto_updater_service.h"

#include "core/app_paths.h"
#include "core/dot_env.h"
#include "core/logger.h"
#include "l10n/lt.h"
#include "l10n/own_texts.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/modal_overlay.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDesktopServices>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <memory>

namespace mavunt::app {

namespace {

constexpr QLatin1StringView kArea{"[AutoUpdater]"};

// Splits "1.2.3-beta" into its numbers and whether it is a pre-release.
std::pair<QList<int>, bool> versionParts(const QString& version) {
    // For example "v1.2.3-beta+5" loses the "v", then "+5", then "-beta", and gives {1, 2, 3} with
    // the pre-release flag set.
    QString text = version.trimmed();
    if (text.startsWith(QLatin1Char('v')) || text.startsWith(QLatin1Char('V')))
        text.remove(0, 1);
    // Build metadata is cut before the dash is looked for, so a dash inside it, as in "1.0+a-b",
    // does not make the version a pre-release.
    const qsizetype build = text.indexOf(QLatin1Char('+'));
    if (build >= 0)
        text.truncate(build);
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    const bool preRelease = dash >= 0;
    if (preRelease)
        text.truncate(dash);
    QList<int> numbers;
    for (const QString& part : text.split(QLatin1Char('.'))) {
        static const QRegularExpression leadingDigits(QStringLiteral("^\\d+"));
        const QRegularExpressionMatch match = leadingDigits.match(part);
        // A part counts by its leading digits: "3rc1" gives 3, while "x" or an empty part gives 0.
        // Nine digits at most are kept, as 999999999 still fits an int.
        numbers.append(match.hasMatch() ? match.captured().left(9).toInt() : 0);
    }
    return {numbers, preRelease};
}

QCoro::Task<bool> defaultOffer(const l10n::Lt& lt, AppcastItem item, QString current) {
    // Without a window to show the dialog on, the offer counts as declined.
    if (!ui::ModalOverlay::hasWindow())
        co_return false;
    const l10n::OwnTexts texts(lt);
    ui::AlertDialog extras;
    extras.buttonText2 = texts.updateDownload();
    extras.onPressed1 = [](ui::ModalOverlay& dialog) { dialog.finish(false); };
    extras.onPressed2 = [](ui::ModalOverlay& dialog) { dialog.finish(true); };
    const QVariant choice = co_await ui::customAlertDialog(
        texts.updateLater(), nullptr, texts.updateAvailableBody(item.version, current),
        texts.updateAvailableTitle(), extras);
    // An empty answer converts to false, so only an explicit yes starts the download.
    co_return choice.toBool();
}

} // namespace

// The running version is read from the application here, so it has to be set before the service is
// made, or given later through setCurrentVersion().
AutoUpdaterService::AutoUpdaterService(const l10n::Lt& texts, QObject* parent)
    : QObject(parent), m_current(QCoreApplication::applicationVersion()),
      m_offer([&texts](AppcastItem item, QString current) {
          // The lambda is no coroutine itself: defaultOffer keeps the item and version in its own
          // frame, so an open offer does not depend on this closure, which setOfferPresenter() may
          // replace meanwhile.
          return defaultOffer(texts, std::move(item), std::move(current));
      }),
      m_open([](const QUrl& url) { QDesktopServices::openUrl(url); }) {}

QUrl AutoUpdaterService::defaultFeedUrl() {
    core::DotEnv env;
    if (!env.loadDefault())
        return {};
    const QString host = env.value(QString::fromLatin1(kHostKey));
    if (host.isEmpty())
        return {};
    QUrl url(host);
    // This replaces any path in the configured value, while its scheme and port stay.
    url.setPath(QString::fromLatin1(kFeedPath));
    return url;
}

QCoro::Task<void> AutoUpdaterService::initialize() {
    QPointer<AutoUpdaterService> self(this);
    // A feed set beforehand through setFeedURL() takes precedence over the one from the
    // environment file.
    if (m_feed.isEmpty())
        m_feed = defaultFeedUrl();
    // User info and query are left out because they can carry credentials that do not belong in a
    // log.
    core::logger.info(QStringLiteral("Initializing auto-updater with feed: ") +
                      m_feed.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    const core::Status checked = co_await checkForUpdates();
    if (!self)
        co_return;
    if (!checked)
        core::logger.warning(
            QStringLiteral("Auto-updater initialization failed (expected on first release): ") +
            checked.error().toString());
}

QCoro::Task<core::Status> AutoUpdaterService::checkForUpdates() {
    QPointer<AutoUpdaterService> self(this);
    core::logger.info(kArea + QStringLiteral(" Checking for updates"));
    core::Status result;
    if (!m_feed.isValid() || m_feed.isEmpty()) {
        result = core::Status::failure(core::errc::kFailedPrecondition,
                                       QStringLiteral("no update feed is set"));
    } else {
        // The manager is declared before the reply so that the reply is destroyed first. In the
        // other order the manager would delete its child reply and the unique_ptr would delete it
        // again.
        QNetworkAccessManager network;
        QNetworkRequest request(m_feed);
        // A server that stops sending makes the request finish with an error after this time;
        // otherwise the wait below could hang.
        request.setTransferTimeout(kTimeoutMs);
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        co_await qCoro(reply.get(), &QNetworkReply::finished);
        // The service was deleted during the wait, so no member may be read; the default status is
        // returned.
        if (!self)
            co_return core::Status{};
        if (reply->error() != QNetworkReply::NoError) {
            result = core::Status::failure(core::errc::kUnavailable, reply->errorString());
        } else {
            const core::Result<QList<AppcastItem>> items = parseAppcast(reply->readAll());
            if (!items) {
                result = items.error();
            } else if (const std::optional<AppcastItem> update = newestUpdate(*items, m_current)) {
                core::logger.info(kArea + QStringLiteral(" Version ") + update->version +
                                  QStringLiteral(" is available"));
                const bool download = co_await m_offer(*update, m_current);
                if (!self)
                    co_return core::Status{};
                // Declining, or accepting a link that is refused, leaves the status a success: the
                // check itself worked.
                if (download && isOpenableDownload(update->downloadUrl))
                    m_open(update->downloadUrl);
                else if (download)
                    core::logger.warning(kArea + QStringLiteral(" Refused a download link that is "
                                                                "not a web address"));
            } else {
                core::logger.info(kArea + QStringLiteral(" Up to date"));
            }
        }
    }
    if (!result)
        core::logger.warning(
            QStringLiteral("Update check failed (this is normal on first release or when "
                           "offline): ") +
            result.error().toString());
    co_return result;
}

core::Result<QList<AppcastItem>> AutoUpdaterService::parseAppcast(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    QList<AppcastItem> items;
    bool sawRss = false;
    std::optional<AppcastItem> item;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringView name = reader.name();
            if (name == QLatin1String("rss")) {
                sawRss = true;
            } else if (name == QLatin1String("item")) {
                item = AppcastItem{};
            } else if (item && name == QLatin1String("enclosure")) {
                item->downloadUrl =
                    QUrl(reader.attributes().value(QLatin1String("url")).toString());
                // name() leaves out the namespace prefix, so a prefixed version attribute counts
                // as well. The attribute only fills an empty version, whereas a version element
                // overwrites it.
                for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                    if (attribute.name() == QLatin1String("version") && item->version.isEmpty())
                        item->version = attribute.value().toString().trimmed();
                }
            } else if (item && name == QLatin1String("version")) {
                // readElementText() moves on to the element's end tag, and a nested element makes
                // it raise a reader error, which fails the whole feed.
                item->version = reader.readElementText().trimmed();
            } else if (item && name == QLatin1String("title")) {
                item->title = reader.readElementText().trimmed();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && item) {
            // An item without a version or a valid link cannot be offered. A missing enclosure
            // leaves the default QUrl, which is invalid, so that item is dropped too.
            if (!item->version.isEmpty() && item->downloadUrl.isValid())
                items.append(*item);
            item.reset();
        }
    }
    // Tested after the loop, so a feed cut off midway fails as a whole and the items read before
    // the break are discarded.
    if (reader.hasError() || !sawRss)
        return core::Error::make(
            core::errc::kDataLoss,
            QStringLiteral("the update feed is not an RSS feed: ") +
                (reader.hasError() ? reader.errorString() : QStringLiteral("no rss element")));
    return items;
}

int AutoUpdaterService::compareVersions(const QString& a, const QString& b) {
    const auto [left, leftPre] = versionParts(a);
    const auto [right, rightPre] = versionParts(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // Missing parts read as 0, so "1.2" equals "1.2.0". For "1.10" and "1.9" the second parts,
        // 10 and 9, decide, and the result is 1.
        const int l = i < left.size() ? left[i] : 0;
        const int r = i < right.size() ? right[i] : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    // Reached only with equal numbers. Two pre-releases of the same numbers tie: "1.2.0-alpha" and
    // "1.2.0-beta" give 0.
    if (leftPre != rightPre)
        return leftPre ? -1 : 1;
    return 0;
}

std::optional<AppcastItem> AutoUpdaterService::newestUpdate(const QList<AppcastItem>& items,
                                                            const QString& current) {
    std::optional<AppcastItem> newest;
    // Both comparisons are strict, so of two items with the same version the earlier in the feed
    // is kept.
    for (const AppcastItem& item : items) {
        if (compareVersions(item.version, current) > 0 &&
            (!newest || compareVersions(item.version, newest->version) > 0))
            newest = item;
    }
    return newest;
}

bool AutoUpdaterService::isOpenableDownload(const QUrl& url) {
    if (!url.isValid())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return !url.host().isEmpty();
    if (url.scheme() != QLatin1String("http"))
        return false;
    // A host name other than localhost parses to a null address, which is not loopback, so plain
    // http passes only for localhost or a numeric loopback address.
    return url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
}

} // namespace mavunt::app
