#include "l10n/own_texts.h"

#include "l10n/intl.h"
#include "l10n/lt.h"

namespace mavunt::l10n {

OwnTexts::OwnTexts(const Lt& lt)
    : m_korean(Intl::shortLocale(lt.localeName()) == QLatin1String("ko")) {}

QString OwnTexts::pick(const char* english, const char* korean) const {
    return QString::fromUtf8(m_korean ? korean : english);
}

QString OwnTexts::linkRecordingTitle() const {
    return pick("Start recording", "녹음 시작");
}

QString OwnTexts::linkRecordingInMeeting(const QString& meetingTitle) const {
    return pick("Start recording in \u201c%1\u201d?", "\u201c%1\u201d에서 녹음을 시작할까요?")
        .arg(meetingTitle);
}

QString OwnTexts::linkRecordingInNewMeeting() const {
    return pick("Start recording in a new meeting?", "새 미팅에서 녹음을 시작할까요?");
}

QString OwnTexts::linkRecordingStart() const {
    return pick("Start", "시작");
}

QString OwnTexts::updateAvailableTitle() const {
    return pick("Update available", "새 버전이 나왔어요");
}

QString OwnTexts::updateAvailableBody(const QString& version, const QString& current) const {
    return pick("Mavunt %1 is available; you have %2. Download it in your browser?",
                "Mavunt %1 버전이 나왔어요. 지금 버전은 %2예요. 브라우저에서 다운로드할까요?")
        .arg(version, current);
}

QString OwnTexts::updateDownload() const {
    return pick("Download", "다운로드");
}

QString OwnTexts::updateLater() const {
    return pick("Later", "나중에");
}

} // namespace mavunt::l10n
