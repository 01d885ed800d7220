// The global engine object.
//
// There is one TOMBRIXEngineManager per process, reached through Engine(). It holds every
// engine-wide setting and limit, raises every engine error, keeps the process-wide lists of
// open files and of sessions, the locales, the custom function registry, and the hooks that
// can replace the cipher, the compressor, the full-text filters, custom functions and
// triggers. The settings are assigned through TOMBRIXEngine (ombrix_engine.h) while the
// engine is inactive and are read freely afterwards: they do not change while it is active.
//
// Thread safety: RaiseError may be called from any thread (the error section serialises
// it). The file lists are guarded by their read/write locks, the session list by its
// section, the locale settings by the locale section. Initialize and Reset run while no
// other thread uses the engine.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/ombrix_crypto.h"
#include "engine/core/ombrix_errors.h"
#include "engine/support/ombrix_base.h"
#include "engine/support/ombrix_lists.h"
#include "engine/support/ombrix_sync.h"

namespace ombrix {

class TOMBRIXEngineManager;
class TOMBRIXDatabaseManager;
class TOMBRIXCursor;
class TOMBRIXFile;  // ombrix_file.h
class TOMBRIXFileTestHooks;  // ombrix_file.h
class TOMBRIXPassword;  // ombrix_password.h

// The built-in engine signature. Its MD5 digest marks every table file; a file stamped with
// this digest is accepted whatever signature is configured.
inline constexpr const char* OMBRIX_DEFAULT_ENGINE_SIGNATURE = "OMBRIX4ENG";

inline constexpr uint16_t OMBRIX_MAX_CUSTOM_FUNCTIONS = 1023;

// A custom function as the application registers it: 260 bytes, the record the remote
// protocol and the expression layer exchange.
struct TOMBRIXFunctionDefinition {
    uint8_t FunctionName[129];  // short string: length byte and up to 128 characters
    uint8_t ResultType;         // engine data type
    uint8_t ResultSubType;
    uint8_t ParamCount;
    uint8_t ParamDefinitions[128];  // the parameters' types; layout left to the registrar

    std::string Name() const;
    // Stores the first 128 characters of Value.
    void SetName(std::string_view Value);
};
static_assert(sizeof(TOMBRIXFunctionDefinition) == 260, "TOMBRIXFunctionDefinition is a 260-byte record");

// A locale of the engine: ID 0 is the built-in "ANSI Standard" locale (code order); the
// others are the operating system's. The 256-byte character order map is built on first
// use: entries 0 to 31 map to themselves, entry 32 + i holds the character that sorts at
// position i among the characters 32 to 255.
class TOMBRIXLocale : public TOMBRIXBaseObject {
public:
    TOMBRIXLocale(TOMBRIXEngineManager* Owner, uint32_t LocaleID, std::string Name, std::string ShortName);

    TOMBRIXEngineManager* Owner() const { return FOwner; }
    uint32_t LocaleID() const { return FLocaleID; }
    const std::string& Name() const { return FName; }
    const std::string& ShortName() const { return FShortName; }
    bool CharMapBuilt() const { return FCharMapBuilt.load(std::memory_order_acquire); }
    // The character map, built on the first call (safe from several threads).
    const uint8_t* CharMap();

private:
    void BuildCharMap();

    TOMBRIXEngineManager* FOwner;
    uint32_t FLocaleID;
    std::string FName;
    std::string FShortName;
    std::once_flag FCharMapOnce;
    std::atomic<bool> FCharMapBuilt{false};
    uint8_t FCharMap[256] = {};
};

struct TOMBRIXLocaleName {
    std::string Name;
    uint32_t LocaleID = 0;
};

// The formatting conventions of a locale (texts in UTF-8).
struct TOMBRIXLocaleSettings {
    std::string CurrencyString;
    uint8_t CurrencyFormat = 0;
    uint8_t NegCurrFormat = 0;
    std::string ThousandSeparator;
    std::string DecimalSeparator;
    uint8_t CurrencyDecimals = 0;
    std::string DateSeparator;
    std::string ShortDateFormat;
    std::string LongDateFormat;
    std::string TimeSeparator;
    std::string TimeAMString;
    std::string TimePMString;
    std::string ShortTimeFormat;
    std::string LongTimeFormat;
    std::array<std::string, 12> ShortMonthNames;
    std::array<std::string, 12> LongMonthNames;
    std::array<std::string, 7> ShortDayNames;  // Sunday first
    std::array<std::string, 7> LongDayNames;
};

// Lock protocols of a session: pessimistic locks a record from the start of an edit to its
// post; optimistic locks it only while the post runs (after checking the record is unchanged).
enum TOMBRIXLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// What the engine and the layers below the session need of a session: the mark that the
// engine itself is driving it (around trigger hooks), its lock and buffer settings, its
// progress step, its table passwords and the last automatic value it was given. The session manager implements it; the layers below the session see only
// this interface.
class TOMBRIXEngineSession : public TOMBRIXBaseObject {
public:
    // The name of the in-memory database, shared by the sessions of a process.
    static constexpr const char* MemoryDatabaseName = "Memory";

