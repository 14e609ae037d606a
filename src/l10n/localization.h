#pragma once

#include "core/result.h"
#include "l10n/intl.h"
#include "l10n/lt.h"

#include <QCoroTask>
#include <QLocale>
#include <QObject>
#include <QString>

#include <memory>

class QTranslator;

namespace mavunt::l10n {

class OtaTranslations;

// The app's language, its message formatting state (`Intl`: the default locale and the installed
// lookup) and the one signal that every screen follows to read its texts again: a switch between
// English and Korean, or newly downloaded texts. The composition root owns the program's one and
// hands it to the screens in their contexts; a test makes its own.
class Localization : public QObject {
    Q_OBJECT
public:
    explicit Localization(QObject* parent = nullptr);
    ~Localization() override;

    // The formatting state: the over-the-air layer installs itself in it.
    Intl& intl() { return m_intl; }
    const Intl& intl() const { return m_intl; }

    // The over-the-air layer the downloaded texts come from (none: built-in texts only).
    void useOverTheAir(std::shared_ptr<OtaTranslations> ota);

    // "en" or "ko"; empty until the first setAppLocale().
    const QString& language() const { return m_language; }
    // The accessor of the current language.
    const Lt& lt() const { return m_lt; }

    // Resolves the app locale to English or Korean. Loads the accessor and Qt's own translations
    // and announces textsChanged only when the resolved language changes, so a switch between
    // English (US) and English (GB) loads nothing. Returns whether it changed.
    bool setAppLocale(const QLocale& locale);
    // The same for the system's preferred locales; English when there are none.
    bool setAppLocale(const QStringList& preferredLocales);

    // Runs the over-the-air update of the layer in use; when it succeeds the screens are told to
    // read their texts again. A failure (or no layer) is logged and returned.
    QCoro::Task<core::Status> refreshOverTheAir();

    // Tells the screens to read their texts again.
    void notifyTextsChanged();

signals:
    void textsChanged();

private:
    bool applyLanguage(const QString& language);
    void installQtTranslations(const QString& language);

    Intl m_intl;
    Lt m_lt{m_intl};
    QString m_language;
    QTranslator* m_qtTranslator = nullptr;
    std::shared_ptr<OtaTranslations> m_ota;
};

// The texts of localization; the built-in English texts when there is none (a test's context that
// names no localization). Screens read their texts through their context's localization, widgets
// through the `Lt` their screen hands them.
const Lt& textsOf(const Localization* localization);

} // namespace mavunt::l10n
