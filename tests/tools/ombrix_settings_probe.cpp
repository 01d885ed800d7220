// Loads the engine settings from the driver's odbcinst.ini section, as a new environment
// does, and prints the ones the tests look at. One process per configuration: the driver
// manager's library keeps what it has read of a configuration file for the process.
#include <cstdio>

#include "driver/odbc_settings.h"
#include "engine/core/ombrix_engine.h"

int main() {
    ombrix::LoadEngineSettings();
    ombrix::TOMBRIXEngine& E = ombrix::OMBRIXEngine();
    std::printf("TableDataExtension=%s\n", E.TableDataExtension().c_str());
    std::printf("TableIndexExtension=%s\n", E.TableIndexExtension().c_str());
    std::printf("TableBlobExtension=%s\n", E.TableBlobExtension().c_str());
    std::printf("MaxTableIndexBufferSize=%u\n", E.MaxTableIndexBufferSize());
    std::printf("MaxTableDataBufferSize=%u\n", E.MaxTableDataBufferSize());
    std::printf("TableFilterIndexThreshhold=%u\n", unsigned{E.TableFilterIndexThreshhold()});
    std::printf("TableReadLockTimeout=%u\n", unsigned{E.TableReadLockTimeout()});
    std::printf("FilterRecordCounts=%d\n", E.FilterRecordCounts() ? 1 : 0);
    std::printf("LockFileName=%s\n", E.LockFileName().c_str());
    return 0;
}
