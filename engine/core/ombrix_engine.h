// The engine settings object.
//
// TOMBRIXEngineInstance creates and owns the engine manager; TOMBRIXEngine puts the
// settings in front of it as properties. The settings are assigned while the engine is
// inactive; making it active (SetActive(true)) initialises the manager with them, and from
// then on every setter fails with "Cannot perform this operation when the engine is
// active". A setter given the current value changes nothing.
//
// The built-in engine signature is "OMBRIX4ENG" (OMBRIX_DEFAULT_ENGINE_SIGNATURE): the
// product name, the major version and "ENG" for engine, ten characters in all.
//
// Not thread-safe: the settings are assigned by one thread before any session exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/support/ombrix_base.h"

namespace ombrix {

enum TOMBRIXEngineType : uint8_t {
    etClient = 0,
    etServer = 1,
};

class TOMBRIXEngineInstance : public TOMBRIXBaseObject {
public:
    TOMBRIXEngineInstance();
    // Resets the manager first when it is still active.
    ~TOMBRIXEngineInstance() override;

    TOMBRIXEngineManager& Manager() const { return *FEngineManager; }

private:
    std::unique_ptr<TOMBRIXEngineManager> FEngineManager;
};

class TOMBRIXEngine : public TOMBRIXEngineInstance {
public:
    TOMBRIXEngine() = default;

    // Active: the manager is initialised. Becoming active calls Initialize with the lock file
    // name; becoming inactive calls Reset.
    bool Active() const { return Manager().Initialized; }
    void SetActive(bool Value);

    // Raise EOMBRIXError unless the engine is inactive / active.
    void CheckInactive() const;
    void CheckActive() const;

    TOMBRIXEngineType EngineType() const { return FEngineType; }
    void SetEngineType(TOMBRIXEngineType Value);

    const std::string& EngineSignature() const { return Manager().Signature; }
    void SetEngineSignature(const std::string& Value);
    // Kept here only; the engine core does not consult it.
    bool FilterRecordCounts() const { return FFilterRecordCounts; }
    void SetFilterRecordCounts(bool Value);
    // A value above 100 is ignored.
    uint8_t TableFilterIndexThreshhold() const { return Manager().FilterIndexThreshhold; }
    void SetTableFilterIndexThreshhold(uint8_t Value);
    bool CreateTempTablesInDatabase() const { return Manager().TempTablesInDatabase; }
    void SetCreateTempTablesInDatabase(bool Value);

    // Cache sizes; a value below the minimum is raised to it (8192, 16, 32768, 8, 8192, 32).
    uint32_t MaxTableDataBufferSize() const { return Manager().MaxDataBufferSize; }
    void SetMaxTableDataBufferSize(uint32_t Value);
    uint32_t MaxTableDataBufferCount() const { return Manager().MaxDataBufferCount; }
    void SetMaxTableDataBufferCount(uint32_t Value);
    uint32_t MaxTableIndexBufferSize() const { return Manager().MaxIndexBufferSize; }
    void SetMaxTableIndexBufferSize(uint32_t Value);
    uint32_t MaxTableIndexBufferCount() const { return Manager().MaxIndexBufferCount; }
    void SetMaxTableIndexBufferCount(uint32_t Value);
    uint32_t MaxTableBlobBufferSize() const { return Manager().MaxBlobBufferSize; }
    void SetMaxTableBlobBufferSize(uint32_t Value);
    uint32_t MaxTableBlobBufferCount() const { return Manager().MaxBlobBufferCount; }
    void SetMaxTableBlobBufferCount(uint32_t Value);

    // File extensions; a value not starting with "." gets one put in front (an empty value
    // stays empty).
    const std::string& TableDataExtension() const { return Manager().DataExtension; }
    void SetTableDataExtension(const std::string& Value);
    const std::string& TableIndexExtension() const { return Manager().IndexExtension; }
    void SetTableIndexExtension(const std::string& Value);
    const std::string& TableBlobExtension() const { return Manager().BlobExtension; }
    void SetTableBlobExtension(const std::string& Value);
    const std::string& TableDataBackupExtension() const { return Manager().DataBackupExtension; }
    void SetTableDataBackupExtension(const std::string& Value);
    const std::string& TableIndexBackupExtension() const { return Manager().IndexBackupExtension; }
    void SetTableIndexBackupExtension(const std::string& Value);
    const std::string& TableBlobBackupExtension() const { return Manager().BlobBackupExtension; }
    void SetTableBlobBackupExtension(const std::string& Value);
    const std::string& TableDataUpgradeExtension() const { return Manager().DataUpgradeExtension; }
    void SetTableDataUpgradeExtension(const std::string& Value);
    const std::string& TableIndexUpgradeExtension() const { return Manager().IndexUpgradeExtension; }
    void SetTableIndexUpgradeExtension(const std::string& Value);
    const std::string& TableBlobUpgradeExtension() const { return Manager().BlobUpgradeExtension; }
    void SetTableBlobUpgradeExtension(const std::string& Value);
    const std::string& TableDataTempExtension() const { return Manager().DataTempExtension; }
    void SetTableDataTempExtension(const std::string& Value);
    const std::string& TableIndexTempExtension() const { return Manager().IndexTempExtension; }
    void SetTableIndexTempExtension(const std::string& Value);
    const std::string& TableBlobTempExtension() const { return Manager().BlobTempExtension; }
    void SetTableBlobTempExtension(const std::string& Value);

    const std::string& LockFileName() const { return Manager().LockFileName; }
    void SetLockFileName(const std::string& Value);

    // Seconds.
    uint16_t TableReadLockTimeout() const { return Manager().ReadLockTimeout; }
    void SetTableReadLockTimeout(uint16_t Value);
    uint16_t TableWriteLockTimeout() const { return Manager().WriteLockTimeout; }
    void SetTableWriteLockTimeout(uint16_t Value);
    uint16_t TableTransLockTimeout() const { return Manager().TransLockTimeout; }
    void SetTableTransLockTimeout(uint16_t Value);
    // 0 is ignored.
    uint16_t TableMaxReadLockCount() const { return Manager().MaxReadLockCount; }
    void SetTableMaxReadLockCount(uint16_t Value);

    // Sets the setting of that name (any case) from configuration text, read by the
    // setting's kind: Booleans from 1/0, true/false, yes/no (any case); integers as unsigned
    // decimal numbers within the setting's width; texts as they are. Surrounding blanks are
    // ignored for Booleans and integers. Answers false, changing nothing, for an unknown name
    // or an unreadable text; a readable value goes through the setter with its adjustments
    // (and its failure while the engine is active).
    bool AssignSetting(const std::string& Name, const std::string& Text);

private:
    void SetExtension(std::string& Field, const std::string& Value);

    bool FFilterRecordCounts = true;
    TOMBRIXEngineType FEngineType = etClient;
};

// The engine settings object of the process.
TOMBRIXEngine& OMBRIXEngine();

}  // namespace ombrix
