#include "driver/odbc_settings.h"

#include <odbcinst.h>

#include <array>
#include <string>

#include "engine/core/ombrix_engine.h"

namespace ombrix {

namespace {

// In the order they are applied.
constexpr std::array<const char*, 27> SettingNames = {
    "FilterRecordCounts",        "TableFilterIndexThreshhold", "EngineSignature",
    "CreateTempTablesInDatabase", "MaxTableDataBufferSize",     "MaxTableDataBufferCount",
    "MaxTableIndexBufferSize",   "MaxTableIndexBufferCount",   "MaxTableBlobBufferSize",
    "MaxTableBlobBufferCount",   "TableDataExtension",         "TableIndexExtension",
    "TableBlobExtension",        "TableDataBackupExtension",   "TableIndexBackupExtension",
    "TableBlobBackupExtension",  "TableDataUpgradeExtension",  "TableIndexUpgradeExtension",
    "TableBlobUpgradeExtension", "TableDataTempExtension",     "TableIndexTempExtension",
    "TableBlobTempExtension",    "LockFileName",               "TableReadLockTimeout",
    "TableWriteLockTimeout",     "TableTransLockTimeout",      "TableMaxReadLockCount"};

// A value no configuration file holds: tells an absent entry from an empty one.
constexpr const char* Absent = "\x01<absent>\x01";

}  // namespace

void LoadEngineSettings() {
    TOMBRIXEngine& Settings = OMBRIXEngine();
    for (const char* Name : SettingNames) {
        std::array<char, 1024> Value{};
        SQLGetPrivateProfileString(ODBC_DRIVER_NAME, Name, Absent, Value.data(), static_cast<int>(Value.size()),
                                   "ODBCINST.INI");
        std::string Text(Value.data());
        if (Text == Absent) continue;
        try {
            Settings.AssignSetting(Name, Text);
        } catch (...) {
            // A setting the engine refuses keeps its current value, as an unreadable one does.
        }
    }
}

}  // namespace ombrix