    virtual bool InsideEngine() const = 0;
    virtual void SetInsideEngine(bool Value) = 0;

    virtual bool IsRemote() const = 0;
    virtual bool StrictChangeDetection() const = 0;
    virtual bool ForceBufferFlush() const = 0;
    virtual uint8_t LockRetries() const = 0;
    virtual int16_t LockWait() const = 0;
    // TOMBRIXLockProtocol.
    virtual uint8_t LockProtocol() const = 0;
    // The last auto-increment value a record insert of the session stored.
    virtual void SetSessionLastAutoInc(uint32_t Value) = 0;
    virtual uint32_t SessionLastAutoInc() const = 0;
    // Percent step of progress reports.
    virtual uint8_t ProgressPercent() const = 0;

    virtual void AddPassword(const std::string& Value) = 0;
    virtual TOMBRIXPassword* GetDataPassword(const std::string& Value) = 0;
    virtual TOMBRIXPassword* FindPasswordByDigest(const TMD5Digest& Digest) = 0;
    virtual bool AskForPassword() = 0;
};

// Maintenance handlers: a progress line with its percentage, and a log line.
using TOMBRIXSteppedProgressEvent = std::function<void(const std::string& Text, uint8_t PercentDone)>;
using TOMBRIXLogEvent = std::function<void(const std::string& Text)>;

// Answer of the error hook.
enum TOMBRIXErrorResponse : uint8_t {
    erFail = 0,   // the exception propagates
    erAbort = 1,  // the operation ends silently
    erRetry = 2,  // the operation starts again
};

// Hook types. A cipher context is a block of bytes owned by whoever asked for it.
using TOMBRIXCryptoInitEvent =
    std::function<void(const void* Key, uint32_t KeyLen, std::unique_ptr<uint8_t[]>& Data, uint32_t& DataBytes)>;
using TOMBRIXCryptoBlockEvent = std::function<void(void* Data, void* Block)>;
using TOMBRIXCryptoResetEvent = std::function<void(void* Data)>;
using TOMBRIXCompressEvent =
    std::function<void(const void* InBuffer, uint32_t InBytes, uint8_t Level, std::vector<uint8_t>& OutBuffer)>;
using TOMBRIXDecompressEvent =
    std::function<void(const void* InBuffer, uint32_t InBytes, std::vector<uint8_t>& OutBuffer)>;
// Answers true when it hands back another text in OutText.
using TOMBRIXTextIndexFilterEvent = std::function<bool(const std::string& TableName, const std::string& FieldName,
                                                       std::string_view InText, std::string& OutText)>;
using TOMBRIXTextIndexTokenFilterEvent = std::function<void(const std::string& TableName, const std::string& FieldName,
                                                            const std::string& TextIndexToken, bool& Include)>;
using TOMBRIXCustomFunctionEvent =
    std::function<void(const std::string& FunctionName, uint16_t InParamCount, const void* InParamDefinitions,
                       const void* InRecordBuffer, uint8_t ResultDataType, uint8_t ResultSubType, uint32_t ResultSize,
                       std::vector<uint8_t>& ResultBuffer)>;
using TOMBRIXGetCustomFunctionsEvent = std::function<void(std::vector<TOMBRIXFunctionDefinition>& Definitions)>;
using TOMBRIXTriggerEvent =
    std::function<void(uint8_t TriggerType, TOMBRIXEngineSession* SessionManager, TOMBRIXDatabaseManager* DatabaseManager,
                       TOMBRIXCursor* Cursor, int32_t RecordNumber, void* RecordBuffer, const void* OldRecordBuffer)>;
using TOMBRIXErrorEvent =
    std::function<void(TOMBRIXEngineSession* SessionManager, TOMBRIXDatabaseManager* DatabaseManager,
                       TOMBRIXCursor* Cursor, uint8_t ErrorKind, int32_t RecordNumber, void* RecordBuffer,
                       const std::exception& E, TOMBRIXErrorResponse& Response)>;
using TOMBRIXRecordLockTriggerEvent =
    std::function<void(uint8_t TriggerType, TOMBRIXEngineSession* SessionManager, TOMBRIXDatabaseManager* DatabaseManager,
                       TOMBRIXCursor* Cursor, int32_t RecordNumber)>;
using TOMBRIXTransactionTriggerEvent =
    std::function<void(uint8_t TriggerType, TOMBRIXEngineSession* SessionManager, TOMBRIXDatabaseManager* DatabaseManager,
                       const std::vector<std::string>& Tables)>;
using TOMBRIXSQLTriggerEvent =
    std::function<void(TOMBRIXEngineSession* SessionManager, TOMBRIXDatabaseManager* DatabaseManager,
                       uint8_t StatementType, const std::string& StatementText, double ExecutionTime,
                       int32_t RowsAffected)>;

class TOMBRIXEngineManager : public TOMBRIXBaseObject {
public:
    // Sets every setting to its default; the limits and the lock layout stay 0 until Initialize.
    TOMBRIXEngineManager();
    ~TOMBRIXEngineManager() override;

