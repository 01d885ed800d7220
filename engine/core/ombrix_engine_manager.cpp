/*
 * Holds the engine-wide state and services that sessions, tables and files draw on: defaults, lock
 * offsets, error reporting, ciphers, hooks, locales, the session list and random numbers. The
 * constructor sets the defaults, Initialize fills the locale list and function table, and Reset
 * tears down sessions before the file lists and locales. Errors pass through thread-local pending
 * numbers into one shared last-error record, from which the exception is built under the error
 * section. Most services test for an installed hook first and otherwise use a built-in answer.
 * Shared lists and settings have locks of their own, but locale lookups read the locale list
 * without one.
 */
#include "engine/core/ombrix_engine_manager.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/core/ombrix_version.h"
#include "engine/platform/platform_locale.h"
#include "engine/platform/platform_os.h"
#include "engine/support/ombrix_text.h"

namespace ombrix {

namespace {

// Marks a session as driven by the engine for the lifetime of the scope, then restores the
// previous mark.
class TInsideEngineScope {
public:
    // A null session is allowed and makes the scope do nothing. Saving the earlier mark matters
    // when hooks nest: an inner scope saves true and puts back true, so the outer hook still runs
    // as inside the engine after the inner one ends.
    explicit TInsideEngineScope(TOMBRIXEngineSession* Session) : FSession(Session) {
        if (FSession != nullptr) {
            FSaved = FSession->InsideEngine();
            FSession->SetInsideEngine(true);
        }
    }
    ~TInsideEngineScope() {
        if (FSession != nullptr) FSession->SetInsideEngine(FSaved);
    }
    // A copy would restore the mark a second time, possibly after another scope had changed it.
    TInsideEngineScope(const TInsideEngineScope&) = delete;
    TInsideEngineScope& operator=(const TInsideEngineScope&) = delete;

private:
    TOMBRIXEngineSession* FSession;
    bool FSaved = false;
};

// Fallback map for GetLocaleCharMap when there is no locale at all. The static is built once, even
// with several threads arriving together, and the pointer stays good until the process shuts down.
const uint8_t* IdentityCharMap() {
    static const std::array<uint8_t, 256> Map = [] {
        std::array<uint8_t, 256> M{};
        for (int I = 0; I < 256; ++I) M[static_cast<size_t>(I)] = static_cast<uint8_t>(I);
        return M;
    }();
    return Map.data();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TOMBRIXFunctionDefinition

std::string TOMBRIXFunctionDefinition::Name() const {
    // The first byte is the length and the characters follow it. The clamp keeps a damaged length
    // byte from reading past the array.
    const size_t Length = std::min<size_t>(FunctionName[0], sizeof(FunctionName) - 1);
    return std::string(reinterpret_cast<const char*>(FunctionName + 1), Length);
}

// Cuts a name that is too long without reporting it. "Abs" is stored as the byte 3, the three
// letters, then zeros to the end of the array. The length has to fit one byte, so the array must
// not grow beyond 256 bytes.
void TOMBRIXFunctionDefinition::SetName(std::string_view Value) {
    const size_t Length = std::min(Value.size(), sizeof(FunctionName) - 1);
    FunctionName[0] = static_cast<uint8_t>(Length);
    std::copy_n(Value.data(), Length, reinterpret_cast<char*>(FunctionName + 1));
    // Clears what a longer earlier name may have left behind the new one.
    std::fill(FunctionName + 1 + Length, FunctionName + sizeof(FunctionName), 0);
}

// ---------------------------------------------------------------------------------------
// TOMBRIXLocale

TOMBRIXLocale::TOMBRIXLocale(TOMBRIXEngineManager* Owner, uint32_t LocaleID, std::string Name, std::string ShortName)
    : FOwner(Owner), FLocaleID(LocaleID), FName(std::move(Name)), FShortName(std::move(ShortName)) {}

// Builds the map on first use, since sorting through the platform's collation is wasted work for
// locales nobody asks for. Threads that arrive during the build wait in call_once; if the build
// throws, the next caller tries again. The flag is stored with release order after the table is
// complete, so a thread that reads it as true with acquire order also sees the finished table.
const uint8_t* TOMBRIXLocale::CharMap() {
    std::call_once(FCharMapOnce, [this] {
        BuildCharMap();
        FCharMapBuilt.store(true, std::memory_order_release);
    });
    return FCharMap;
}

// Fills a table from sort position to character, not from character to position. Positions 0 to 31
// keep the control characters in code order; the other 224 are sorted by the locale's collation.
// The character that sorts third among them (I = 2) lands in FCharMap[34].
void TOMBRIXLocale::BuildCharMap() {
    for (int I = 0; I < 256; ++I) FCharMap[I] = static_cast<uint8_t>(I);
    if (FLocaleID == 0) return;  // ANSI Standard: code order
    std::array<uint8_t, 224> Chars;
    for (int I = 0; I < 224; ++I) Chars[static_cast<size_t>(I)] = static_cast<uint8_t>(32 + I);
    const uint32_t ID = FLocaleID;
    // Characters the collation holds equal keep their code order.
    std::stable_sort(Chars.begin(), Chars.end(), [ID](uint8_t A, uint8_t B) {
        // The codes are compared as one-byte strings in the locale's collation; the result must
        // order all pairs consistently, or the sort is undefined.
        const char CA = static_cast<char>(A);
        const char CB = static_cast<char>(B);
        return platform::PlatformCompareStrings(ID, &CA, 1, &CB, 1, false, false) < 0;
    });
    for (size_t I = 0; I < Chars.size(); ++I) FCharMap[32 + I] = Chars[I];
}

// ---------------------------------------------------------------------------------------
// TOMBRIXEngineManager: lifecycle

TOMBRIXEngineManager::TOMBRIXEngineManager() {
    // The digest of the default signature is kept apart, so it stays available after SetSignature
    // replaces the current one.
    FDefaultSignatureDigest = MD5Digest(std::string_view(OMBRIX_DEFAULT_ENGINE_SIGNATURE));
    SetSignature(OMBRIX_DEFAULT_ENGINE_SIGNATURE);
    // Of the settings from here down, Initialize replaces only LockFileName, so the others may be
    // changed before or after it is called.
    DataExtension = ".dat";
    IndexExtension = ".idx";
    BlobExtension = ".blb";
    DataBackupExtension = ".dbk";
    IndexBackupExtension = ".ibk";
    BlobBackupExtension = ".bbk";
    DataUpgradeExtension = ".dup";
    IndexUpgradeExtension = ".iup";
    BlobUpgradeExtension = ".bup";
    DataTempExtension = ".dat";
    IndexTempExtension = ".idx";
    BlobTempExtension = ".blb";
    TempTablesInDatabase = false;
    MaxDataBufferSize = 32768;
    MaxDataBufferCount = 8192;
    MaxIndexBufferSize = 65536;
    MaxIndexBufferCount = 8192;
    MaxBlobBufferSize = 32768;
    MaxBlobBufferCount = 8192;
    FilterIndexThreshhold = 1;
    LockFileName = "ombrix.lck";
    ReadLockTimeout = 90;
    WriteLockTimeout = 90;
    TransLockTimeout = 90;
    MaxReadLockCount = 100;
}

// Resets only an engine that was initialized. A destructor must not let an exception out, as that
// would end the process, so whatever Reset throws is swallowed here.
TOMBRIXEngineManager::~TOMBRIXEngineManager() {
    if (Initialized) {
        try {
            Reset();
        } catch (...) {
            // Nothing sensible is left to do while the engine goes away.
        }
    }
}

// Makes the engine usable and may be called again after Reset. The size limits and lock offsets
// are assigned on each call, so values set earlier are lost.
void TOMBRIXEngineManager::Initialize(const std::string& LockFile) {
    FillLocaleList();
    uint64_t Seed = 0;
    platform::PlatformRandomBytes(&Seed, sizeof(Seed));
    {
        std::lock_guard<std::mutex> Lock(FRandomLock);
        FRandom.seed(Seed);
    }
    LockFileName = LockFile;
    MaximumFileSize = 128000000000LL;
    MaximumNumRecords = 1000000000;

    // The lock offsets lie near the top of the signed 64-bit range, far above MaximumFileSize
    // (128,000,000,000), so locking them never covers file data. Processes that share files have
    // to agree on these numbers, or their locks would not meet.
    FileLockByte = 0x7FFFFFFFFFFFFFFFLL;
    RecordLockByte = 0x7FFFFFFFFFFFFFFFLL;
    FileLockRange = 0xFFFF;
    TransLockRange = 4096;
    ReadLockRange = 0xFFFF;
    WriteLockRange = 0xFFFF;
    TransWriteLockRange = 0xFFFF000;
    // Equal to MaximumNumRecords above; the two belong together, and a change to one calls for a
    // look at the other.
    RecordLockRange = 1000000000;
    TransLockByte = 0x7FFFFFFFFFFF0000LL;
    ReadLockByte = 0x7FFFFFFFFFFEF000LL;
    WriteLockByte = 0x7FFFFFFFFFFEF000LL;
    TransWriteLockByte = 0x7FFFFFFFFFFEF000LL;
    // Starts 1,000,000,000 bytes below RecordLockByte, so it moves when RecordLockRange changes.
    SemaphoreLockByte = RecordLockByte - RecordLockRange;
    SemaphoreLockRange = 1024;

    // Drops definitions from an earlier call first; without a hook the table then stays empty and
    // FunctionCount is 0.
    FreeFunctionDefinitions();
    if (OnGetCustomFunctions) {
        std::vector<TOMBRIXFunctionDefinition> Definitions;
        OnGetCustomFunctions(Definitions);
        // Definitions beyond the table's capacity are dropped without an error. The ones kept are
        // copied, so the hook's vector can go away afterwards.
        const size_t Count = std::min<size_t>(Definitions.size(), OMBRIX_MAX_CUSTOM_FUNCTIONS);
        for (size_t I = 0; I < Count; ++I) {
            FunctionDefinitions[I] = std::make_unique<TOMBRIXFunctionDefinition>(Definitions[I]);
        }
        FunctionCount = static_cast<uint16_t>(Count);
    }
    // Set last: if the locale listing or the hook throws during a first call, the engine still
    // counts as not initialized.
    Initialized = true;
}

// Undoes Initialize. Settings stored through SetLocaleSettings are not cleared and still apply
// after the next Initialize.
void TOMBRIXEngineManager::Reset() {
    // A session manager takes itself out of the list when freed, so the list is emptied first.
    std::vector<TOMBRIXBaseObject*> Sessions;
    {
        TOMBRIXSectionGuard Guard(FSessionSection);
        for (int32_t I = 0; I < FSessionList.Count(); ++I) Sessions.push_back(FSessionList.GetObject(I));
        // This list must only forget its entries here, not free them, because the loop below
        // deletes the same objects.
        FSessionList.Clear();
    }
    // Runs with the session section released, so a session's destructor does its work without
    // holding up other threads that want the list.
    for (TOMBRIXBaseObject* Session : Sessions) delete Session;

    FreeFunctionDefinitions();
    ClearFileList(FileList, FileListLock);
    ClearFileList(MemoryFileList, MemoryFileListLock);
    {
        TOMBRIXSectionGuard Guard(FLocaleSection);
        LocaleList.Clear();
    }
    Initialized = false;
}

// Refills the list from the platform. Locale 0 has to be added first, because GetLocaleCharMap
// takes entry 0 as its fallback.
void TOMBRIXEngineManager::FillLocaleList() {
    TOMBRIXSectionGuard Guard(FLocaleSection);
    LocaleList.Clear();
    LocaleList.Add(new TOMBRIXLocale(this, 0, "ANSI Standard", "ANSI"));
    for (platform::PlatformLocaleInfo& Info : platform::PlatformEnumLocales()) {
        LocaleList.Add(new TOMBRIXLocale(this, Info.ID, std::move(Info.Name), std::move(Info.ShortName)));
    }
}

void TOMBRIXEngineManager::FreeFunctionDefinitions() {
    for (auto& Definition : FunctionDefinitions) Definition.reset();
    FunctionCount = 0;
}

// Takes the write lock so that no reader is walking the list while its entries go.
void TOMBRIXEngineManager::ClearFileList(TOMBRIXObjectList& List, TOMBRIXReadWriteLock& Lock) {
    TOMBRIXWriteGuard Guard(Lock);
    List.Clear();
}

// ---------------------------------------------------------------------------------------
// Errors

void TOMBRIXEngineManager::RaiseError(uint16_t ErrorCode, const TOMBRIXErrorContext& Context) {
    // Declared outside the block so that the exception can be built while the shared fields still
    // describe this error, yet thrown after the section is released.
    std::optional<EOMBRIXEngineError> Error;
    {
        // The context copied into the exception must be this error's, not the next one's.
        TOMBRIXSectionGuard Guard(FErrorSection);
        LastErrorNumber = ErrorCode;
        // Taking the number also sets it back to 0, so an old system error is not reported again
        // with a later, unrelated error on this thread.
        LastOSErrorNumber = TakePendingOSError();
        LastSocketErrorNumber = TakePendingSocketError();
        LastErrorRemoteName = Context.RemoteName;
        LastErrorUserName = Context.UserName;
        LastErrorDatabaseName = Context.DatabaseName;
        LastErrorTableName = Context.TableName;
        LastErrorFieldName = Context.FieldName;
        LastErrorIndexName = Context.IndexName;
        LastErrorMessage = Context.Message;
        LastErrorProcedureName = Context.ProcedureName;
        LastErrorEventName = Context.EventName;
        LastErrorLine = Context.Line;
        LastErrorColumn = Context.Column;
        LastErrorSessionID = Context.SessionID;
        Error.emplace(*this, ErrorCode);
    }
    throw std::move(*Error);
}

namespace {

// The pending error numbers belong to the thread whose operation failed: a failure in one
// thread never reaches the message of another thread's error.
thread_local uint32_t TPendingOSError = 0;
thread_local uint32_t TPendingSocketError = 0;

}  // namespace

void TOMBRIXEngineManager::SetPendingOSError(uint32_t Code) { TPendingOSError = Code; }
uint32_t TOMBRIXEngineManager::PendingOSError() const { return TPendingOSError; }
uint32_t TOMBRIXEngineManager::TakePendingOSError() { return std::exchange(TPendingOSError, 0u); }
void TOMBRIXEngineManager::SetSocketErrorNumber(uint32_t Code) { TPendingSocketError = Code; }
uint32_t TOMBRIXEngineManager::PendingSocketError() const { return TPendingSocketError; }
uint32_t TOMBRIXEngineManager::TakePendingSocketError() { return std::exchange(TPendingSocketError, 0u); }

uint16_t TOMBRIXEngineManager::OSError() {
    // Later system calls can overwrite the platform's last error, so this must run straight after
    // the call that failed, on the same thread.
    const uint16_t Code = MapOSErrorToEngineCode(platform::PlatformLastError());
    SetPendingOSError(Code);
    return Code;
}

// An engine error keeps its own code; any other exception becomes OMBRIX_OSUNKNOWN, and its text
// is lost to the caller.
uint16_t TOMBRIXEngineManager::ConvertExceptionToCode(const std::exception& E) {
    if (const auto* EngineError = dynamic_cast<const EOMBRIXEngineError*>(&E)) return EngineError->ErrorCode();
    return OMBRIX_OSUNKNOWN;
}

// Copies all fields under one hold of the section, so the result never mixes two errors. It
// describes the latest error raised by any thread, not necessarily the caller's.
TOMBRIXErrorContext TOMBRIXEngineManager::LastErrorContext() const {
    TOMBRIXSectionGuard Guard(FErrorSection);
    TOMBRIXErrorContext Context;
    Context.RemoteName = LastErrorRemoteName;
    Context.UserName = LastErrorUserName;
    Context.DatabaseName = LastErrorDatabaseName;
    Context.TableName = LastErrorTableName;
    Context.FieldName = LastErrorFieldName;
    Context.IndexName = LastErrorIndexName;
    Context.Message = LastErrorMessage;
    Context.ProcedureName = LastErrorProcedureName;
    Context.EventName = LastErrorEventName;
    Context.Line = LastErrorLine;
    Context.Column = LastErrorColumn;
    Context.SessionID = LastErrorSessionID;
    return Context;
}

std::string TOMBRIXEngineManager::GetErrorString(uint16_t ErrorCode) const {
    // Held across both reads so that the context and the system error number come from the same
    // error. LastErrorContext enters the section again, so it has to be one that its owner can
    // re-enter.
    TOMBRIXSectionGuard Guard(FErrorSection);
    return ombrix::GetErrorString(ErrorCode, LastErrorContext(), LastOSErrorNumber);
}

std::string TOMBRIXEngineManager::TranslateErrorConstant(uint16_t ErrorCode) {
    return ombrix::TranslateErrorConstant(ErrorCode);
}

bool TOMBRIXEngineManager::ValidVersion(uint8_t VersionByte) { return VersionByte <= OMBRIX_TABLE_VERSION_BYTE; }

std::string TOMBRIXEngineManager::VersionToStr(uint8_t VersionByte) {
    static constexpr const char* kVersions[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
    // Ties the table to the version constant: raising the constant without adding a string here
    // stops the build. Byte 4 gives "2.00", and byte 7 is past the end and gives an empty string.
    static_assert(sizeof(kVersions) / sizeof(kVersions[0]) == OMBRIX_TABLE_VERSION_BYTE + 1);
    if (!ValidVersion(VersionByte)) return std::string();
    return kVersions[VersionByte];
}

// Changes the signature and its digest together; assigning Signature directly would leave the
// digest of the old one.
void TOMBRIXEngineManager::SetSignature(const std::string& Value) {
    Signature = Value;
    SignatureDigest = MD5Digest(std::string_view(Value));
}

// ---------------------------------------------------------------------------------------
// Cipher

void TOMBRIXEngineManager::CryptoInit(const void* Key, uint32_t KeyLen, std::unique_ptr<uint8_t[]>& Data,
                                      uint32_t& DataBytes) {
    // A hook must supply both the context and its size. The cipher hooks belong together as a set:
    // a context made by a hook does not fit the built-in Blowfish functions, nor the other way
    // round.
    if (OnCryptoInit) {
        OnCryptoInit(Key, KeyLen, Data, DataBytes);
        return;
    }
    DataBytes = BlowfishContextSize();
    // Replaces, and so frees, any context the caller still held in Data.
    Data.reset(new uint8_t[DataBytes]);
    BlowfishInit(Data.get(), Key, KeyLen);
}

void TOMBRIXEngineManager::EncryptBlock(void* Data, void* Block) {
    if (OnEncryptBlock) {
        OnEncryptBlock(Data, Block);
    } else {
        BlowfishEncryptBlock(Data, Block);
    }
}

void TOMBRIXEngineManager::DecryptBlock(void* Data, void* Block) {
    if (OnDecryptBlock) {
        OnDecryptBlock(Data, Block);
    } else {
        BlowfishDecryptBlock(Data, Block);
    }
}

void TOMBRIXEngineManager::CryptoReset(void* Data) {
    if (OnCryptoReset) {
        OnCryptoReset(Data);
    } else {
        BlowfishReset(Data);
    }
}

// Encrypts the buffer in place, block by block, with a context from CryptoInit. The context
// changes during the call, so two threads must not share one.
void TOMBRIXEngineManager::Encrypt(void* Data, void* Buffer, uint32_t BufferSize) {
    auto* Bytes = static_cast<uint8_t*>(Buffer);
    // Only whole blocks are handled; a remainder shorter than one block stays as it was, so
    // callers should pad to a full block.
    const uint32_t Blocks = BufferSize / OMBRIX_CIPHER_BLOCK_SIZE;
    try {
        if (OnEncryptBlock) {
            for (uint32_t I = 0; I < Blocks; ++I) OnEncryptBlock(Data, Bytes + I * OMBRIX_CIPHER_BLOCK_SIZE);
        } else {
            for (uint32_t I = 0; I < Blocks; ++I) BlowfishEncryptBlock(Data, Bytes + I * OMBRIX_CIPHER_BLOCK_SIZE);
        }
    } catch (...) {
        // Resets the context on failure too, so that the next buffer starts from the same state as
        // after a success.
        CryptoReset(Data);
        throw;
    }
    CryptoReset(Data);
}

// The mirror of Encrypt: same whole-block rule, and the same reset afterwards, so a buffer must be
// decrypted with the same bounds it was encrypted with.
void TOMBRIXEngineManager::Decrypt(void* Data, void* Buffer, uint32_t BufferSize) {
    auto* Bytes = static_cast<uint8_t*>(Buffer);
    const uint32_t Blocks = BufferSize / OMBRIX_CIPHER_BLOCK_SIZE;
    try {
        if (OnDecryptBlock) {
            for (uint32_t I = 0; I < Blocks; ++I) OnDecryptBlock(Data, Bytes + I * OMBRIX_CIPHER_BLOCK_SIZE);
        } else {
            for (uint32_t I = 0; I < Blocks; ++I) BlowfishDecryptBlock(Data, Bytes + I * OMBRIX_CIPHER_BLOCK_SIZE);
        }
    } catch (...) {
        CryptoReset(Data);
        throw;
    }
    CryptoReset(Data);
}

// Compress and Decompress are in ombrix_compress.cpp.

// ---------------------------------------------------------------------------------------
// Full-text filters, custom functions, triggers

bool TOMBRIXEngineManager::TextIndexFilter(const std::string& TableName, const std::string& FieldName,
                                           std::string_view InText, std::string& OutText) {
    // Without a hook the answer is false and OutText is left as it was, so callers must look at
    // the result before using it.
    if (!OnTextIndexFilter) return false;
    OutText.clear();
    return OnTextIndexFilter(TableName, FieldName, InText, OutText);
}

bool TOMBRIXEngineManager::TextIndexTokenFilter(const std::string& TableName, const std::string& FieldName,
                                                const std::string& TextIndexToken) {
    // Tokens are included unless a hook turns the flag off.
    bool Include = true;
    if (OnTextIndexTokenFilter) OnTextIndexTokenFilter(TableName, FieldName, TextIndexToken, Include);
    return Include;
}

void TOMBRIXEngineManager::CustomFunction(const std::string& FunctionName, uint16_t InParamCount,
                                          const void* InParamDefinitions, const void* InRecordBuffer,
                                          uint8_t ResultDataType, uint8_t ResultSubType, uint32_t ResultSize,
                                          std::vector<uint8_t>& ResultBuffer) {
    // Cleared first, so without a hook the caller gets an empty result rather than the previous
    // call's bytes.
    ResultBuffer.clear();
    if (OnCustomFunction) {
        OnCustomFunction(FunctionName, InParamCount, InParamDefinitions, InRecordBuffer, ResultDataType,
                         ResultSubType, ResultSize, ResultBuffer);
    }
}

const TOMBRIXFunctionDefinition* TOMBRIXEngineManager::GetFunctionDefinitionByPos(int32_t Index) const {
    // Positions count from 1: position 1 is array entry 0, and 0 or anything above FunctionCount
    // gives null.
    if (Index < 1 || Index > FunctionCount) return nullptr;
    return FunctionDefinitions[static_cast<size_t>(Index - 1)].get();
}

// Ignores case and answers the first match when names repeat. The pointer stays valid only until
// the definitions are freed by Initialize or Reset.
const TOMBRIXFunctionDefinition* TOMBRIXEngineManager::GetFunctionDefinitionByName(std::string_view Name) const {
    for (uint16_t I = 0; I < FunctionCount; ++I) {
        const TOMBRIXFunctionDefinition* Definition = FunctionDefinitions[I].get();
        if (Definition != nullptr && SameTextIgnoringCase(Definition->Name(), Name)) return Definition;
    }
    return nullptr;
}

void TOMBRIXEngineManager::Trigger(uint8_t TriggerType, TOMBRIXEngineSession* SessionManager,
                                   TOMBRIXDatabaseManager* DatabaseManager, TOMBRIXCursor* Cursor,
                                   int32_t RecordNumber, void* RecordBuffer, const void* OldRecordBuffer) {
    if (!OnTrigger) return;
    // Entered only when a hook exists. As a local object it restores the session's mark even when
    // the hook throws; the other trigger methods below work the same way.
    TInsideEngineScope Scope(SessionManager);
    OnTrigger(TriggerType, SessionManager, DatabaseManager, Cursor, RecordNumber, RecordBuffer, OldRecordBuffer);
}

void TOMBRIXEngineManager::Error(TOMBRIXEngineSession* SessionManager, TOMBRIXDatabaseManager* DatabaseManager,
                                 TOMBRIXCursor* Cursor, uint8_t ErrorKind, int32_t RecordNumber, void* RecordBuffer,
                                 const std::exception& E, TOMBRIXErrorResponse& Response) {
    // Response is left untouched without a hook, so the caller has to put its default answer in
    // before calling.
    if (!OnError) return;
    TInsideEngineScope Scope(SessionManager);
    OnError(SessionManager, DatabaseManager, Cursor, ErrorKind, RecordNumber, RecordBuffer, E, Response);
}

void TOMBRIXEngineManager::RecordLockTrigger(uint8_t TriggerType, TOMBRIXEngineSession* SessionManager,
                                             TOMBRIXDatabaseManager* DatabaseManager, TOMBRIXCursor* Cursor,
                                             int32_t RecordNumber) {
    if (!OnRecordLockTrigger) return;
    TInsideEngineScope Scope(SessionManager);
    OnRecordLockTrigger(TriggerType, SessionManager, DatabaseManager, Cursor, RecordNumber);
}

void TOMBRIXEngineManager::TransactionTrigger(uint8_t TriggerType, TOMBRIXEngineSession* SessionManager,
                                              TOMBRIXDatabaseManager* DatabaseManager,
                                              const std::vector<std::string>& Tables) {
    if (!OnTransactionTrigger) return;
    TInsideEngineScope Scope(SessionManager);
    OnTransactionTrigger(TriggerType, SessionManager, DatabaseManager, Tables);
}

void TOMBRIXEngineManager::SQLTrigger(TOMBRIXEngineSession* SessionManager, TOMBRIXDatabaseManager* DatabaseManager,
                                      uint8_t StatementType, const std::string& StatementText, double ExecutionTime,
                                      int32_t RowsAffected) {
    if (!OnSQLTrigger) return;
    TInsideEngineScope Scope(SessionManager);
    OnSQLTrigger(SessionManager, DatabaseManager, StatementType, StatementText, ExecutionTime, RowsAffected);
}

// ---------------------------------------------------------------------------------------
// Locales

TOMBRIXLocale* TOMBRIXEngineManager::FindLocale(uint32_t LocaleID) const {
    // The search does not enter FLocaleSection, so it must not run while Initialize or Reset is
    // changing the list.
    for (int32_t I = 0; I < LocaleList.Count(); ++I) {
        auto* Locale = static_cast<TOMBRIXLocale*>(LocaleList.GetObject(I));
        if (Locale->LocaleID() == LocaleID) return Locale;
    }
    return nullptr;
}

bool TOMBRIXEngineManager::IsValidLocale(uint32_t LocaleID) const {
    // Locale 0 is valid even before the list has been filled.
    return LocaleID == 0 || FindLocale(LocaleID) != nullptr;
}

bool TOMBRIXEngineManager::IsValidLocaleConstant(std::string_view Name) const {
    for (int32_t I = 0; I < LocaleList.Count(); ++I) {
        if (SameTextIgnoringCase(static_cast<TOMBRIXLocale*>(LocaleList.GetObject(I))->Name(), Name)) return true;
    }
    return false;
}

uint32_t TOMBRIXEngineManager::ConvertLocaleConstantToID(std::string_view Name) const {
    for (int32_t I = 0; I < LocaleList.Count(); ++I) {
        auto* Locale = static_cast<TOMBRIXLocale*>(LocaleList.GetObject(I));
        if (SameTextIgnoringCase(Locale->Name(), Name)) return Locale->LocaleID();
    }
    // An unknown name gives the same 0 as "ANSI Standard"; IsValidLocaleConstant tells the two
    // apart.
    return 0;
}

std::string TOMBRIXEngineManager::ConvertIDToLocaleConstant(uint32_t LocaleID) const {
    const TOMBRIXLocale* Locale = FindLocale(LocaleID);
    return Locale == nullptr ? std::string() : Locale->Name();
}

void TOMBRIXEngineManager::GetLocaleNames(std::vector<TOMBRIXLocaleName>& List) const {
    List.clear();
    List.reserve(static_cast<size_t>(LocaleList.Count()));
    for (int32_t I = 0; I < LocaleList.Count(); ++I) {
        auto* Locale = static_cast<TOMBRIXLocale*>(LocaleList.GetObject(I));
        List.push_back({Locale->Name(), Locale->LocaleID()});
    }
}

// Answers a map in every case: the locale's own, else that of the first entry, which
// FillLocaleList makes the ANSI one, else the identity map when the list is empty.
const uint8_t* TOMBRIXEngineManager::GetLocaleCharMap(uint32_t LocaleID) const {
    TOMBRIXLocale* Locale = FindLocale(LocaleID);
    if (Locale == nullptr && LocaleList.Count() > 0) Locale = static_cast<TOMBRIXLocale*>(LocaleList.GetObject(0));
    return Locale == nullptr ? IdentityCharMap() : Locale->CharMap();
}

void TOMBRIXEngineManager::GetDefaultLocaleSettings(uint32_t LocaleID, TOMBRIXLocaleSettings& LocaleSettings) const {
    static constexpr const char* kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static constexpr const char* kLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                                    "July",    "August",   "September", "October", "November", "December"};
    static constexpr const char* kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kLongDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};

    platform::PlatformLocaleData Data;
    // Locale 0 does not ask the platform, so its settings come from a fresh Data and the fallbacks
    // below.
    if (LocaleID != 0) platform::PlatformGetLocaleData(LocaleID, Data);
    auto Text = [](const std::string& Value, const char* Fallback) {
        return Value.empty() ? std::string(Fallback) : Value;
    };
    // Values that do not fit a byte, such as -1 or 300, give way to the fallback instead of being
    // cut to their low eight bits.
    auto Number = [](int Value, uint8_t Fallback) {
        return Value < 0 || Value > 255 ? Fallback : static_cast<uint8_t>(Value);
    };
    TOMBRIXLocaleSettings Settings;
    Settings.CurrencyString = Text(Data.CurrencyString, "$");
    Settings.CurrencyFormat = Number(Data.CurrencyFormat, 0);
    Settings.NegCurrFormat = Number(Data.NegCurrFormat, 0);
    Settings.ThousandSeparator = Text(Data.ThousandSeparator, ",");
    Settings.DecimalSeparator = Text(Data.DecimalSeparator, ".");
    Settings.CurrencyDecimals = Number(Data.CurrencyDecimals, 2);
    Settings.DateSeparator = Text(Data.DateSeparator, "/");
    Settings.ShortDateFormat = Text(Data.ShortDateFormat, "M/d/yyyy");
    Settings.LongDateFormat = Text(Data.LongDateFormat, "dddd, MMMM dd, yyyy");
    Settings.TimeSeparator = Text(Data.TimeSeparator, ":");
    Settings.TimeAMString = Text(Data.TimeAMString, "AM");
    Settings.TimePMString = Text(Data.TimePMString, "PM");
    const std::string HourPart = Data.HourLeadingZero == 1 ? "hh" : "h";
    // Only an exact 0 means a 24-hour clock. With a leading zero that gives "hh:mm" and
    // "hh:mm:ss"; a twelve-hour locale without one gives "h:mm AMPM".
    const std::string Suffix = Data.TwelveHour == 0 ? "" : " AMPM";
    Settings.ShortTimeFormat = HourPart + ":mm" + Suffix;
    Settings.LongTimeFormat = HourPart + ":mm:ss" + Suffix;
    for (size_t I = 0; I < 12; ++I) {
        Settings.ShortMonthNames[I] = Text(Data.ShortMonthNames[I], kShortMonths[I]);
        Settings.LongMonthNames[I] = Text(Data.LongMonthNames[I], kLongMonths[I]);
    }
    for (size_t I = 0; I < 7; ++I) {
        Settings.ShortDayNames[I] = Text(Data.ShortDayNames[I], kShortDays[I]);
        Settings.LongDayNames[I] = Text(Data.LongDayNames[I], kLongDays[I]);
    }
    // Assigned in one go at the end, so the caller's settings stay whole if a step above throws.
    LocaleSettings = std::move(Settings);
}

// Settings stored by SetLocaleSettings win over the platform's. The section is released before the
// platform is asked, so that slower path does not block other threads.
void TOMBRIXEngineManager::GetLocaleSettings(uint32_t LocaleID, TOMBRIXLocaleSettings& LocaleSettings) {
    {
        TOMBRIXSectionGuard Guard(FLocaleSection);
        auto It = FLocaleSettings.find(LocaleID);
        if (It != FLocaleSettings.end()) {
            LocaleSettings = It->second;
            return;
        }
    }
    GetDefaultLocaleSettings(LocaleID, LocaleSettings);
}

// Replaces the whole entry for the locale, without checking that the ID is in the locale list.
void TOMBRIXEngineManager::SetLocaleSettings(uint32_t LocaleID, const TOMBRIXLocaleSettings& LocaleSettings) {
    TOMBRIXSectionGuard Guard(FLocaleSection);
    FLocaleSettings[LocaleID] = LocaleSettings;
}

// ---------------------------------------------------------------------------------------
// Sessions and random numbers

void TOMBRIXEngineManager::AddSessionManager(TOMBRIXEngineSession* SessionManager) {
    TOMBRIXSectionGuard Guard(FSessionSection);
    FSessionList.Add(SessionManager);
}

// Sessions deleted by Reset are already off the list when they get here, so removing an absent one
// has to be harmless.
void TOMBRIXEngineManager::RemoveSessionManager(TOMBRIXEngineSession* SessionManager) {
    TOMBRIXSectionGuard Guard(FSessionSection);
    FSessionList.Remove(SessionManager);
}

int32_t TOMBRIXEngineManager::SessionManagerCount() {
    TOMBRIXSectionGuard Guard(FSessionSection);
    return FSessionList.Count();
}

uint32_t TOMBRIXEngineManager::Random(uint32_t Range) {
    // Without this test Range - 1 would wrap round to 4294967295 and open the full range. A Range
    // of 6 gives 0 to 5.
    if (Range == 0) return 0;
    std::lock_guard<std::mutex> Lock(FRandomLock);
    return std::uniform_int_distribution<uint32_t>(0, Range - 1)(FRandom);
}

double TOMBRIXEngineManager::RandomFloat() {
    std::lock_guard<std::mutex> Lock(FRandomLock);
    // The shift keeps the top 53 bits of a 64-bit draw, as many as a double holds exactly. The
    // largest result is (2^53 - 1) / 2^53, just below 1.
    return static_cast<double>(FRandom() >> 11) * 0x1.0p-53;  // 53 random bits: never 1.0
}

}  // namespace ombrix
