// Engine error codes, their message texts and the engine's one coded exception.
//
// Every engine failure carries a 16-bit code from the table in ombrix_errors.cpp. A code's
// message holds placeholders that are filled from the error context (the names and numbers
// that say where the error happened) in the order the wording names them. The exception
// EOMBRIXEngineError is raised only through TOMBRIXEngineManager::RaiseError, which
// records the context first; the exception copies it so that the context cannot be
// overwritten by the next error of another thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/support/ombrix_base.h"

namespace ombrix {

class TOMBRIXEngineManager;

// Error codes. Codes without a name in the engine's vocabulary (10243, 11299 to 11307,
// 11315) are used as plain numbers.
inline constexpr uint16_t OMBRIX_NONE = 0;
inline constexpr uint16_t OMBRIX_BOF = 8705;
inline constexpr uint16_t OMBRIX_EOF = 8706;
inline constexpr uint16_t OMBRIX_KEYORRECDELETED = 8708;
inline constexpr uint16_t OMBRIX_NOCURRREC = 8709;
inline constexpr uint16_t OMBRIX_RECNOTFOUND = 8710;
inline constexpr uint16_t OMBRIX_ENDOFBLOB = 8711;
inline constexpr uint16_t OMBRIX_HEADERCORRUPT = 8961;
inline constexpr uint16_t OMBRIX_FILECORRUPT = 8962;
inline constexpr uint16_t OMBRIX_MEMOCORRUPT = 8963;
inline constexpr uint16_t OMBRIX_INDEXCORRUPT = 8965;
inline constexpr uint16_t OMBRIX_READERR = 9217;
inline constexpr uint16_t OMBRIX_WRITEERR = 9218;
inline constexpr uint16_t OMBRIX_RECTOOBIG = 9477;
inline constexpr uint16_t OMBRIX_TABLEFULL = 9479;
inline constexpr uint16_t OMBRIX_DATABASEFULL = 9480;
inline constexpr uint16_t OMBRIX_INTERNALLIMIT = 9482;
inline constexpr uint16_t OMBRIX_INDEXLIMIT = 9487;
inline constexpr uint16_t OMBRIX_FLDLIMIT = 9492;
inline constexpr uint16_t OMBRIX_OPENBLOBLIMIT = 9494;
inline constexpr uint16_t OMBRIX_BLOBLIMIT = 9498;
inline constexpr uint16_t OMBRIX_KEYVIOL = 9729;
inline constexpr uint16_t OMBRIX_MINVALERR = 9730;
inline constexpr uint16_t OMBRIX_MAXVALERR = 9731;
inline constexpr uint16_t OMBRIX_REQDERR = 9732;
inline constexpr uint16_t OMBRIX_OUTOFRANGE = 9985;
inline constexpr uint16_t OMBRIX_PRIMARYKEYREDEFINE = 9993;
inline constexpr uint16_t OMBRIX_INVALIDBLOBOFFSET = 9998;
inline constexpr uint16_t OMBRIX_INVALIDFLDTYPE = 10000;
inline constexpr uint16_t OMBRIX_INVALIDVCHKSTRUCT = 10006;
inline constexpr uint16_t OMBRIX_INDEXNAMEREQUIRED = 10010;
inline constexpr uint16_t OMBRIX_INVALIDPASSWORD = 10015;
inline constexpr uint16_t OMBRIX_INVALIDINDEXNAME = 10022;
inline constexpr uint16_t OMBRIX_INVALIDIDXDESC = 10023;
inline constexpr uint16_t OMBRIX_INVALIDKEY = 10026;
inline constexpr uint16_t OMBRIX_INDEXEXISTS = 10027;
inline constexpr uint16_t OMBRIX_INVALIDBLOBLEN = 10029;
inline constexpr uint16_t OMBRIX_INVALIDBLOBHANDLE = 10030;
inline constexpr uint16_t OMBRIX_TABLEOPEN = 10031;
inline constexpr uint16_t OMBRIX_INVALIDFIELDNAME = 10038;
inline constexpr uint16_t OMBRIX_NOSUCHFILTER = 10050;
inline constexpr uint16_t OMBRIX_INVALIDFILTER = 10051;
inline constexpr uint16_t OMBRIX_LOCKREADLOCK = 10221;
inline constexpr uint16_t OMBRIX_LOCKREADUNLOCK = 10222;
inline constexpr uint16_t OMBRIX_LOCKWRITELOCK = 10223;
inline constexpr uint16_t OMBRIX_LOCKWRITEUNLOCK = 10224;
inline constexpr uint16_t OMBRIX_READLOCK = 10225;
inline constexpr uint16_t OMBRIX_READUNLOCK = 10226;
inline constexpr uint16_t OMBRIX_WRITELOCK = 10227;
inline constexpr uint16_t OMBRIX_WRITEUNLOCK = 10228;
inline constexpr uint16_t OMBRIX_TRANSLOCK = 10229;
inline constexpr uint16_t OMBRIX_TRANSUNLOCK = 10230;
inline constexpr uint16_t OMBRIX_LOCKED = 10241;
inline constexpr uint16_t OMBRIX_UNLOCKFAILED = 10242;
inline constexpr uint16_t OMBRIX_NEEDEXCLACCESS = 10253;
inline constexpr uint16_t OMBRIX_RECLOCKFAILED = 10258;
inline constexpr uint16_t OMBRIX_NOTSUFFTABLERIGHTS = 10498;
inline constexpr uint16_t OMBRIX_NOTABLOB = 10753;
inline constexpr uint16_t OMBRIX_OSENOENT = 11010;
inline constexpr uint16_t OMBRIX_OSEMFILE = 11012;
inline constexpr uint16_t OMBRIX_OSEACCES = 11013;
inline constexpr uint16_t OMBRIX_OSEBADF = 11014;
inline constexpr uint16_t OMBRIX_OSENOMEM = 11016;
inline constexpr uint16_t OMBRIX_OSENODEV = 11023;
inline constexpr uint16_t OMBRIX_OSENOTSAM = 11025;
inline constexpr uint16_t OMBRIX_OSUNKNOWN = 11047;
inline constexpr uint16_t OMBRIX_REMOTECOMMLOST = 11276;
inline constexpr uint16_t OMBRIX_REMOTEENCRYPTREQ = 11277;
inline constexpr uint16_t OMBRIX_REMOTEUNKNOWN = 11279;
inline constexpr uint16_t OMBRIX_REMOTECONNECT = 11280;
inline constexpr uint16_t OMBRIX_REMOTENOLOGIN = 11281;
inline constexpr uint16_t OMBRIX_REMOTEMAXCONNECT = 11282;
inline constexpr uint16_t OMBRIX_REMOTEADDRESSBLOCK = 11283;
inline constexpr uint16_t OMBRIX_REMOTECALLBACK = 11284;
inline constexpr uint16_t OMBRIX_REMOTECALLBACKERR = 11285;
inline constexpr uint16_t OMBRIX_REMOTEVERSION = 11286;
inline constexpr uint16_t OMBRIX_REMOTEINVLOGIN = 11287;
inline constexpr uint16_t OMBRIX_REMOTENOTAUTH = 11288;
inline constexpr uint16_t OMBRIX_REMOTENOTADMIN = 11289;
inline constexpr uint16_t OMBRIX_REMOTEINVUSER = 11290;
inline constexpr uint16_t OMBRIX_REMOTENOUSER = 11291;
inline constexpr uint16_t OMBRIX_REMOTEDUPUSER = 11292;
inline constexpr uint16_t OMBRIX_REMOTEINVDB = 11293;
inline constexpr uint16_t OMBRIX_REMOTENODB = 11294;
inline constexpr uint16_t OMBRIX_REMOTEDUPDB = 11295;
inline constexpr uint16_t OMBRIX_REMOTEINVDBUSER = 11296;
inline constexpr uint16_t OMBRIX_REMOTENODBUSER = 11297;
inline constexpr uint16_t OMBRIX_REMOTEDUPDBUSER = 11298;
inline constexpr uint16_t OMBRIX_REMOTEINVREQUEST = 11308;
inline constexpr uint16_t OMBRIX_IMPORTERROR = 11309;
inline constexpr uint16_t OMBRIX_EXPORTERROR = 11310;
inline constexpr uint16_t OMBRIX_LOADSTREAMERROR = 11312;
inline constexpr uint16_t OMBRIX_SAVESTREAMERROR = 11313;
inline constexpr uint16_t OMBRIX_TRIGGERERROR = 11314;
inline constexpr uint16_t OMBRIX_SQLPARSE = 11949;
inline constexpr uint16_t OMBRIX_SQLEXEC = 11950;
inline constexpr uint16_t OMBRIX_OLDVERSION = 12035;
inline constexpr uint16_t OMBRIX_BADSIGNATURE = 12036;
inline constexpr uint16_t OMBRIX_SEARCHCOLREQD = 12292;
inline constexpr uint16_t OMBRIX_TABLEEXISTS = 13060;
inline constexpr uint16_t OMBRIX_COMPRESS = 15001;
inline constexpr uint16_t OMBRIX_UNCOMPRESS = 15002;
inline constexpr uint16_t OMBRIX_CANNOTLOADLDDRV = 15878;

// Where an error happened. Every member is optional; RaiseError takes one of these so that
// a caller names only what it knows:
//   Engine().RaiseError(OMBRIX_KEYVIOL, {.TableName = Name, .IndexName = Index});
// The members are in the order RaiseError has always taken them, which designated
// initializers must follow. Every member has a default initializer so that naming only some
// of them draws no missing-initializer warning.
struct TOMBRIXErrorContext {
    std::string RemoteName{};
    std::string UserName{};
    std::string DatabaseName{};
    std::string TableName{};  // for file errors: the file name
    std::string FieldName{};
    std::string IndexName{};
    std::string Message{};
    std::string ProcedureName{};
    std::string EventName{};
    uint32_t Line = 0;
    uint32_t Column = 0;
    uint32_t SessionID = 0;
};

// The message of ErrorCode with its placeholders filled from Context ("An unknown error
// occurred" for a code without a message). OSErrorNumber fills the "error %u" of 11047.
// Values are inserted as they are: a '%' in a name is no placeholder.
std::string GetErrorString(uint16_t ErrorCode, const TOMBRIXErrorContext& Context, uint32_t OSErrorNumber = 0);

// The constant name of a code ("OMBRIX_KEYVIOL"), empty for codes without one.
std::string TranslateErrorConstant(uint16_t ErrorCode);

// The engine code for an operating-system error number (the platform's error numbers): file not found and
// path not found 11010, too many open files 11012, access denied and sharing or lock
// conflicts 11013, bad handle 11014, out of memory 11016, no such device 11023, not the
// same device 11025, anything else 11047.
uint16_t MapOSErrorToEngineCode(int OSError);

// The engine's coded exception. Its message is "OMBRIX Engine Error # <code> <text>" with
// the text of GetErrorString.
class EOMBRIXEngineError : public EDatabaseError {
public:
    // Copies the last error context of the global engine (what RaiseError has just stored).
    explicit EOMBRIXEngineError(uint16_t ErrorCode);
    // Copies the last error context of Source.
    EOMBRIXEngineError(const TOMBRIXEngineManager& Source, uint16_t ErrorCode);
    // Builds the error from explicit values.
    EOMBRIXEngineError(uint16_t ErrorCode, uint32_t OSErrorCode, uint32_t SocketErrorCode,
                       const TOMBRIXErrorContext& Context);

