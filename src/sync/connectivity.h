#pragma once

#include <QNetworkInformation>

namespace mavunt::sync {

// Whether what the platform reports is a usable connection: anything but "disconnected" and a
// link over Bluetooth alone. A platform that cannot tell (no backend, unknown) counts as online,
// so nothing waits on a guess.
bool isUsableConnection(QNetworkInformation::Reachability reachability,
                        QNetworkInformation::TransportMedium medium);

} // namespace mavunt::sync