    // --- Lifecycle -------------------------------------------------------------------------
    // Fills the locale list, seeds the random numbers, sets LockFileName, the limits and the
    // byte-range lock layout, loads the custom functions from OnGetCustomFunctions and marks
    // the engine active.
    void Initialize(const std::string& LockFile);
    // Frees the session managers still listed, the custom functions, the open files and the
    // locales, and marks the engine inactive.
    void Reset();

    // --- Errors ----------------------------------------------------------------------------
    // Records the code, the pending OS and socket error numbers (consuming them) and the
    // context as the last error, and throws EOMBRIXEngineError.
    [[noreturn]] void RaiseError(uint16_t ErrorCode, const TOMBRIXErrorContext& Context = {});
    // Reads the operating system's last error, stores its engine code as the pending
    // OSErrorNumber and answers it. File operations answer the negated code.
    uint16_t OSError();
    // The calling thread's pending error numbers, set by a failing operation and consumed by
    // the next RaiseError on the same thread.
    void SetPendingOSError(uint32_t Code);
    uint32_t PendingOSError() const;
    uint32_t TakePendingOSError();
    void SetSocketErrorNumber(uint32_t Code);
    uint32_t PendingSocketError() const;
    uint32_t TakePendingSocketError();
    // The code of an engine error, OMBRIX_OSUNKNOWN for any other exception.
    static uint16_t ConvertExceptionToCode(const std::exception& E);
    // The message of ErrorCode filled from the last error context.
    std::string GetErrorString(uint16_t ErrorCode) const;
    static std::string TranslateErrorConstant(uint16_t ErrorCode);
    // The last error context as one record (what an EOMBRIXEngineError copies).
    TOMBRIXErrorContext LastErrorContext() const;

    // Table file version bytes 0 to 6 ("1.00" ... "4.00").
    static bool ValidVersion(uint8_t VersionByte);
    static std::string VersionToStr(uint8_t VersionByte);

    // --- Signature -------------------------------------------------------------------------
    // Sets Signature and SignatureDigest (MD5 of the text).
    void SetSignature(const std::string& Value);
    // The digest of OMBRIX_DEFAULT_ENGINE_SIGNATURE.
    const TMD5Digest& DefaultSignatureDigest() const { return FDefaultSignatureDigest; }

    // --- Cipher and compression (hook or default routine) ----------------------------------
    // Makes a cipher context from a key. The default: a Blowfish context keyed with the
    // bytes given, DataBytes = its size (4184).
    void CryptoInit(const void* Key, uint32_t KeyLen, std::unique_ptr<uint8_t[]>& Data, uint32_t& DataBytes);
    void EncryptBlock(void* Data, void* Block);
    void DecryptBlock(void* Data, void* Block);
    void CryptoReset(void* Data);
    // Enciphers BufferSize div 8 whole blocks in order (a trailing partial block is left as
    // it is), then resets the chain, also when a block routine fails.
    void Encrypt(void* Data, void* Buffer, uint32_t BufferSize);
    void Decrypt(void* Data, void* Buffer, uint32_t BufferSize);
    // A zlib stream of InBytes bytes at Level 0 to 9. Any failure raises 15001.
    void Compress(const void* InBuffer, uint32_t InBytes, uint8_t Level, std::vector<uint8_t>& OutBuffer);
    // The bytes of a zlib stream. Any failure raises 15002.
    void Decompress(const void* InBuffer, uint32_t InBytes, std::vector<uint8_t>& OutBuffer);

