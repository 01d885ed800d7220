#include "setup/config_dsn.h"

#include "driver/odbc_environment.h"

namespace ombrix {

bool RunConfigDSN(HWND ParentWindow, WORD Request, LPCSTR DriverName, LPCSTR Attributes) {
    // The engine settings are loaded and the engine active for as long as setup runs.
    if (AcquireEnvironment() == nullptr) {
        SQLPostInstallerError(ODBC_ERROR_GENERAL_ERR, "The driver environment cannot be created");
        return false;
    }
    // Creating, changing and removing data sources through the driver is not built yet:
    // say so instead of pretending to have done it.
    SQLPostInstallerError(ODBC_ERROR_REQUEST_FAILED, "Data source setup is not available in this version");
    ReleaseEnvironment();
    return false;
}

}  // namespace ombrix
