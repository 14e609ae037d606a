#pragma once

#include "l10n/ota_bundle.h"

#include <QCoroTask>
#include <QString>

namespace mavunt::l10n {

// What the translation service answered to a request for the newest bundle.
struct OtaFetchResult {
    enum class Kind {
        NewBundle,    // a bundle of another version than the one in use
        Unchanged,    // nothing newer than the bundle in use
        NoBundle,     // the project has no bundle for this app version
        TokenRefused, // the service does not accept the token
        Failed,       // anything else: network, server or format failure
    };

    Kind kind = Kind::Failed;
    OtaBundle bundle; // NewBundle only
    QString error;    // Failed only

    static OtaFetchResult newBundle(OtaBundle bundle) {
        return {Kind::NewBundle, std::move(bundle), {}};
    }
    static OtaFetchResult of(Kind kind) { return {kind, {}, {}}; }
    static OtaFetchResult failed(QString error) { return {Kind::Failed, {}, std::move(error)}; }
};

// Where over-the-air bundles come from; the service holds its own credentials.
class OtaBundleSource {
public:
    virtual ~OtaBundleSource() = default;

    // The newest bundle of the project for the app version, given the version in use.
    virtual QCoro::Task<OtaFetchResult> fetchBundle(QString projectId, QString appVersion,
                                                    int currentVersion) = 0;
};

} // namespace mavunt::l10n
