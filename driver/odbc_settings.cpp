#include "driver/odbc_settings.h"

#include <odbcinst.h>

#include <array>
#include <string>

#include "engine/core/ombrix_engine.h"
#include "engine/platform/platform_os.h"
#include "engine/support/ombrix_text.h"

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

// The lock file every database directory gets unless the settings name another.
constexpr const char* DefaultLockFileName = "ombrix.lck";
// The longest file name the platform's directories hold.
constexpr size_t MaxLockFileNameLength = 255;

// A lock file name must be a plain file name inside the database directory: a path would put
// the lock elsewhere (or nowhere), and a name the directory cannot hold would turn locking
// off for every database. Answers why a name is refused, or nothing.
const char* LockFileNameFault(const std::string& Name) {
    if (Trimmed(Name).empty()) return "is empty";
    if (Name.size() > MaxLockFileNameLength) return "is longer than a file name can be";
    if (Name == "." || Name == "..") return "names a directory";
    for (char C : Name) {
        if (C == '/' || C == '\\') return "is a path, not a file name";
        if (static_cast<unsigned char>(C) < 0x20) return "holds a control character";
    }
    return nullptr;
}

// The driver's log: warnings go to the standard error stream of the application, one line
// each (the driver keeps no log file of its own).
void LogWarning(const std::string& Text) {
    platform::PlatformWriteErrorLine(std::string(ODBC_DRIVER_NAME) + ": warning: " + Text);
}

}  // namespace

void LoadEngineSettings() {
    TOMBRIXEngine& Settings = OMBRIXEngine();
    for (const char* Name : SettingNames) {
        std::array<char, 1024> Value{};
        SQLGetPrivateProfileString(ODBC_DRIVER_NAME, Name, Absent, Value.data(), static_cast<int>(Value.size()),
                                   "ODBCINST.INI");
        std::string Text(Value.data());
        if (Text == Absent) continue;
        if (std::string_view(Name) == "LockFileName") {
            if (const char* Fault = LockFileNameFault(Text)) {
                // Never locking off without a word: the default name is used instead.
                LogWarning("the LockFileName setting \"" + Text + "\" " + Fault + "; the lock file is " +
                           DefaultLockFileName + " instead");
                Text = DefaultLockFileName;
            }
        }
        try {
            Settings.AssignSetting(Name, Text);
        } catch (...) {
            // A setting the engine refuses keeps its current value, as an unreadable one does.
        }
    }
}

}  // namespace ombrix
