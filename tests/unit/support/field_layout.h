// Field definitions placed in a record the way a table places its stored fields: one after
// the other behind the 25-byte record header, in field order, each an indicator byte and
// its value. No GoogleTest here: the fuzz rounds include it too.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/ombrix_field_types.h"

namespace ombrix::testing {

// Gives every field its offset, in order from byte 25, and answers the length of a record
// of these fields (rounded up to a multiple of 8).
inline uint32_t PlaceFields(std::vector<TOMBRIXFieldDefinition>& Fields) {
    uint32_t Offset = 25;
    for (TOMBRIXFieldDefinition& Field : Fields) {
        Field.SetOffset(static_cast<uint16_t>(Offset));
        Offset += Field.DataSize() + 1u;
    }
    return (Offset + 7u) / 8u * 8u;
}

}  // namespace ombrix::testing
