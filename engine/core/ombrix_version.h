// Version numbers of the engine and of its table format.
//
// Engine versions travel as fixed-point numbers with four decimals: 4.48 is 44800. Table
// files carry a single version byte; 6 is the current format, shown as "4.00".
#pragma once

#include <cstdint>

namespace ombrix {

inline constexpr const char* OMBRIX_ENGINE_VERSION_TEXT = "4.48 Build 6";
inline constexpr uint32_t OMBRIX_ENGINE_MAJOR_VERSION = 4;
inline constexpr uint32_t OMBRIX_ENGINE_MINOR_VERSION = 48;
inline constexpr uint32_t OMBRIX_ENGINE_BUILD = 6;
inline constexpr int64_t OMBRIX_ENGINE_VERSION = 44800;  // 4.48 as fixed point, four decimals

inline constexpr uint8_t OMBRIX_TABLE_VERSION_BYTE = 6;
inline constexpr const char* OMBRIX_TABLE_VERSION_TEXT = "4.00";

}  // namespace ombrix
