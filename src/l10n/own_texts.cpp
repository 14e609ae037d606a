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

QString OwnTexts::liveTranscription() const {
    return pick("Live transcription", "실시간 스크립트");
}

QString OwnTexts::liveTranscriptionOn() const {
    return pick("Live transcription on", "실시간 스크립트 켜짐");
}

QString OwnTexts::liveTranscriptionConnecting() const {
    return pick("Connecting to live transcription…", "실시간 스크립트 연결 중…");
}

QString OwnTexts::liveTranscriptionPausedRecording() const {
    return pick("Live transcription paused · recording continues",
                "실시간 스크립트 일시정지 · 녹음은 계속돼요");
}

QString OwnTexts::liveTranscriptionOff() const {
    return pick("Live transcription off", "실시간 스크립트 꺼짐");
}

QString OwnTexts::recordingPaused(const QString& elapsed) const {
    return pick("Paused • %1", "일시정지됨 • %1").arg(elapsed);
}

QString OwnTexts::meetingMessagesStalled() const {
    return pick("This meeting's messages stopped updating. Open the meeting again to catch up.",
                "이 미팅의 메시지가 더 이상 업데이트되지 않아요. 미팅을 다시 열어 주세요.");
}

} // namespace mavunt::l10n
