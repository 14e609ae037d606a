/*
 * Tells the user why the app is closed to them and offers the button that fits the reason.
 * Everything visible is made by rebuild, which reads the status, the app configuration and the
 * texts afresh each time one of them changes, so no label is ever updated in place. Until the pass
 * started by checkBanned has ended, m_loading holds the page at a spinner. Work that has to wait
 * runs in m_tasks and comes back by setting a field and calling rebuild, or by handing over to the
 * navigation.
 */
#include "ui/startup/system_status_screen.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "core/task_scope.h"
#include "l10n/localization.h"
#include "state/account_service.h"
#include "state/navigation_service.h"
#include "ui/theme/theme.h"
#include "ui/widgets/bottom_button.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/loading_widget.h"

#include <QLabel>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr QLatin1StringView kArea{"[SystemStatus]"};

QLabel* text(const QString& value, Typo typo, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // The role sets the type style and brings a theme colour with it; the fixed colour that
    // follows is the one wanted, because the page stays white in every theme.
    setTextRole(label, typo, Token::textPrimary);
    setFixedTextColor(label, color);
    return label;
}

} // namespace

SystemStatusScreen::SystemStatusScreen(StartupContext context, QWidget* parent)
    : QWidget(parent), m_context(context),
      m_statusMessage(l10n::textsOf(context.localization).system_errorOccured()),
      m_layout(new QVBoxLayout(this)), m_tasks(new core::TaskScope(this)) {
    setObjectName(QStringLiteral("systemStatusScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#systemStatusScreen { background: white; }"));
    m_layout->setContentsMargins(20, 40, 20, 20);
    // Three sources lead to rebuild: the status picks the page, the configuration carries the end
    // of the maintenance, and the language supplies the texts.
    m_context.navigation.systemStatus.subscribe(this,
                                                [this](const state::ESystemStatus&) { rebuild(); });
    m_context.navigation.appConfig.subscribe(this, [this](const auto&) { rebuild(); });
    if (m_context.localization)
        connect(m_context.localization, &l10n::Localization::textsChanged, this,
                &SystemStatusScreen::rebuild);
    // The spinner is drawn first, as m_loading is still true. checkBanned comes after it because
    // it may finish at once and then draws the real page itself.
    rebuild();
    checkBanned();
}

SystemStatusScreen::~SystemStatusScreen() = default;

// Minutes are dropped and nothing is padded with zeros. QDate counts the days of the week from 1
// for Monday, hence the minus one: 31 December 2025 at 23:59 is day 3, takes index 2 and gives
// "2025. 12. 31(WED) 23H".
QString SystemStatusScreen::formatTime(const core::Instant& time) {
    static const char* const kWeekdays[] = {"MON", "TUS", "WED", "THU", "FRI", "SAT", "SUN"};
    const QDateTime dt = time.toDateTime();
    const QDate date = dt.date();
    return QStringLiteral("%1. %2. %3(%4) %5H")
        .arg(date.year())
        .arg(date.month())
        .arg(date.day())
        .arg(QLatin1String(kWeekdays[date.dayOfWeek() - 1]))
        .arg(dt.time().hour());
}

// Empty as long as no end of the ban is known.
QString SystemStatusScreen::formattedEndsAt() const {
    return m_banEndsAt ? formatTime(*m_banEndsAt) : QString();
}

void SystemStatusScreen::checkBanned() {
    QPointer<SystemStatusScreen> self(this);
    // The coroutine gets self and the context as parameters, which are copied into its frame.
    // Captures would belong to the temporary lambda, which is gone by the time the answer arrives.
    m_tasks->start(
        [](QPointer<SystemStatusScreen> self, StartupContext context) -> QCoro::Task<void> {
            // Only a ban needs a request. A QCoro task runs at once up to its first wait, so for
            // another status this pass ends inside the constructor: an owner then learns of it
            // through isLoading, as it could not yet be connected to loaded.
            if (context.navigation.systemStatus.get() == state::ESystemStatus::ban) {
                const core::Result<state::BanCheck> answer =
                    co_await core::guarded(self.data(), context.account.checkBan());
                core::logger.debug(kArea + QStringLiteral(" isBanned answered: ") +
                                   (answer && answer->banned ? QStringLiteral("banned")
                                                             : QStringLiteral("not banned")));
                // The banned flag is only logged; whether the ban page shows depends on
                // systemStatus. Without an end in the answer, the date line of the box stays
                // empty.
                if (answer && answer->endsAt)
                    self->m_banEndsAt = answer->endsAt;
            }
            // The flag has to fall before rebuild, which would otherwise draw the spinner again.
            // The signal comes last, so its listeners find the finished page.
            self->m_loading = false;
            self->rebuild();
            emit self->loaded();
        }(self, m_context));
}

void SystemStatusScreen::onMaintenanceCheck() {
    // A second tap while a check is under way sends no second request.
    if (m_checking)
        return;
    m_checking = true;
    m_tasks->start([](QPointer<SystemStatusScreen> self,
                      state::NavigationService& navigation) -> QCoro::Task<void> {
        const core::Result<bool> ended =
            co_await core::guarded(self.data(), navigation.checkMaintenanceEnded());
        // Cleared before the answer is looked at, so each way out below leaves the button usable
        // again. A failed request shows no message and the page stays as it is.
        self->m_checking = false;
        if (!ended)
            co_return;
        if (*ended) {
            navigation.leaveMaintenance();
            co_return;
        }
        // The texts are fetched after the wait, so the dialog uses the language set by then.
        const l10n::Lt& lt = l10n::textsOf(self->m_context.localization);
        co_await customAlertDialog(lt.common_confirm(), self, lt.system_maintananceWait(),
                                   lt.system_maintananceNotFinish());
    }(QPointer<SystemStatusScreen>(this), m_context.navigation));
}

