// The engine session: the open databases of one connection, its table passwords and the
// lock and buffer settings that the table managers of its databases read.
//
// A session is local or remote, fixed before it connects. A local session opens databases
// itself: each is a directory of table files, or the in-memory database "Memory" (any
// letter case), whose files live in the process-wide memory file list and so are shared by
// every session of the process. Opening the same directory twice hands out the same
// TOMBRIXDatabaseManager with its use count raised; the last close frees it.
//
// The remote side (a client of a database server) is not built into this engine: a remote
// session keeps its settings, but connecting it, and every operation that would have to
// reach the server, raises OMBRIX_REMOTECONNECT with the server's location.
//
// Passwords: every password the user supplies becomes a TOMBRIXPassword (text, MD5 digest,
// cipher context). A deleted password is not freed but moved to the retired stack, because
// a table opened with it may still hold it; adding the same text again takes that very
// object back. The retired objects are freed with the session.
//
// Thread safety: one session belongs to one connection, which ODBC serialises; nothing here
// takes a lock of its own except the engine's session list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/support/ombrix_crypto.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_password.h"
#include "engine/support/ombrix_handles.h"

namespace ombrix {

class TOMBRIXDatabaseManager;

// The handlers a database passes to backup, restore and maintenance work.

class TOMBRIXSessionManager : public TOMBRIXEngineSession {
public:
    // The name of the in-memory database (compared ignoring case).
    // Room of the handle table of open databases.
    static constexpr uint32_t MaxDatabases = 512;

    // Registers the session with the engine (Engine().AddSessionManager); the destructor
    // takes it out again.
    explicit TOMBRIXSessionManager(std::string Name = {});
    ~TOMBRIXSessionManager() override;

    const std::string& Name() const { return FName; }

