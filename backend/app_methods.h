#pragma once

#include <QString>
#include <QStringList>

namespace mavunt::backend {

// The program's own backend services as the wire names them: the main API service, the
// speech-to-text service, the AI server and the CRM-integration service.
struct AppMethod {
    const char* path;
    bool streaming;
};

// All 51 methods, by full path ("/ApiService/GetAppConfig", "/STTService/StreamTranscribe", ...).
const QList<AppMethod>& appMethods();

} // namespace mavunt::backend
