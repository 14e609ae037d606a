#pragma once

#include "core/doc_value.h"

#include <google/protobuf/message.h>

namespace mavunt::backend::app {

// The document form of a wire record, as the program's models read cloud documents: every set
// field under its schema name, enums by value name, timestamps as document timestamps, nested
// records as maps, repeated fields as arrays and map fields as maps. Unset single fields are left
// out; lists are always there, empty or not, so that writing with merge can empty a list.
core::DocMap toDocument(const google::protobuf::Message& message);

// Reads the document form back into the record. Keys the record does not have, values of another
// type and enum names it does not list are skipped, so that documents written by other parties
// (the program renames meetings, tests write records) never break a read.
void fromDocument(const core::DocMap& map, google::protobuf::Message* message);

// Convenience for a fresh record.
template <class T> T fromDocument(const core::DocMap& map) {
    T message;
    fromDocument(map, &message);
    return message;
}

} // namespace mavunt::backend::app
