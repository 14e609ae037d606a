#pragma once

#include "recording/stt_connection_state.h"
#include "ui/widgets/tap_area.h"

#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace mavunt::ui {

class ToggleSwitch;

// Text cut to a number of lines, the last one ending in an ellipsis when it does not fit.
class ElidedText : public QWidget {
    Q_OBJECT
public:
    ElidedText(int maxLines, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setColor(QColor color);
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    int m_maxLines;
    QColor m_color;
};

// The speech-to-text state, a reconnect button and the recording time, beside the input
// languages of the host's card.
class ConnectionAccessory : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionAccessory(std::function<void()> onReconnect, QWidget* parent = nullptr);
    void setState(recording::STTConnectionState state);
    void setSeconds(int seconds);
    recording::STTConnectionState state() const { return m_state; }
    QString timeText() const;
    TapArea* reconnect() const { return m_reconnect; }

private:
    class StateIcon;
    recording::STTConnectionState m_state = recording::STTConnectionState::disconnected;
    StateIcon* m_icon;
    TapArea* m_reconnect;
    QLabel* m_time;
};

// The host's card: input languages (with the accessory), the translation switch and the
// translation target.
class LanguageCard : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(bool)> onTranslationToggled;
        std::function<void()> onInputLanguagesTap;
        std::function<void()> onTargetLanguageTap;
    };
    LanguageCard(Actions actions, QWidget* accessory, QWidget* parent = nullptr);
    void setValues(const QString& inputLabel, bool translationEnabled, const QString& targetLabel);
    QString inputLabel() const { return m_input->text(); }
    QString targetLabel() const { return m_target->text(); }
    ToggleSwitch* translationSwitch() const { return m_switch; }
    TapArea* inputTap() const { return m_inputTap; }
    TapArea* targetTap() const { return m_targetTap; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* m_input;
    QLabel* m_target;
    ToggleSwitch* m_switch;
    TapArea* m_inputTap;
    TapArea* m_targetTap;
};

// The live summary's preview over the panel: "Summary", "View Details" while there are texts,
// and up to three lines of the preview.
class SummaryFloatingCard : public QWidget {
    Q_OBJECT
public:
    SummaryFloatingCard(std::function<void()> onViewDetails, QWidget* parent = nullptr);
    void setTexts(const QStringList& texts);
    QString previewText() const { return m_preview->text(); }
    bool showsViewDetails() const;
    TapArea* viewDetails() const { return m_viewDetails; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ElidedText* m_preview;
    TapArea* m_viewDetails;
};

// Two pages, the language card and the summary card, with their dots; a drag sideways or a
// click on a dot changes the page.
class CardCarousel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 140;
    CardCarousel(QWidget* first, QWidget* second, QWidget* parent = nullptr);
    int currentPage() const { return m_page; }
    void setPage(int page);

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void place();
    QWidget* m_pages[2];
    int m_page = 0;
    int m_pressX = -1;
};

// "Reconnect", under the card while the speech-to-text stream is down during a recording.
class ReconnectChip : public TapArea {
    Q_OBJECT
public:
    explicit ReconnectChip(std::function<void()> onTap, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Pause or resume, and stop: two round buttons; drawn faded and inert when not active.
class FloatingTransport : public QWidget {
    Q_OBJECT
public:
    static constexpr int kButton = 56;
    static constexpr int kGap = 16;
    FloatingTransport(std::function<void()> onPauseResume, std::function<void()> onStop,
                      QWidget* parent = nullptr);
    void setValues(bool isRecording, bool isActive);
    bool isRecording() const { return m_recording; }
    bool isActive() const { return m_active; }
    void tapPauseResume();
    void tapStop();
    QSize sizeHint() const override { return {2 * kButton + kGap, kButton}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onPauseResume;
    std::function<void()> m_onStop;
    bool m_recording = false;
    bool m_active = false;
};

// "Auto-scroll paused": white on purple, over the list's bottom right while the user reads
// back; a click scrolls to the end.
class AutoScrollPill : public TapArea {
    Q_OBJECT
public:
    explicit AutoScrollPill(std::function<void()> onTap, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace mavunt::ui