    uint16_t ErrorCode() const noexcept { return FErrorCode; }
    uint32_t OSErrorCode() const noexcept { return FOSErrorCode; }
    uint32_t SocketErrorCode() const noexcept { return FSocketErrorCode; }
    const std::string& ErrorRemoteName() const noexcept { return FErrorRemoteName; }
    const std::string& ErrorUserName() const noexcept { return FErrorUserName; }
    const std::string& ErrorDatabaseName() const noexcept { return FErrorDatabaseName; }
    const std::string& ErrorTableName() const noexcept { return FErrorTableName; }
    const std::string& ErrorFieldName() const noexcept { return FErrorFieldName; }
    const std::string& ErrorIndexName() const noexcept { return FErrorIndexName; }
    const std::string& ErrorMessage() const noexcept { return FErrorMessage; }
    const std::string& ErrorProcedureName() const noexcept { return FErrorProcedureName; }
    const std::string& ErrorEventName() const noexcept { return FErrorEventName; }
    uint32_t ErrorLine() const noexcept { return FErrorLine; }
    uint32_t ErrorColumn() const noexcept { return FErrorColumn; }

private:
    uint16_t FErrorCode = 0;
    uint32_t FOSErrorCode = 0;
    uint32_t FSocketErrorCode = 0;
    std::string FErrorRemoteName;
    std::string FErrorUserName;
    std::string FErrorDatabaseName;
    std::string FErrorTableName;
    std::string FErrorFieldName;
    std::string FErrorIndexName;
    std::string FErrorMessage;
    std::string FErrorProcedureName;
    std::string FErrorEventName;
    uint32_t FErrorLine = 0;
    uint32_t FErrorColumn = 0;
};

}  // namespace ombrix