    // --- Settings --------------------------------------------------------------------------
    // Mode, encryption flag and encryption password are kept only while not connected.
    bool IsRemote() const override { return FIsRemote; }
    void SetIsRemote(bool Value);
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& Value) { FHost = Value; }
    const std::string& Address() const { return FAddress; }
    void SetAddress(const std::string& Value) { FAddress = Value; }
    uint32_t Port() const { return FPort; }
    void SetPort(uint32_t Value) { FPort = Value; }
    const std::string& Service() const { return FService; }
    void SetService(const std::string& Value) { FService = Value; }
    uint8_t Compression() const { return FCompression; }
    void SetCompression(uint8_t Value) { FCompression = Value; }
    bool Tracing() const { return FTracing; }
    void SetTracing(bool Value) { FTracing = Value; }
    const std::string& UserName() const { return FUserName; }
    void SetUserName(const std::string& Value) { FUserName = Value; }
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& Value) { FPassword = Value; }
    bool Ping() const { return FPing; }
    void SetPing(bool Value) { FPing = Value; }
    uint16_t PingInterval() const { return FPingInterval; }
    void SetPingInterval(uint16_t Value) { FPingInterval = Value; }
    bool IsEncrypted() const { return FIsEncrypted; }
    void SetIsEncrypted(bool Value);
    const std::string& EncryptPassword() const { return FEncryptPassword; }
    void SetEncryptPassword(const std::string& Value);
    uint16_t TimeOut() const { return FTimeOut; }
    void SetTimeOut(uint16_t Value) { FTimeOut = Value; }

    // The stored directory, else the current directory; always with a trailing separator.
    std::string GetPrivateDirectory() const;
    // An empty value clears the stored directory; any other is trimmed, given a trailing
    // separator and stored when it differs.
    void SetPrivateDirectory(const std::string& Value);
    std::string PrivateDirectory() const { return GetPrivateDirectory(); }

    bool StrictChangeDetection() const override { return FStrictChangeDetection; }
    void SetStrictChangeDetection(bool Value);
    bool ForceBufferFlush() const override { return FForceBufferFlush; }
    void SetForceBufferFlush(bool Value);
    uint8_t LockRetries() const override { return FLockRetries; }
    void SetLockRetries(uint8_t Value);
    // Milliseconds between lock retries.
    int16_t LockWait() const override { return FLockWait; }
    void SetLockWait(int16_t Value);
    uint8_t LockProtocol() const override { return FLockProtocol; }
    void SetLockProtocol(uint8_t Value);
    // Progress steps of long operations (20 by default).
    uint16_t Progress() const { return FProgress; }
    void SetProgress(uint16_t Value);
    // 100 div Progress; 100 when Progress is 0.
    uint8_t ProgressPercent() const override;

    // Always false: the driver never runs the engine as a server.
    bool IsServer() const { return false; }
    // True while at least one database is open.
    bool HasOpenDirectories() const { return FDatabaseManagers.CountInUse() > 0; }
    // Empty for a local session; else Host when set, else Address.
    std::string GetRemoteLocation() const;
    uint32_t SessionLastAutoInc() const override { return FSessionLastAutoInc; }
    void SetSessionLastAutoInc(uint32_t Value) override { FSessionLastAutoInc = Value; }

    // --- Engine session --------------------------------------------------------------------
    bool InsideEngine() const override { return FInsideEngine; }
    // True saves OnPassword aside (the engine answers no password questions); false
    // restores it.
    void SetInsideEngine(bool Value) override;

    // --- Remote connection -----------------------------------------------------------------
    // Local: nothing. Remote: raises OMBRIX_REMOTECONNECT (no server can be reached from this engine).
    void Connect();
    void Login();
    // Local, or remote and not logged in: nothing is sent.
    void SetSessionParams();
    void Disconnect();
    bool Connected() const { return FConnected; }
    bool LoggedIn() const { return FLoggedIn; }

    // --- Passwords -------------------------------------------------------------------------
    // Nothing for an empty text or one already in the list; a retired object of the same
    // text comes back into the list, otherwise a new one is made.
    void AddPassword(const std::string& Value) override;
    // Moves the first list entry of this exact text to the retired stack.
    void DeletePassword(const std::string& Value);
    // Moves every list entry, the last first, to the retired stack.
    void DeleteAllPasswords();
    bool CheckForPassword(const std::string& Value) const;
    // The list entry of this exact text, or none.
    TOMBRIXPassword* GetDataPassword(const std::string& Value) override;
    // The first list entry that deciphers Digest (a table's stored password check) to its
    // own digest, or none.
    TOMBRIXPassword* FindPasswordByDigest(const TMD5Digest& Digest) override;
    // Asks OnPassword; false without a handler.
    bool AskForPassword() override;
    int32_t PasswordCount() const { return static_cast<int32_t>(FPasswordList.size()); }
    int32_t RetiredPasswordCount() const { return static_cast<int32_t>(FPasswordStack.size()); }
    // Asked when a table needs a password the session does not know: true when a password
    // was added and the open is to be tried again.
    std::function<bool()> OnPassword;

    // --- Databases -------------------------------------------------------------------------
    // Local: the directory is DatabasePath (the current directory when empty), or for
    // "Memory" DatabasePath (empty when none); it is trimmed and given a trailing separator.
    // An open database of the same directory (and, with CompareNames, the same name; both
    // compared ignoring case) is shared, its use count raised; otherwise a new one is made.
    // A disk directory that does not exist raises OMBRIX_OSENOENT with the directory as the name.
    // Remote (without NoRemoteCall): 11280.
    TOMBRIXDatabaseManager* OpenDatabase(const std::string& DatabaseName, const std::string& DatabasePath,
                                         bool KeepSharedTablesOpen, bool NoRemoteCall = false,
                                         bool CompareNames = false);
    // Lowers the use count; the last close takes the database out of the session, resets
    // and frees it. Nothing for a database not in the session or with no uses.
    void CloseDatabase(TOMBRIXDatabaseManager* Database, bool NoRemoteCall = false);
    // Open databases in handle order (the order of opening): the next one above Handle
    // (start with 0), none at the end.
    TOMBRIXDatabaseManager* NextDatabase(uint32_t& Handle) const;
    uint32_t DatabaseCount() const { return FDatabaseManagers.CountInUse(); }
    // Sets the progress and log handlers of every open database.
    void SetDatabaseEventHandlers(const TOMBRIXSteppedProgressEvent& SteppedProgressHandler,
                                  const TOMBRIXLogEvent& LogHandler);
    // Resets every open database, in handle order.
    void ResetDatabaseManagers(bool ResetCursors);

    // An object a host attaches; freed with the session.
    void SetCallbackSessionObject(std::unique_ptr<TOMBRIXBaseObject> Value) {
        FCallbackSessionObject = std::move(Value);
    }
    TOMBRIXBaseObject* CallbackSessionObject() const { return FCallbackSessionObject.get(); }

private:
    [[noreturn]] void RaiseRemoteUnavailable() const;

    std::string FName;
    TOMBRIXHandleObjects FDatabaseManagers{MaxDatabases, false};
    std::string FPrivateDirectory;
    uint16_t FProgress = 20;
    std::vector<std::unique_ptr<TOMBRIXPassword>> FPasswordList;
    std::vector<std::unique_ptr<TOMBRIXPassword>> FPasswordStack;
    // The passwords of both lists by their text, so that adding, finding and retiring one
    // takes constant time however many a connection supplies.
    std::unordered_map<std::string, TOMBRIXPassword*> FPasswordsByText;
    std::unordered_map<std::string, TOMBRIXPassword*> FRetiredByText;
    bool FForceBufferFlush = false;
    bool FStrictChangeDetection = false;
    uint8_t FLockRetries = 15;
    int16_t FLockWait = 100;
    uint8_t FLockProtocol = lpPessimistic;
    bool FIsRemote = false;
    bool FInsideEngine = false;
    bool FPing = false;
    uint16_t FPingInterval = 60;
    bool FIsEncrypted = false;
    std::string FEncryptPassword = "quillmarrow";
    uint8_t FCompression = 0;
    bool FConnected = false;
    bool FLoggedIn = false;
    std::string FHost;
    std::string FAddress = "127.0.0.1";
    uint32_t FPort = 12005;
    std::string FService;
    std::string FUserName;
    std::string FPassword;
    bool FTracing = false;
    uint16_t FTimeOut = 300;
    std::function<bool()> FSaveOnPassword;
    std::unique_ptr<TOMBRIXBaseObject> FCallbackSessionObject;
    uint32_t FSessionLastAutoInc = 0;
};

}  // namespace ombrix
