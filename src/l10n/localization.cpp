/*
 * Switches the app's language and tells listeners when texts must be read again. Both setAppLocale
 * overloads resolve to a language code and meet in applyLanguage, which updates the formatting
 * state and Qt's translator before it emits the signal. A successful over-the-air update emits the
 * same signal without changing the language.
 */
#include "l10n/localization.h"

#include "core/logger.h"
#include "l10n/locale_resolution.h"
#include "l10n/ota_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace mavunt::l10n {

using core::logger;

Localization::Localization(QObject* parent) : QObject(parent) {}

Localization::~Localization() = default;

const Lt& textsOf(const Localization* localization) {
    // This state has no lookup installed, so its accessor answers with the default texts. It is
    // declared first because the accessor is built on it.
    static const Intl kBuiltIn;
    static const Lt kEnglish(kBuiltIn);
    return localization ? localization->lt() : kEnglish;
}

void Localization::useOverTheAir(std::shared_ptr<OtaTranslations> ota) {
    m_ota = std::move(ota);
}

bool Localization::setAppLocale(const QLocale& locale) {
    return applyLanguage(resolveLanguage(locale));
}

bool Localization::setAppLocale(const QStringList& preferredLocales) {
    return applyLanguage(resolveLanguage(preferredLocales));
}

bool Localization::applyLanguage(const QString& language) {
    // The language starts empty, so the first call gets past this check even for English.
    if (language == m_language)
        return false;
    m_language = language;
    // Loading changes m_intl, on which m_lt is built, so the returned accessor is not needed.
    Lt::load(m_intl, language);
    installQtTranslations(language);
    logger.info(QStringLiteral("[L10N] Language: ") + language);
    emit textsChanged();
    return true;
}

void Localization::installQtTranslations(const QString& language) {
    if (!QCoreApplication::instance())
        return;
    if (m_qtTranslator) {
        // The old translator goes first, so switching from Korean to English leaves no Korean Qt
        // texts behind.
        QCoreApplication::removeTranslator(m_qtTranslator);
        delete m_qtTranslator;
        m_qtTranslator = nullptr;
    }
    // Qt's source texts are already English and need no translator.
    if (language == QLatin1String("en"))
        return;
    auto translator = new QTranslator(this);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                          folder)) {
        logger.debug(QStringLiteral("[L10N] No Qt translations for ") + language);
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    m_qtTranslator = translator;
}

QCoro::Task<core::Status> Localization::refreshOverTheAir() {
    // The local pointer keeps the layer alive during the wait, even if useOverTheAir replaces it
    // meanwhile.
    const std::shared_ptr<OtaTranslations> ota = m_ota;
    if (!ota)
        co_return core::Status::failure(core::errc::kOtaNotInitialised);
    QPointer<Localization> self(this);
    const core::Status status = co_await ota->update();
    // This object may be destroyed during the wait; from then on only local values may be used.
    if (!self)
        co_return status;
    if (!status) {
        logger.error(QStringLiteral("[OTA] Update failed"), status.error().toString());
        co_return status;
    }
    emit textsChanged();
    co_return status;
}

void Localization::notifyTextsChanged() {
    emit textsChanged();
}

} // namespace mavunt::l10n
