#include "engine/session/ombrix_session_manager.h"

#include <algorithm>

#include "engine/table/ombrix_database_manager.h"
#include "engine/platform/platform_file.h"
#include "engine/platform/platform_os.h"
#include "engine/support/ombrix_text.h"

namespace ombrix {

namespace {

constexpr char kSeparator = platform::PlatformPathSeparator;

// Trimmed and with a trailing separator (an empty text stays empty).
std::string DirectoryWithSeparator(const std::string& Text) {
    std::string Result = Trimmed(Text);
    if (!Result.empty() && Result.back() != kSeparator) Result += kSeparator;
    return Result;
}


}  // namespace

// The engine is handed the raw this pointer, so the object must stay at its address until the
// destructor removes it again. The temporary path already ends in a separator, the form
// SetPrivateDirectory also stores.
TOMBRIXSessionManager::TOMBRIXSessionManager(std::string Name)
    : FName(std::move(Name)), FPrivateDirectory(platform::PlatformTempPath()) {
    Engine().AddSessionManager(this);
}

TOMBRIXSessionManager::~TOMBRIXSessionManager() {
    // Every database is reset twice, first keeping and then resetting its cursors, before
    // the handle table frees them.
    try {
        ResetDatabaseManagers(false);
        ResetDatabaseManagers(true);
    } catch (...) {
        // A session going away has nobody left to report to.
    }
    // Databases must go before the passwords, because their tables may still hold pointers to
    // password objects.
    FDatabaseManagers.FreeObjects();
    FCallbackSessionObject.reset();
    // Only moves the active passwords onto the retired stack; clearing that stack below is what
    // destroys them. The text index goes first because it holds raw pointers into the stack.
    DeleteAllPasswords();
    FRetiredByText.clear();
    FPasswordStack.clear();
    Engine().RemoveSessionManager(this);
}

// --- Settings --------------------------------------------------------------------------------

void TOMBRIXSessionManager::SetIsRemote(bool Value) {
    // A change during a connection is dropped silently, as in the next two setters. Disconnect
    // clears FConnected and so unlocks them.
    if (!FConnected) FIsRemote = Value;
}

void TOMBRIXSessionManager::SetIsEncrypted(bool Value) {
    if (!FConnected) FIsEncrypted = Value;
}

void TOMBRIXSessionManager::SetEncryptPassword(const std::string& Value) {
    if (!FConnected) FEncryptPassword = Value;
}

// An empty setting means the current directory, looked up at each call, so the answer follows a
// later change of directory.
std::string TOMBRIXSessionManager::GetPrivateDirectory() const {
    if (!FPrivateDirectory.empty()) return FPrivateDirectory;
    return DirectoryWithSeparator(platform::PlatformCurrentDirectory());
}

void TOMBRIXSessionManager::SetPrivateDirectory(const std::string& Value) {
    if (Trimmed(Value).empty()) {
        FPrivateDirectory.clear();
        return;
    }
    std::string Directory = DirectoryWithSeparator(Value);
    // Compared after normalizing, so "/data" and "/data/" count as the same setting.
    if (Directory != FPrivateDirectory) FPrivateDirectory = std::move(Directory);
}

// The parameters a remote server would be told about; nothing is sent from a local session
// or before a login.
void TOMBRIXSessionManager::SetStrictChangeDetection(bool Value) {
    if (Value == FStrictChangeDetection) return;
    FStrictChangeDetection = Value;
    SetSessionParams();
}

void TOMBRIXSessionManager::SetForceBufferFlush(bool Value) {
    if (Value == FForceBufferFlush) return;
    FForceBufferFlush = Value;
    SetSessionParams();
}

void TOMBRIXSessionManager::SetLockRetries(uint8_t Value) {
    if (Value == FLockRetries) return;
    FLockRetries = Value;
    SetSessionParams();
}

void TOMBRIXSessionManager::SetLockWait(int16_t Value) {
    if (Value == FLockWait) return;
    FLockWait = Value;
    SetSessionParams();
}

void TOMBRIXSessionManager::SetLockProtocol(uint8_t Value) {
    if (Value == FLockProtocol) return;
    FLockProtocol = Value;
    SetSessionParams();
}

void TOMBRIXSessionManager::SetProgress(uint16_t Value) {
    if (Value == FProgress) return;
    FProgress = Value;
    SetSessionParams();
}

// Integer division: 3 gives 33, and values above 100 give 0. Zero is caught first to avoid
// dividing by it, and the result never exceeds 100, so it fits the byte.
uint8_t TOMBRIXSessionManager::ProgressPercent() const {
    if (FProgress == 0) return 100;
    return static_cast<uint8_t>(100 / FProgress);
}

// The host name wins over the address when both are set; a local session has no location.
std::string TOMBRIXSessionManager::GetRemoteLocation() const {
    if (!FIsRemote) return {};
    return FHost.empty() ? FAddress : FHost;
}

void TOMBRIXSessionManager::SetInsideEngine(bool Value) {
    // Needed for more than speed: a second call with true would save the already cleared handler
    // over the real one. Calls are not counted, so the first false restores the handler however
    // many times true was passed.
    if (Value == FInsideEngine) return;
    FInsideEngine = Value;
    if (Value) {
        FSaveOnPassword = OnPassword;
        // With the handler gone, AskForPassword answers false while the engine is inside, so no
        // prompt can appear.
        OnPassword = nullptr;
    } else {
        // Replaces whatever handler was assigned in the meantime.
        OnPassword = FSaveOnPassword;
        FSaveOnPassword = nullptr;
    }
}

// --- Remote connection -------------------------------------------------------------------

void TOMBRIXSessionManager::RaiseRemoteUnavailable() const {
    Engine().RaiseError(OMBRIX_REMOTECONNECT, {.RemoteName = GetRemoteLocation()});
}

void TOMBRIXSessionManager::Connect() {
    if (FIsRemote) RaiseRemoteUnavailable();
}

void TOMBRIXSessionManager::Login() {
    if (FIsRemote) RaiseRemoteUnavailable();
}

void TOMBRIXSessionManager::SetSessionParams() {
    // A remote session would send its parameters here once logged in; it never is.
}

void TOMBRIXSessionManager::Disconnect() {
    FLoggedIn = false;
    FConnected = false;
}

// --- Passwords ---------------------------------------------------------------------------

void TOMBRIXSessionManager::AddPassword(const std::string& Value) {
    if (FIsRemote) RaiseRemoteUnavailable();
    // Empty and already active texts are ignored, so an active text has exactly one object.
    if (Value.empty() || CheckForPassword(Value)) return;
    auto Retired = FRetiredByText.find(Value);
    if (Retired != FRetiredByText.end()) {
        // The very object a table may still hold comes back.
        auto It = std::find_if(FPasswordStack.begin(), FPasswordStack.end(),
                               [&](const auto& Password) { return Password.get() == Retired->second; });
        // Erased only after the search above, whose predicate reads the pointer through this
        // iterator.
        FRetiredByText.erase(Retired);
        // The pointer is read before the next line moves it out, which leaves an empty slot in the
        // stack for the erase to remove.
        FPasswordsByText.emplace(Value, It->get());
        FPasswordList.push_back(std::move(*It));
        FPasswordStack.erase(It);
        return;
    }
    // The object sits on the heap, so the raw pointer in the index stays valid when the list grows
    // or the owner moves to the stack.
    FPasswordList.push_back(std::make_unique<TOMBRIXPassword>(Value));
    FPasswordsByText.emplace(Value, FPasswordList.back().get());
}

// Retires a password instead of destroying it: the object leaves the active list and index but
// survives on the stack, where AddPassword can find it by text. An unknown text is ignored.
void TOMBRIXSessionManager::DeletePassword(const std::string& Value) {
    if (FIsRemote) RaiseRemoteUnavailable();
    auto Found = FPasswordsByText.find(Value);
    if (Found == FPasswordsByText.end()) return;
    auto It = std::find_if(FPasswordList.begin(), FPasswordList.end(),
                           [&](const auto& Password) { return Password.get() == Found->second; });
    FPasswordsByText.erase(Found);
    // Must precede the move, after which the list slot holds no pointer.
    FRetiredByText.emplace(Value, It->get());
    FPasswordStack.push_back(std::move(*It));
    FPasswordList.erase(It);
}

// Retires from the back, so no search or shifting is needed. Unlike DeletePassword it makes no
// remote check, so the destructor can call it for a remote session too.
void TOMBRIXSessionManager::DeleteAllPasswords() {
    while (!FPasswordList.empty()) {
        TOMBRIXPassword* Password = FPasswordList.back().get();
        // Removes the index entry by the object's own text; the object itself stays alive, so
        // Password remains usable after the move.
        FPasswordsByText.erase(Password->Password());
        FRetiredByText.emplace(Password->Password(), Password);
        FPasswordStack.push_back(std::move(FPasswordList.back()));
        FPasswordList.pop_back();
    }
}

bool TOMBRIXSessionManager::CheckForPassword(const std::string& Value) const {
    return FPasswordsByText.find(Value) != FPasswordsByText.end();
}

TOMBRIXPassword* TOMBRIXSessionManager::GetDataPassword(const std::string& Value) {
    auto Found = FPasswordsByText.find(Value);
    return Found == FPasswordsByText.end() ? nullptr : Found->second;
}

// Linear search of the active passwords only; a retired one is not found even if its digest
// matches. The session keeps ownership of the result.
TOMBRIXPassword* TOMBRIXSessionManager::FindPasswordByDigest(const TMD5Digest& Digest) {
    for (const auto& Password : FPasswordList) {
        if (Password->CompareDigest(Digest)) return Password.get();
    }
    return nullptr;
}

// Without a handler the answer is false, as if no password had been supplied.
bool TOMBRIXSessionManager::AskForPassword() { return OnPassword ? OnPassword() : false; }

// --- Databases ---------------------------------------------------------------------------

TOMBRIXDatabaseManager* TOMBRIXSessionManager::NextDatabase(uint32_t& Handle) const {
    // Handle is the position of the walk: callers start at 0 and pass the same variable until the
    // result is null. The cast relies on the table holding only database managers, which are all
    // that OpenDatabase adds.
    TOMBRIXHandleObject* Object = nullptr;
    if (!FDatabaseManagers.NextObject(Handle, Object)) return nullptr;
    return static_cast<TOMBRIXDatabaseManager*>(Object);
}

TOMBRIXDatabaseManager* TOMBRIXSessionManager::OpenDatabase(const std::string& DatabaseName,
                                                            const std::string& DatabasePath,
                                                            bool KeepSharedTablesOpen, bool NoRemoteCall,
                                                            bool CompareNames) {
    const std::string WantedName = Trimmed(DatabaseName);
    if (FIsRemote) {
        if (!NoRemoteCall) RaiseRemoteUnavailable();
        // Bookkeeping only: the database is known by its name.
        uint32_t Handle = 0;
        while (TOMBRIXDatabaseManager* Database = NextDatabase(Handle)) {
            if (SameTextIgnoringCase(Trimmed(Database->Name()), WantedName)) {
                Database->IncUseCount();
                return Database;
            }
        }
        auto Database = std::make_unique<TOMBRIXDatabaseManager>(*this, DatabaseName, std::string());
        FDatabaseManagers.AddObject(Database.get(), false);
        Database->IncUseCount();
        Database->SetKeepTablesOpen(KeepSharedTablesOpen);
        return Database.release();
    }

    const bool IsMemory = SameTextIgnoringCase(WantedName, MemoryDatabaseName);
    std::string Directory = DatabasePath;
    if (Trimmed(Directory).empty() && !IsMemory) Directory = platform::PlatformCurrentDirectory();
    Directory = DirectoryWithSeparator(Directory);

    uint32_t Handle = 0;
    while (TOMBRIXDatabaseManager* Database = NextDatabase(Handle)) {
        if (!SameTextIgnoringCase(DirectoryWithSeparator(Database->Directory()), Directory)) continue;
        if (CompareNames && !SameTextIgnoringCase(Trimmed(Database->Name()), WantedName)) continue;
        Database->IncUseCount();
        return Database;
    }

    // A database of the disk is a directory that must be there and that the process may list
    // (its tables) and search (to open them); one it cannot write opens read-only, because
    // no lock file can be made there. The in-memory database's "directory" is only a prefix
    // of its memory file names.
    if (!IsMemory) {
        std::string Shown = Directory;
        if (Shown.size() > 1 && Shown.back() == kSeparator) Shown.pop_back();
        platform::TPlatformDirectoryAccess Access;
        const int Error = platform::PlatformDirectoryAccess(Directory, Access);
        if (Error != 0) {
            const uint16_t Code =
                platform::PlatformErrorClass(Error) == platform::pcAccessDenied ? OMBRIX_OSEACCES : OMBRIX_OSENOENT;
            Engine().RaiseError(Code, {.DatabaseName = Shown, .TableName = Shown});
        }
        if (!Access.CanList || !Access.CanSearch) {
            Engine().RaiseError(OMBRIX_OSEACCES, {.DatabaseName = Shown, .TableName = Shown});
        }
    }
    auto Database = std::make_unique<TOMBRIXDatabaseManager>(*this, DatabaseName, Directory);
    FDatabaseManagers.AddObject(Database.get(), false);
    Database->IncUseCount();
    Database->SetKeepTablesOpen(KeepSharedTablesOpen);
    return Database.release();
}

void TOMBRIXSessionManager::CloseDatabase(TOMBRIXDatabaseManager* Database, bool NoRemoteCall) {
    if (Database == nullptr || Database->Handle() == 0 || Database->UseCount() == 0) return;
    // The handle must lead back to this very object in this session's table; a database of another
    // session is left alone.
    if (FDatabaseManagers.FindObject(Database->Handle()) != Database) return;
    Database->DecUseCount();
    // A database in the middle of a reset stays in the table even at count 0, so that it is not
    // freed under the running reset. The session's destructor frees it at the latest.
    if (Database->UseCount() > 0 || Database->Resetting()) return;
    // Taken out of the table before the reset, so walks and lookups no longer find a database that
    // is going away. The table gives up the object without freeing it, and Owned deletes it on
    // return, also when Reset throws.
    FDatabaseManagers.RemoveObject(Database, false);
    std::unique_ptr<TOMBRIXDatabaseManager> Owned(Database);
    Owned->Reset(false);
}

// Overwrites the handlers of the databases in the table at the time of the call; empty handlers
// switch the events off.
void TOMBRIXSessionManager::SetDatabaseEventHandlers(const TOMBRIXSteppedProgressEvent& SteppedProgressHandler,
                                                     const TOMBRIXLogEvent& LogHandler) {
    uint32_t Handle = 0;
    while (TOMBRIXDatabaseManager* Database = NextDatabase(Handle)) {
        Database->OnSteppedProgress = SteppedProgressHandler;
        Database->OnLog = LogHandler;
    }
}

// Passes the flag on to each open database in turn. An exception from one reset ends the walk,
// leaving the later databases as they are.
void TOMBRIXSessionManager::ResetDatabaseManagers(bool ResetCursors) {
    uint32_t Handle = 0;
    while (TOMBRIXDatabaseManager* Database = NextDatabase(Handle)) Database->Reset(ResetCursors);
}

}  // namespace ombrix