    // --- Full-text filters -----------------------------------------------------------------
    // Answers true when the hook handed back another text in OutText; false means: index
    // InText as it is.
    bool TextIndexFilter(const std::string& TableName, const std::string& FieldName, std::string_view InText,
                         std::string& OutText);
    // Answers whether the word goes into the index (always, without a hook).
    bool TextIndexTokenFilter(const std::string& TableName, const std::string& FieldName,
                              const std::string& TextIndexToken);

    // --- Custom functions ------------------------------------------------------------------
    // Clears ResultBuffer, then lets OnCustomFunction fill it; empty afterwards means NULL.
    void CustomFunction(const std::string& FunctionName, uint16_t InParamCount, const void* InParamDefinitions,
                        const void* InRecordBuffer, uint8_t ResultDataType, uint8_t ResultSubType, uint32_t ResultSize,
                        std::vector<uint8_t>& ResultBuffer);
    // The definition at 1 <= Index <= FunctionCount, else none.
    const TOMBRIXFunctionDefinition* GetFunctionDefinitionByPos(int32_t Index) const;
    // The first definition whose name equals Name ignoring case, else none.
    const TOMBRIXFunctionDefinition* GetFunctionDefinitionByName(std::string_view Name) const;

    // --- Triggers: call the hook when assigned, with the session marked inside the engine --
    void Trigger(uint8_t TriggerType, TOMBRIXEngineSession* SessionManager, TOMBRIXDatabaseManager* DatabaseManager,
                 TOMBRIXCursor* Cursor, int32_t RecordNumber, void* RecordBuffer, const void* OldRecordBuffer);
    // Response stays as given (erFail from a caller) when no hook is assigned.
    void Error(TOMBRIXEngineSession* SessionManager, TOMBRIXDatabaseManager* DatabaseManager, TOMBRIXCursor* Cursor,
               uint8_t ErrorKind, int32_t RecordNumber, void* RecordBuffer, const std::exception& E,
               TOMBRIXErrorResponse& Response);
    void RecordLockTrigger(uint8_t TriggerType, TOMBRIXEngineSession* SessionManager,
                           TOMBRIXDatabaseManager* DatabaseManager, TOMBRIXCursor* Cursor, int32_t RecordNumber);
    void TransactionTrigger(uint8_t TriggerType, TOMBRIXEngineSession* SessionManager,
                            TOMBRIXDatabaseManager* DatabaseManager, const std::vector<std::string>& Tables);
    void SQLTrigger(TOMBRIXEngineSession* SessionManager, TOMBRIXDatabaseManager* DatabaseManager,
                    uint8_t StatementType, const std::string& StatementText, double ExecutionTime,
                    int32_t RowsAffected);

    // --- Locales ---------------------------------------------------------------------------
    TOMBRIXLocale* FindLocale(uint32_t LocaleID) const;
    // True for 0 and for every locale of the list.
    bool IsValidLocale(uint32_t LocaleID) const;
    // Locale names compare ignoring case.
    bool IsValidLocaleConstant(std::string_view Name) const;
    // The ID of the named locale; 0 (ANSI Standard) when no locale has that name.
    uint32_t ConvertLocaleConstantToID(std::string_view Name) const;
    // The name of the locale; empty when no locale has that ID.
    std::string ConvertIDToLocaleConstant(uint32_t LocaleID) const;
    void GetLocaleNames(std::vector<TOMBRIXLocaleName>& List) const;
    // The 256-byte character map of the locale, or of entry 0 when no locale has that ID.
    const uint8_t* GetLocaleCharMap(uint32_t LocaleID) const;
    // The operating system's conventions of a non-zero locale, each with its fallback.
    void GetDefaultLocaleSettings(uint32_t LocaleID, TOMBRIXLocaleSettings& LocaleSettings) const;
    // The record kept for a locale (its defaults until one is set).
    void GetLocaleSettings(uint32_t LocaleID, TOMBRIXLocaleSettings& LocaleSettings);
    void SetLocaleSettings(uint32_t LocaleID, const TOMBRIXLocaleSettings& LocaleSettings);
    void LockLocaleSettings() { FLocaleSection.Enter(); }
    void UnlockLocaleSettings() { FLocaleSection.Leave(); }

