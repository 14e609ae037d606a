#pragma once

#include "core/result.h"

#include <QString>

namespace mavunt::l10n {

// The result of loading a localizer asset. It keeps nothing: no screen reads those texts, but
// start-up requires the English asset to be present and well-formed.
struct DynamicLocalizer {};

// Reads "intl/intl_<languageCode>.arb" from the assets folder, or "intl/intl_en.arb" when the
// language has no asset, and checks that it holds a JSON object. Fails when neither asset can be
// read or the text is not a JSON object.
core::Result<DynamicLocalizer> loadLocalizer(const QString& languageCode);

} // namespace mavunt::l10n
