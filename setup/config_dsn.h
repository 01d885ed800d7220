// Data source setup: the work behind the ConfigDSN entry point.
#pragma once

#include <odbcinst.h>

namespace ombrix {

bool RunConfigDSN(HWND ParentWindow, WORD Request, LPCSTR DriverName, LPCSTR Attributes);

}  // namespace ombrix