    // --- Sessions --------------------------------------------------------------------------
    void AddSessionManager(TOMBRIXEngineSession* SessionManager);
    // Takes it out of the list without freeing it; nothing when it is not listed.
    void RemoveSessionManager(TOMBRIXEngineSession* SessionManager);
    int32_t SessionManagerCount();

    // --- Random numbers --------------------------------------------------------------------
    // Uniform in 0 ... Range - 1 (0 when Range is 0).
    uint32_t Random(uint32_t Range);
    // Uniform in [0, 1).
    double RandomFloat();

    // --- Files (BEGIN file operations; implemented in ombrix_engine_manager_files.cpp) -------
    // The process-wide lists of TOMBRIXFile (FileList for operating-system files,
    // MemoryFileList for files in memory: separate name spaces). Names are matched after
    // trimming blanks and ignoring case. The operations answer a handle or 0 on success and
    // a negated engine code on failure; the caller raises it with the file name.
    //
    // Creates (or empties) the file; the creator's handle is exclusive. -OMBRIX_OSEACCES while the
    // file has handles.
    int32_t CreateFile(const std::string& Value, bool IsMemory, TOMBRIXFile*& NewFile, bool IsTemporary,
                       bool IsHidden);
    // Opens the file, or adds a handle to it when it is open in the process already (-OMBRIX_OSEACCES
    // when either side wants it exclusively). IsReadOnly goes in as the opener's wish and
    // comes back as granted; IsMarkedReadOnly reports the read-only attribute. A memory file
    // that does not exist gives -11010.
    int32_t OpenFile(const std::string& Value, bool IsMemory, TOMBRIXFile*& NewFile, bool& IsMarkedReadOnly,
                     bool& IsReadOnly, bool IsExclusive, bool IsTemporary, bool IsHidden);
    // Drops the handle; the last close closes the file, deletes a temporary one and takes
    // the object out of the list (a memory file only when temporary). -OMBRIX_OSENOENT for a name not
    // in the list.
    int32_t CloseFile(const std::string& ExistingFile, bool IsMemory, uint32_t FileHandle);
    int32_t RenameFile(const std::string& Value, bool IsMemory, const std::string& NewName);
    int32_t DeleteFile(const std::string& Value, bool IsMemory);
    // Memory files: in the list; physical files: on disk, and not a directory.
    bool FileExists(const std::string& Value, bool IsMemory, bool IsHidden);
    // The length of the file Value (of a physical file: as the disk has it, without opening
    // it); -1 when it does not exist.
    int64_t FileLength(const std::string& Value, bool IsMemory);
    // Hands the entries of the directory that holds the file Value to the disk, so that its
    // creation, deletion or renaming survives a power loss (nothing for memory files).
    int32_t FlushDirectory(const std::string& Value, bool IsMemory);
    // The names matching DirMask (a directory and a pattern with * and ?, matched ignoring
    // case), with or without the directory and the extension.
    void GetFileNames(bool IsMemory, const std::string& DirMask, bool IncludePath, bool IncludeExtensions,
                      std::vector<std::string>& List);
    // Directory (with a trailing separator) + the first five digits of the thread ID + a
    // counter from 0 + Extension: the first such name that does not exist.
    std::string GetTempFileName(const std::string& TempDirectory, const std::string& Extension, bool IsMemory,
                                bool IsHidden);
    // The listed file object of that name, or none. The object stays valid only while the
    // caller holds a handle on it (or the list lock).
    TOMBRIXFile* FindFile(const std::string& Value, bool IsMemory);
    // --- (END file operations) -----------------------------------------------------------

    // --- State and settings ----------------------------------------------------------------
    bool Initialized = false;
    bool IsServer = false;


    // The last raised error (written under the error section).
    uint16_t LastErrorNumber = 0;
    uint32_t LastOSErrorNumber = 0;
    uint32_t LastSocketErrorNumber = 0;
    std::string LastErrorRemoteName;
    std::string LastErrorUserName;
    std::string LastErrorDatabaseName;
    std::string LastErrorTableName;
    std::string LastErrorFieldName;
    std::string LastErrorIndexName;
    std::string LastErrorMessage;
    std::string LastErrorProcedureName;
    std::string LastErrorEventName;
    uint32_t LastErrorLine = 0;
    uint32_t LastErrorColumn = 0;
    uint32_t LastErrorSessionID = 0;

    TOMBRIXObjectList LocaleList{true};  // of TOMBRIXLocale, entry 0 "ANSI Standard"

    int64_t MaximumFileSize = 0;
    uint32_t MaximumNumRecords = 0;
    std::string LockFileName;

