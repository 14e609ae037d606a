#pragma once

#include "cloud/values.pb.h"
#include "core/doc_value.h"

namespace mavunt::cloud {

// Conversion between document values and their wire form. A wire value without a kind reads as
// null; timestamps travel as UTC microseconds and read back as UTC instants.
Value toProto(const core::DocValue& value);
core::DocValue fromProto(const Value& value);

MapValue toProtoMap(const core::DocMap& map);
core::DocMap fromProtoMap(const MapValue& map);

} // namespace mavunt::cloud
