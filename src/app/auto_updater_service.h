#pragma once

#include "core/result.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::app {

// One release of an appcast feed.
struct AppcastItem {
    QString version;
    QUrl downloadUrl;
    QString title;
};

// The desktop's update check: reads the appcast feed and, when it lists a version newer than the
// running one, offers the download in the browser.
class AutoUpdaterService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFeedPath = "/mavunt/downloads/windows/appcast.xml";
    // The feed's host in "release.env", as "scheme://host[:port]".
    static constexpr const char* kHostKey = "UPDATE_FEED_HOST";
    static constexpr int kTimeoutMs = 10000;

    // Shows the offer; true when the user chose the download.
    using OfferPresenter = std::function<QCoro::Task<bool>(AppcastItem item, QString current)>;
    // Opens a download link in the browser.
    using UrlOpener = std::function<void(const QUrl&)>;

    // The default offer reads its texts from `texts`, which outlives the service.
    explicit AutoUpdaterService(const l10n::Lt& texts, QObject* parent = nullptr);

    // The feed on the host from "release.env" (read here, since the check runs before the
    // start-up loads it); empty when the asset names none.
    static QUrl defaultFeedUrl();

    // Sets the feed and checks once; failures are warnings and never reach the caller.
    QCoro::Task<void> initialize();
    void setFeedURL(QUrl url) { m_feed = std::move(url); }
    const QUrl& feedUrl() const { return m_feed; }
    // Reads the feed and offers a newer version; fails when the feed cannot be read.
    QCoro::Task<core::Status> checkForUpdates();

    void setCurrentVersion(QString version) { m_current = std::move(version); }
    void setOfferPresenter(OfferPresenter presenter) { m_offer = std::move(presenter); }
    void setUrlOpener(UrlOpener opener) { m_open = std::move(opener); }

    // The feed's items, in feed order. Fails on text that is not an RSS feed.
    static core::Result<QList<AppcastItem>> parseAppcast(const QByteArray& xml);
    // Negative, 0 or positive as a is older than, the same as or newer than b; numeric parts
    // ("1.10" > "1.9"), missing parts count as 0, a pre-release ("1.2.0-beta") is older than its
    // release.
    static int compareVersions(const QString& a, const QString& b);
    // The newest item that is newer than current, if any.
    static std::optional<AppcastItem> newestUpdate(const QList<AppcastItem>& items,
                                                   const QString& current);
    // Only web links are opened: https anywhere, http on loopback only.
    static bool isOpenableDownload(const QUrl& url);

private:
    QUrl m_feed;
    QString m_current;
    OfferPresenter m_offer;
    UrlOpener m_open;
};

} // namespace mavunt::app
