#pragma once

#include "core/result.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

namespace mavunt::models {

// The language of the on-device translator for a transcript's language code: the code cut at its
// first "-" and lower-cased ("zh-TW" gives "zh"), when it is one of the 19 languages a translator
// may offer; else the empty text.
QString translatorLanguage(const QString& code);

// One open language pair of an on-device translator.
class TranslatorModel {
public:
    virtual ~TranslatorModel() = default;

    // The text in the target language; fails when the translator cannot do it.
    virtual QCoro::Task<core::Result<QString>> translate(QString text) = 0;
    // Releases what the pair holds; a model is not used after it.
    virtual void close() = 0;
};

// An on-device translator. Languages are translatorLanguage's codes.
class Translator {
public:
    virtual ~Translator() = default;

    // The pair source to target, or a failure with "no on-device model for <source>-<target>"
    // when the device has none for it.
    virtual QCoro::Task<core::Result<std::shared_ptr<TranslatorModel>>> open(QString source,
                                                                             QString target) = 0;

    // The texts a run is about to ask for one at a time. A translator whose start is costly
    // serves them from one pass; a later run's texts replace an earlier run's. The default does
    // nothing.
    virtual void prepareRun(const QString& source, const QString& target, const QStringList& texts);

    // The failure text of a pair without a model.
    static QString noModelMessage(const QString& source, const QString& target);
};

} // namespace mavunt::models