void SystemStatusScreen::rebuild() {
    // The rebuild may follow from a tap on a button of the old content, so that content leaves the
    // layout at once but is deleted from the event loop.
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    m_layout->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);

    if (m_loading) {
        column->addStretch(1);
        auto* spinner = new LoadingWidget(36, m_content);
        spinner->setColor(fixed::kStartupProgress);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addStretch(1);
        return;
    }

    const state::ESystemStatus status = m_context.navigation.systemStatus.get();
    QString title;
    QString body;
    // The box is made before the switch because the helpers fill it. They also create their button
    // as a child of m_content, so m_content must already be the new widget.
    auto* box = new QWidget(m_content);
    box->setObjectName(QStringLiteral("statusBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#statusBox { background: %1; border-radius: 8px; }")
                           .arg(fixed::kStartupBox.name()));
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(16, 16, 16, 16);
    boxColumn->setSpacing(0);
    BottomButton* button = nullptr;

    switch (status) {
    case state::ESystemStatus::serverMaintenance: {
        title = lt.system_maintanance();
        body = lt.system_serverMaintenanceBody();
        button = maintenanceBox(box, boxColumn, lt);
        break;
    }
    case state::ESystemStatus::update: {
        title = lt.system_update();
        body = lt.system_versionUpdateBody();
        button = updateBox(box, boxColumn, lt);
        break;
    }
    case state::ESystemStatus::ban: {
        title = lt.system_accessRestricted();
        // The catalogue's text ends with the support address.
        body = lt.system_banBody();
        button = banBox(box, boxColumn, lt);
        break;
    }
    // A status without a page here gets an empty title and body, no box and no button.
    default:
        box->hide();
        break;
    }

    column->addWidget(text(title, Typo::headline3, fixed::kInk, m_content));
    column->addSpacing(12);
    auto* bodyLabel = text(body, Typo::body2, fixed::kStartupMuted, m_content);
    // Selectable, so that the support address in the ban text can be copied.
    bodyLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(bodyLabel);
    column->addSpacing(20);
    column->addWidget(box);
    column->addStretch(1);
    if (button)
        column->addWidget(button, 0, Qt::AlignHCenter);
}

// The box and button of each state: what the user waits for, and what the button does.
BottomButton* SystemStatusScreen::maintenanceBox(QWidget* box, QVBoxLayout* boxColumn,
                                                 const l10n::Lt& lt) {
    boxColumn->addWidget(
        text(lt.system_maintananceComplete(), Typo::label1, fixed::kStartupAccent, box));
    // Before the configuration is there, the time line is left out; its subscription rebuilds the
    // page when it arrives.
    if (const auto& config = m_context.navigation.appConfig.get()) {
        boxColumn->addSpacing(4);
        boxColumn->addWidget(
            text(formatTime(config->maintenanceEndsAt), Typo::body2, fixed::kStartupMuted, box));
    }
    auto* button = new BottomButton(QStringLiteral("확인"), QStringLiteral("L"), m_content);
    button->setFill(QColor(Qt::white));
    button->setTextColor(QColor(Qt::black));
    button->setOnTap([this] { onMaintenanceCheck(); });
    return button;
}

BottomButton* SystemStatusScreen::updateBox(QWidget* box, QVBoxLayout* boxColumn,
                                            const l10n::Lt& lt) {
    auto* line = text(lt.system_minVersion(), Typo::body2, fixed::kStartupMuted, box);
    line->setContentsMargins(4, 0, 0, 0);
    boxColumn->addWidget(line);
    auto* button = new BottomButton(lt.system_update(), QStringLiteral("L"), m_content);
    button->setOnTap([] {});
    return button;
}

BottomButton* SystemStatusScreen::banBox(QWidget* box, QVBoxLayout* boxColumn, const l10n::Lt& lt) {
    // The box is three pairs of a heading and its value: 4 pixels join a pair, 12 separate it from
    // the next, and the last line has no gap.
    const auto add = [&](const QString& value, const QColor& color, int gapAfter, bool centred) {
        QLabel* label = text(value, Typo::label2, color, box);
        if (centred)
            label->setAlignment(Qt::AlignHCenter);
        boxColumn->addWidget(label);
        if (gapAfter > 0)
            boxColumn->addSpacing(gapAfter);
    };
    add(lt.system_restrictTitle(), fixed::kStartupAccent, 4, false);
    add(lt.system_restrictMavunt(), fixed::kStartupMuted, 12, false);
    add(lt.system_restrictReason(), fixed::kStartupAccent, 4, false);
    add(lt.system_restrictViolate(), fixed::kStartupMuted, 12, true);
    add(lt.system_unblockDate(), fixed::kStartupAccent, 4, false);
    add(formattedEndsAt(), fixed::kStartupMuted, 0, true);
    auto* button = new BottomButton(lt.common_confirm(), QStringLiteral("L"), m_content);
    button->setFill(QColor(Qt::white));
    button->setTextColor(QColor(Qt::black));
    // The sign-out's route change closes this screen: it runs on in the account's scope.
    button->setOnTap([this] { m_context.account.startSignOut(); });
    return button;
}

} // namespace mavunt::ui
