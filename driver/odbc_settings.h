// The engine settings kept in the driver's own section of odbcinst.ini.
#pragma once

namespace ombrix {

// The driver's name in odbcinst.ini, and the section its engine settings live in.
inline constexpr const char* ODBC_DRIVER_NAME = "OMBRIX 4 ODBC Driver";

// Reads the engine settings of the driver's section and assigns each one that is present
// to the (inactive) engine; a value that cannot be read as its kind leaves the setting as
// it is.
void LoadEngineSettings();

}  // namespace ombrix
