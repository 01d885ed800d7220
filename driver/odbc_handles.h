// Handle values as the application sees them.
//
// A handle is a 32-bit integer carried in the pointer-sized ODBC handle: the environment
// is always 1; a connection is its number in the environment's table; a statement or a
// descriptor is its connection's number in the high 16 bits and its own number in its
// connection's table in the low 16 bits. Only the low 32 bits of a handle are read, and
// the integer is stored sign-extended.
#pragma once

#include <sql.h>

#include <cstdint>

namespace ombrix {

inline constexpr uint32_t ODBC_ENVIRONMENT_HANDLE = 1;
inline constexpr uint32_t ODBC_MAX_CONNECTIONS = 1024;
inline constexpr uint32_t ODBC_MAX_STATEMENTS = 2048;
inline constexpr uint32_t ODBC_MAX_DESCRIPTORS = 4096;

inline uint32_t HandleValue(SQLHANDLE Handle) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Handle));
}

inline SQLHANDLE MakeHandle(uint32_t Value) {
    return reinterpret_cast<SQLHANDLE>(static_cast<intptr_t>(static_cast<int32_t>(Value)));
}

inline uint32_t ComposeHandle(uint32_t ConnectionNumber, uint32_t ObjectNumber) {
    return (ConnectionNumber << 16) | (ObjectNumber & 0xFFFF);
}

inline uint32_t ConnectionPart(uint32_t Handle) { return Handle >> 16; }
inline uint32_t ObjectPart(uint32_t Handle) { return Handle & 0xFFFF; }

}  // namespace ombrix
