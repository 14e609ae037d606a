#include "sync/connectivity.h"

namespace mavunt::sync {

bool isUsableConnection(QNetworkInformation::Reachability reachability,
                        QNetworkInformation::TransportMedium medium) {
    if (reachability == QNetworkInformation::Reachability::Disconnected)
        return false;
    // A phone tethered over Bluetooth is too slow and flaky to count as a connection.
    return medium != QNetworkInformation::TransportMedium::Bluetooth;
}

} // namespace mavunt::sync
