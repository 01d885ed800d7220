// Little-endian loads and stores and length-prefixed short strings for the table file formats.
//
// Every integer in a table file is little-endian, whatever the host. The storage formats
// read and write their records through these helpers over plain byte arrays; nothing casts
// a packed structure over a buffer. A short string[n] is a length byte followed by n bytes
// of characters, the unused ones zero.
//
// Thread safety: pure functions.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ombrix {

inline uint16_t LoadLE16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }

inline uint32_t LoadLE32(const uint8_t* P) {
    return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) | (static_cast<uint32_t>(P[2]) << 16) |
           (static_cast<uint32_t>(P[3]) << 24);
}

inline uint64_t LoadLE64(const uint8_t* P) {
    return static_cast<uint64_t>(LoadLE32(P)) | (static_cast<uint64_t>(LoadLE32(P + 4)) << 32);
}

inline int16_t LoadLEInt16(const uint8_t* P) { return static_cast<int16_t>(LoadLE16(P)); }
inline int32_t LoadLEInt32(const uint8_t* P) { return static_cast<int32_t>(LoadLE32(P)); }
inline int64_t LoadLEInt64(const uint8_t* P) { return static_cast<int64_t>(LoadLE64(P)); }
inline double LoadLEDouble(const uint8_t* P) { return std::bit_cast<double>(LoadLE64(P)); }

inline void StoreLE16(uint8_t* P, uint16_t Value) {
    P[0] = static_cast<uint8_t>(Value);
    P[1] = static_cast<uint8_t>(Value >> 8);
}

inline void StoreLE32(uint8_t* P, uint32_t Value) {
    P[0] = static_cast<uint8_t>(Value);
    P[1] = static_cast<uint8_t>(Value >> 8);
    P[2] = static_cast<uint8_t>(Value >> 16);
    P[3] = static_cast<uint8_t>(Value >> 24);
}

inline void StoreLE64(uint8_t* P, uint64_t Value) {
    StoreLE32(P, static_cast<uint32_t>(Value));
    StoreLE32(P + 4, static_cast<uint32_t>(Value >> 32));
}

inline void StoreLEInt16(uint8_t* P, int16_t Value) { StoreLE16(P, static_cast<uint16_t>(Value)); }
inline void StoreLEInt32(uint8_t* P, int32_t Value) { StoreLE32(P, static_cast<uint32_t>(Value)); }
inline void StoreLEInt64(uint8_t* P, int64_t Value) { StoreLE64(P, static_cast<uint64_t>(Value)); }
inline void StoreLEDouble(uint8_t* P, double Value) { StoreLE64(P, std::bit_cast<uint64_t>(Value)); }

// The characters of a string[MaxLength] at P. A length byte above MaxLength (a damaged
// record) is taken as MaxLength, so a read never leaves the string's own bytes.
inline std::string LoadShortString(const uint8_t* P, uint8_t MaxLength) {
    uint8_t Length = P[0] > MaxLength ? MaxLength : P[0];
    return std::string(reinterpret_cast<const char*>(P + 1), Length);
}

// Stores Value as a string[MaxLength] at P (1 + MaxLength bytes): cut to MaxLength
// characters, the unused bytes zeroed.
inline void StoreShortString(uint8_t* P, uint8_t MaxLength, std::string_view Value) {
    size_t Length = Value.size() > MaxLength ? MaxLength : Value.size();
    P[0] = static_cast<uint8_t>(Length);
    if (Length > 0) std::memcpy(P + 1, Value.data(), Length);
    std::memset(P + 1 + Length, 0, MaxLength - Length);
}

}  // namespace ombrix