    // Byte-range lock layout (see the locking layer).
    int64_t FileLockByte = 0;
    int64_t RecordLockByte = 0;
    int64_t FileLockRange = 0;
    int64_t TransLockRange = 0;
    int64_t ReadLockRange = 0;
    int64_t WriteLockRange = 0;
    int64_t TransWriteLockRange = 0;
    int64_t RecordLockRange = 0;
    int64_t TransLockByte = 0;
    int64_t ReadLockByte = 0;
    int64_t WriteLockByte = 0;
    int64_t TransWriteLockByte = 0;
    int64_t SemaphoreLockByte = 0;
    int64_t SemaphoreLockRange = 0;

    // Every operating-system file and every in-memory file open in the process (owned, kept
    // sorted by the file layer), each with the lock that guards it.
    TOMBRIXObjectList FileList{true};
    TOMBRIXReadWriteLock FileListLock;
    TOMBRIXObjectList MemoryFileList{true};
    TOMBRIXReadWriteLock MemoryFileListLock;
    // Watches every change to operating-system files; set by crash and power-loss tests
    // only, nil otherwise (see TOMBRIXFileTestHooks).
    TOMBRIXFileTestHooks* FileTestHooks = nullptr;

    std::string Signature;
    TMD5Digest SignatureDigest{};

    std::string DataExtension;
    std::string IndexExtension;
    std::string BlobExtension;
    std::string DataBackupExtension;
    std::string IndexBackupExtension;
    std::string BlobBackupExtension;
    std::string DataUpgradeExtension;
    std::string IndexUpgradeExtension;
    std::string BlobUpgradeExtension;
    std::string DataTempExtension;
    std::string IndexTempExtension;
    std::string BlobTempExtension;

    bool TempTablesInDatabase = false;

    uint32_t MaxDataBufferSize = 0;
    uint32_t MaxDataBufferCount = 0;
    uint32_t MaxIndexBufferSize = 0;
    uint32_t MaxIndexBufferCount = 0;
    uint32_t MaxBlobBufferSize = 0;
    uint32_t MaxBlobBufferCount = 0;

    uint8_t FilterIndexThreshhold = 0;

    uint16_t ReadLockTimeout = 0;
    uint16_t WriteLockTimeout = 0;
    uint16_t TransLockTimeout = 0;
    uint16_t MaxReadLockCount = 0;

    uint16_t FunctionCount = 0;
    std::array<std::unique_ptr<TOMBRIXFunctionDefinition>, OMBRIX_MAX_CUSTOM_FUNCTIONS> FunctionDefinitions;

    // Hooks.
    TOMBRIXCryptoInitEvent OnCryptoInit;
    TOMBRIXCryptoBlockEvent OnEncryptBlock;
    TOMBRIXCryptoBlockEvent OnDecryptBlock;
    TOMBRIXCryptoResetEvent OnCryptoReset;
    TOMBRIXCompressEvent OnCompress;
    TOMBRIXDecompressEvent OnDecompress;
    TOMBRIXTextIndexFilterEvent OnTextIndexFilter;
    TOMBRIXTextIndexTokenFilterEvent OnTextIndexTokenFilter;
    TOMBRIXCustomFunctionEvent OnCustomFunction;
    TOMBRIXGetCustomFunctionsEvent OnGetCustomFunctions;
    TOMBRIXTriggerEvent OnTrigger;
    TOMBRIXErrorEvent OnError;
    TOMBRIXRecordLockTriggerEvent OnRecordLockTrigger;
    TOMBRIXTransactionTriggerEvent OnTransactionTrigger;
    TOMBRIXSQLTriggerEvent OnSQLTrigger;

private:
    void FillLocaleList();
    void FreeFunctionDefinitions();
    void ClearFileList(TOMBRIXObjectList& List, TOMBRIXReadWriteLock& Lock);

    TOMBRIXCriticalSection FLocaleSection;
    mutable TOMBRIXCriticalSection FErrorSection;  // also taken by the readers of the last error
    TOMBRIXObjectList FSessionList{false};  // of TOMBRIXEngineSession
    TOMBRIXCriticalSection FSessionSection;
    std::map<uint32_t, TOMBRIXLocaleSettings> FLocaleSettings;  // guarded by FLocaleSection
    std::mutex FRandomLock;
    std::mt19937_64 FRandom;
    TMD5Digest FDefaultSignatureDigest{};
};

// The engine object of the process.
TOMBRIXEngineManager& Engine();

}  // namespace ombrix
