#pragma once

#include "core/doc_value.h"
#include "core/instant.h"
#include "core/result.h"

#include <optional>

namespace mavunt::cloud {

enum class WriteMode {
    Set,    // replaces the whole document
    Merge,  // merges maps deeply, creating the document when missing
    Update, // sets dotted field paths of an existing document
    Delete,
};

// The fields a document has after the write, or none when the write deletes it. Server-timestamp
// placeholders become commitTime. An update of a missing document fails with "not-found".
core::Result<std::optional<core::DocMap>> applyWrite(WriteMode mode,
                                                     const std::optional<core::DocMap>& current,
                                                     const core::DocMap& fields,
                                                     const core::Instant& commitTime);

// Every server-timestamp placeholder inside the value replaced by the instant.
core::DocValue resolveServerTimestamps(const core::DocValue& value,
                                       const core::Instant& commitTime);

// Refuses empty keys and, for updates, field paths with an empty part ("a..b").
core::Status validateWriteFields(WriteMode mode, const core::DocMap& fields);

} // namespace mavunt::cloud
