/*
 * Turns a 16-bit engine error code into readable text, into its constant name, or into the coded
 * exception, all from one constant table sorted by code. A binary search finds the entry; its
 * message template is then copied piece by piece, and each placeholder is replaced by the context
 * item that the entry's argument letters name. The formatting loop makes few checks of its own,
 * because the table is verified while compiling and a wrong entry stops the build. The exception
 * constructors gather the recorded context and error numbers, format the message once and keep
 * copies of the values. Operating-system error numbers enter through a separate mapping, which
 * yields codes of the same table.
 */
#include "engine/core/ombrix_errors.h"
#include "engine/platform/platform_os.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/core/ombrix_engine_manager.h"

namespace ombrix {

namespace {

// Each message names its placeholders; Args lists, in placeholder order, which context
// item fills each one:
//   T table (or file) name   I index name   F field name   D database name
//   R remote name            U user name    P procedure    E event name
//   M message                L line         C column       S session ID
//   O operating-system error number
// S, L, C and O fill "%u", the others "%s". The table is checked at compile time below.
struct TErrorEntry {
    // Sort key of the table. Codes must ascend strictly, so a code can appear only once.
    uint16_t Code;
    // Must not be nullptr: TranslateErrorConstant builds a std::string straight from it, and that
    // is undefined for a null pointer.
    const char* Constant;  // "" when the code has no constant name
    // An empty text and nullptr mean different things. OMBRIX_NONE has "" and formats to an empty
    // string, while OMBRIX_REMOTECALLBACK has nullptr and formats to the unknown-error text.
    const char* Message;   // nullptr when the code has no message of its own
    // One letter for each placeholder, "" when there are none, and not nullptr, since the table
    // check reads its first character. The order is that of the wording: "IT" puts the index name
    // before the table name.
    const char* Args;
};

// The array's size is deduced from the initializers, so adding an entry needs no count to be
// changed. It has to go at its numeric place, though, as 10243 stands between 10242 and 10253,
// because the lookup relies on the order. The table must stay constexpr for the compile-time check
// to read it.
constexpr std::array kErrors{
    TErrorEntry{OMBRIX_NONE, "OMBRIX_NONE", "", ""},
    TErrorEntry{OMBRIX_BOF, "OMBRIX_BOF", "Beginning of table '%s' unexpectedly encountered", "T"},
    TErrorEntry{OMBRIX_EOF, "OMBRIX_EOF", "End of table '%s' unexpectedly encountered", "T"},
    TErrorEntry{OMBRIX_KEYORRECDELETED, "OMBRIX_KEYORRECDELETED",
                "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", "T"},
    TErrorEntry{OMBRIX_NOCURRREC, "OMBRIX_NOCURRREC", "No current record in the table '%s'", "T"},
    TErrorEntry{OMBRIX_RECNOTFOUND, "OMBRIX_RECNOTFOUND", "Record not found in the table '%s'", "T"},
    TErrorEntry{OMBRIX_ENDOFBLOB, "OMBRIX_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", "T"},
    TErrorEntry{OMBRIX_HEADERCORRUPT, "OMBRIX_HEADERCORRUPT", "Header information corrupt in the table '%s'", "T"},
    TErrorEntry{OMBRIX_FILECORRUPT, "OMBRIX_FILECORRUPT", "Data record buffers corrupt in the table '%s'", "T"},
    TErrorEntry{OMBRIX_MEMOCORRUPT, "OMBRIX_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", "T"},
    TErrorEntry{OMBRIX_INDEXCORRUPT, "OMBRIX_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", "T"},
    TErrorEntry{OMBRIX_READERR, "OMBRIX_READERR", "Error reading from the table or backup file '%s'", "T"},
    TErrorEntry{OMBRIX_WRITEERR, "OMBRIX_WRITEERR", "Error writing to the table or backup file '%s'", "T"},
    TErrorEntry{OMBRIX_RECTOOBIG, "OMBRIX_RECTOOBIG", "Maximum record size exceeded in the table '%s'", "T"},
    TErrorEntry{OMBRIX_TABLEFULL, "OMBRIX_TABLEFULL", "The table '%s' is full and cannot contain any more data", "T"},
    TErrorEntry{OMBRIX_DATABASEFULL, "OMBRIX_DATABASEFULL",
                "The database '%s' is full and cannot contain any more tables", "D"},
    TErrorEntry{OMBRIX_INTERNALLIMIT, "OMBRIX_INTERNALLIMIT", "Too many filters defined for the table '%s'", "T"},
    TErrorEntry{OMBRIX_INDEXLIMIT, "OMBRIX_INDEXLIMIT",
                "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields "
                "in an index exceeded in the table '%s'",
                "T"},
    TErrorEntry{OMBRIX_FLDLIMIT, "OMBRIX_FLDLIMIT",
                "Maximum or minimum limits on number of fields exceeded in the table '%s'", "T"},
    TErrorEntry{OMBRIX_OPENBLOBLIMIT, "OMBRIX_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", "T"},
    TErrorEntry{OMBRIX_BLOBLIMIT, "OMBRIX_BLOBLIMIT",
                "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", "T"},
    TErrorEntry{OMBRIX_KEYVIOL, "OMBRIX_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", "IT"},
    TErrorEntry{OMBRIX_MINVALERR, "OMBRIX_MINVALERR",
                "The value for the field '%s' in the table '%s' is below the minimum allowable value", "FT"},
    TErrorEntry{OMBRIX_MAXVALERR, "OMBRIX_MAXVALERR",
                "The value for the field '%s' in the table '%s' is above the maximum allowable value", "FT"},
    TErrorEntry{OMBRIX_REQDERR, "OMBRIX_REQDERR", "A value must be provided for the field '%s' in the table '%s'",
                "FT"},
    TErrorEntry{OMBRIX_OUTOFRANGE, "OMBRIX_OUTOFRANGE",
                "Invalid field number or name '%s' specified for the table '%s'", "FT"},
    TErrorEntry{OMBRIX_PRIMARYKEYREDEFINE, "OMBRIX_PRIMARYKEYREDEFINE",
                "A primary index is already defined for the table '%s' and cannot be added again", "T"},
    TErrorEntry{OMBRIX_INVALIDBLOBOFFSET, "OMBRIX_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '%s' specified",
                "T"},
    TErrorEntry{OMBRIX_INVALIDFLDTYPE, "OMBRIX_INVALIDFLDTYPE",
                "Invalid field definition specified for the field '%s' in the table '%s'", "FT"},
    TErrorEntry{OMBRIX_INVALIDVCHKSTRUCT, "OMBRIX_INVALIDVCHKSTRUCT",
                "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'",
                "FT"},
    TErrorEntry{OMBRIX_INDEXNAMEREQUIRED, "OMBRIX_INDEXNAMEREQUIRED",
                "The secondary index name is missing or not specified for the table '%s'", "T"},
    TErrorEntry{OMBRIX_INVALIDPASSWORD, "OMBRIX_INVALIDPASSWORD", "Password provided for the table '%s' is invalid",
                "T"},
    TErrorEntry{OMBRIX_INVALIDINDEXNAME, "OMBRIX_INVALIDINDEXNAME",
                "Invalid secondary index name '%s' specified for the table '%s'", "IT"},
    TErrorEntry{OMBRIX_INVALIDIDXDESC, "OMBRIX_INVALIDIDXDESC",
                "Invalid field number '%s' specified in the index '%s' for the table '%s'", "FIT"},
    TErrorEntry{OMBRIX_INVALIDKEY, "OMBRIX_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'",
                "IT"},
    TErrorEntry{OMBRIX_INDEXEXISTS, "OMBRIX_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'",
                "IT"},
    TErrorEntry{OMBRIX_INVALIDBLOBLEN, "OMBRIX_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", "T"},
    TErrorEntry{OMBRIX_INVALIDBLOBHANDLE, "OMBRIX_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '%s' specified",
                "T"},
    TErrorEntry{OMBRIX_TABLEOPEN, "OMBRIX_TABLEOPEN", "The table '%s' is already in use", "T"},
    TErrorEntry{OMBRIX_INVALIDFIELDNAME, "OMBRIX_INVALIDFIELDNAME",
                "Invalid or duplicate field name '%s' specified for the table '%s'", "FT"},
    TErrorEntry{OMBRIX_NOSUCHFILTER, "OMBRIX_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", "T"},
    TErrorEntry{OMBRIX_INVALIDFILTER, "OMBRIX_INVALIDFILTER",
                "Filter error for the table '%s' - %s at line %u, column %u", "TMLC"},
    TErrorEntry{OMBRIX_LOCKREADLOCK, "OMBRIX_LOCKREADLOCK", "Cannot read lock the lock file for the database '%s'", "D"},
    TErrorEntry{OMBRIX_LOCKREADUNLOCK, "OMBRIX_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '%s'",
                "D"},
    TErrorEntry{OMBRIX_LOCKWRITELOCK, "OMBRIX_LOCKWRITELOCK", "Cannot write lock the lock file for the database '%s'",
                "D"},
    TErrorEntry{OMBRIX_LOCKWRITEUNLOCK, "OMBRIX_LOCKWRITEUNLOCK",
                "Cannot write unlock the lock file for the database '%s'", "D"},
    TErrorEntry{OMBRIX_READLOCK, "OMBRIX_READLOCK", "Cannot read lock the table '%s'", "T"},
    TErrorEntry{OMBRIX_READUNLOCK, "OMBRIX_READUNLOCK", "Cannot read unlock the table '%s'", "T"},
    TErrorEntry{OMBRIX_WRITELOCK, "OMBRIX_WRITELOCK", "Cannot write lock the table '%s'", "T"},
    TErrorEntry{OMBRIX_WRITEUNLOCK, "OMBRIX_WRITEUNLOCK", "Cannot write unlock the table '%s'", "T"},
    TErrorEntry{OMBRIX_TRANSLOCK, "OMBRIX_TRANSLOCK", "Transaction cannot lock the database '%s'", "D"},
    TErrorEntry{OMBRIX_TRANSUNLOCK, "OMBRIX_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", "D"},
    TErrorEntry{OMBRIX_LOCKED, "OMBRIX_LOCKED", "Cannot lock the table '%s'", "T"},
    TErrorEntry{OMBRIX_UNLOCKFAILED, "OMBRIX_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", "T"},
    TErrorEntry{10243, "", "Cannot lock the session (ID: %u)", "S"},
    TErrorEntry{OMBRIX_NEEDEXCLACCESS, "OMBRIX_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", "T"},
    TErrorEntry{OMBRIX_RECLOCKFAILED, "OMBRIX_RECLOCKFAILED", "Cannot lock record in the table '%s'", "T"},
    TErrorEntry{OMBRIX_NOTSUFFTABLERIGHTS, "OMBRIX_NOTSUFFTABLERIGHTS",
                "Insufficient rights to the table '%s', a password is required", "T"},
    TErrorEntry{OMBRIX_NOTABLOB, "OMBRIX_NOTABLOB", "Invalid BLOB field '%s' specified for the table '%s'", "FT"},
    TErrorEntry{OMBRIX_OSENOENT, "OMBRIX_OSENOENT", "Table or backup file '%s' does not exist", "T"},
    TErrorEntry{OMBRIX_OSEMFILE, "OMBRIX_OSEMFILE",
                "Too many operating system files open while attempting to open the table '%s'", "T"},
    TErrorEntry{OMBRIX_OSEACCES, "OMBRIX_OSEACCES", "Access denied to table or backup file '%s'", "T"},
    TErrorEntry{OMBRIX_OSEBADF, "OMBRIX_OSEBADF", "Invalid operating system file handle for the table '%s'", "T"},
    TErrorEntry{OMBRIX_OSENOMEM, "OMBRIX_OSENOMEM",
                "There is insufficient operating system memory available for the current operation", ""},
    TErrorEntry{OMBRIX_OSENODEV, "OMBRIX_OSENODEV",
                "Access denied to logical operating system device for the table '%s'", "T"},
    TErrorEntry{OMBRIX_OSENOTSAM, "OMBRIX_OSENOTSAM", "The table or backup file '%s' has been moved", "T"},
    TErrorEntry{OMBRIX_OSUNKNOWN, "OMBRIX_OSUNKNOWN",
                "An unknown operating system error %u occurred with the table or backup file '%s'", "OT"},
    TErrorEntry{OMBRIX_REMOTECOMMLOST, "OMBRIX_REMOTECOMMLOST",
                "The connection to the database server at '%s' has been lost", "R"},
    TErrorEntry{OMBRIX_REMOTEENCRYPTREQ, "OMBRIX_REMOTEENCRYPTREQ",
                "The database server at '%s' requires an encrypted connection", "R"},
    TErrorEntry{OMBRIX_REMOTEUNKNOWN, "OMBRIX_REMOTEUNKNOWN",
                "An unknown error ('%s') occurred with the connection to the database server at '%s', please check "
                "the server log",
                "MR"},
    TErrorEntry{OMBRIX_REMOTECONNECT, "OMBRIX_REMOTECONNECT",
                "A connection to the database server at '%s' cannot be established", "R"},
    TErrorEntry{OMBRIX_REMOTENOLOGIN, "OMBRIX_REMOTENOLOGIN",
                "A connection to the database server at '%s' cannot be established, the server is not accepting new "
                "logins",
                "R"},
    TErrorEntry{OMBRIX_REMOTEMAXCONNECT, "OMBRIX_REMOTEMAXCONNECT",
                "A connection to the database server at '%s' cannot be established, the maximum number of server or "
                "user connections has been reached",
                "R"},
    TErrorEntry{OMBRIX_REMOTEADDRESSBLOCK, "OMBRIX_REMOTEADDRESSBLOCK",
                "A connection to the database server at '%s' cannot be established, the client address is blocked",
                "R"},
    TErrorEntry{OMBRIX_REMOTECALLBACK, "OMBRIX_REMOTECALLBACK", nullptr, ""},
    TErrorEntry{OMBRIX_REMOTECALLBACKERR, "OMBRIX_REMOTECALLBACKERR",
                "A server callback error occurred for the database server at '%s'", "R"},
    TErrorEntry{OMBRIX_REMOTEVERSION, "OMBRIX_REMOTEVERSION",
                "A call to the database server at '%s' failed, the client engine version does not match the server",
                "R"},
    TErrorEntry{OMBRIX_REMOTEINVLOGIN, "OMBRIX_REMOTEINVLOGIN",
                "A connection to the database server at '%s' cannot be established, the login information provided "
                "is invalid",
                "R"},
    TErrorEntry{OMBRIX_REMOTENOTAUTH, "OMBRIX_REMOTENOTAUTH",
                "The user '%s' is not authorized to perform this operation with the database '%s' on the database "
                "server at '%s'",
                "UDR"},
    TErrorEntry{OMBRIX_REMOTENOTADMIN, "OMBRIX_REMOTENOTADMIN",
                "The user '%s' is not authorized to perform administration functions on the database server at '%s'",
                "UR"},
    TErrorEntry{OMBRIX_REMOTEINVUSER, "OMBRIX_REMOTEINVUSER", "The user name is either invalid or blank", ""},
    TErrorEntry{OMBRIX_REMOTENOUSER, "OMBRIX_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'",
                "UR"},
    TErrorEntry{OMBRIX_REMOTEDUPUSER, "OMBRIX_REMOTEDUPUSER",
                "The user '%s' already exists on the database server at '%s'", "UR"},
    TErrorEntry{OMBRIX_REMOTEINVDB, "OMBRIX_REMOTEINVDB", "The database name or directory is either invalid or blank", ""},
    TErrorEntry{OMBRIX_REMOTENODB, "OMBRIX_REMOTENODB",
                "The database '%s' does not exist on the database server at '%s'", "DR"},
    TErrorEntry{OMBRIX_REMOTEDUPDB, "OMBRIX_REMOTEDUPDB",
                "The database '%s' already exists on the database server at '%s'", "DR"},
    TErrorEntry{OMBRIX_REMOTEINVDBUSER, "OMBRIX_REMOTEINVDBUSER", "The database user name is either invalid or blank",
                ""},
    TErrorEntry{OMBRIX_REMOTENODBUSER, "OMBRIX_REMOTENODBUSER",
                "The database user '%s' does not exist for the database '%s' on the database server at '%s'", "UDR"},
    TErrorEntry{OMBRIX_REMOTEDUPDBUSER, "OMBRIX_REMOTEDUPDBUSER",
                "The database user '%s' already exists for the database '%s' on the database server at '%s'", "UDR"},
    TErrorEntry{11299, "", "The procedure name is either invalid or blank", ""},
    TErrorEntry{11300, "", "The procedure '%s' does not exist on the database server at '%s'", "PR"},
    TErrorEntry{11301, "", "The procedure '%s' already exists on the database server at '%s'", "PR"},
    TErrorEntry{11302, "", "The procedure user name is either invalid or blank", ""},
    // The procedure-user messages take the user, the procedure and the remote name, although
    // the wording speaks of a database in the middle: the procedure name is what fills it.
    TErrorEntry{11303, "",
                "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'", "UPR"},
    TErrorEntry{11304, "",
                "The procedure user '%s' already exists for the database '%s' on the database server at '%s'", "UPR"},
    TErrorEntry{11305, "", "The event name is either invalid or blank", ""},
    TErrorEntry{11306, "", "The event '%s' does not exist on the database server at '%s'", "ER"},
    TErrorEntry{11307, "", "The event '%s' already exists on the database server at '%s'", "ER"},
    TErrorEntry{OMBRIX_REMOTEINVREQUEST, "OMBRIX_REMOTEINVREQUEST",
                "An invalid or unknown request was made to the database server at '%s'", "R"},
    TErrorEntry{OMBRIX_IMPORTERROR, "OMBRIX_IMPORTERROR", "An error occurred during the import into the table '%s' - %s",
                "TM"},
    TErrorEntry{OMBRIX_EXPORTERROR, "OMBRIX_EXPORTERROR", "An error occurred during the export from the table '%s' - %s",
                "TM"},
    TErrorEntry{OMBRIX_LOADSTREAMERROR, "OMBRIX_LOADSTREAMERROR",
                "An error occurred during the loading of a stream into the table '%s' - %s", "TM"},
    TErrorEntry{OMBRIX_SAVESTREAMERROR, "OMBRIX_SAVESTREAMERROR",
                "An error occurred during the saving of the table '%s' to a stream - %s", "TM"},
    TErrorEntry{OMBRIX_TRIGGERERROR, "OMBRIX_TRIGGERERROR", "An error occurred during a trigger on the table '%s' - %s",
                "TM"},
    TErrorEntry{11315, "", "An error occurred during a transaction trigger on the database '%s' - %s", "DM"},
    TErrorEntry{OMBRIX_SQLPARSE, "OMBRIX_SQLPARSE", "SQL parsing error - %s at line %u, column %u", "MLC"},
    TErrorEntry{OMBRIX_SQLEXEC, "OMBRIX_SQLEXEC", "SQL execution error - %s", "M"},
    TErrorEntry{OMBRIX_OLDVERSION, "OMBRIX_OLDVERSION", "The table '%s' is not the correct version", "T"},
    TErrorEntry{OMBRIX_BADSIGNATURE, "OMBRIX_BADSIGNATURE", "The table or backup file '%s' is not valid", "T"},
    TErrorEntry{OMBRIX_SEARCHCOLREQD, "OMBRIX_SEARCHCOLREQD",
                "Invalid field '%s' specified for the index '%s' in the table '%s'", "FIT"},
    TErrorEntry{OMBRIX_TABLEEXISTS, "OMBRIX_TABLEEXISTS", "The table '%s' already exists", "T"},
    TErrorEntry{OMBRIX_COMPRESS, "OMBRIX_COMPRESS", "Error compressing data", ""},
    TErrorEntry{OMBRIX_UNCOMPRESS, "OMBRIX_UNCOMPRESS", "Error uncompressing data", ""},
    TErrorEntry{OMBRIX_CANNOTLOADLDDRV, "OMBRIX_CANNOTLOADLDDRV",
                "The locale support for the table '%s' is not available or installed", "T"},
};

// Returned both for a code that is not in the table and for a listed code whose message is
// nullptr.
constexpr const char* kUnknownError = "An unknown error occurred";

// Tells the check which letters belong to "%u". AppendArg holds the matching conversions to
// decimal text, so a new number letter has to be added in both places; a new text letter needs
// only a case in AppendArg.
constexpr bool IsNumberArg(char Kind) {
    return Kind == 'S' || Kind == 'L' || Kind == 'C' || Kind == 'O';
}

// Every placeholder of a message must have an argument of the right kind, and no more.
constexpr bool ArgsMatchPlaceholders(const TErrorEntry& Entry) {
    // A null message has no placeholders, so it may list no arguments. This test has to come
    // first, because building a string_view from a null pointer is undefined.
    if (Entry.Message == nullptr) return Entry.Args[0] == '\0';
    std::string_view Text(Entry.Message);
    std::string_view Args(Entry.Args);
    size_t Arg = 0;
    for (size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '%') continue;
        // Rejects a '%' that ends the text and a placeholder with no letter left for it. It also
        // guards the two index accesses that follow, so it must stay ahead of them.
        if (I + 1 >= Text.size() || Arg >= Args.size()) return false;
        const char Conversion = Text[I + 1];
        // A number letter under "%s" is refused here, and a text letter under "%u" in the next
        // test. 'F' counts as text even where the wording says "field number", as in
        // OMBRIX_INVALIDIDXDESC, because FieldName is a string.
        if (Conversion == 's' && IsNumberArg(Args[Arg])) return false;
        if (Conversion == 'u' && !IsNumberArg(Args[Arg])) return false;
        // Other conversions fail, "%%" among them, so a message cannot contain a literal percent
        // sign. GetErrorString depends on this: it takes a '%' and the character after it as one
        // placeholder without looking at the letter.
        if (Conversion != 's' && Conversion != 'u') return false;
        ++Arg;
        // Steps over the conversion letter; the loop's own increment then moves past it to the
        // next character of the text.
        ++I;
    }
    // Letters left over mean that the list is longer than the wording needs, which fails as well.
    return Arg == Args.size();
}

// Evaluated by the static_assert below, so the check costs nothing when the program runs.
constexpr bool TableIsValid() {
    for (size_t I = 0; I < kErrors.size(); ++I) {
        // The first entry has no predecessor, hence the test on I. Using >= instead of > refuses
        // equal neighbours too, so a duplicated code fails the build just as a misplaced one does.
        if (I > 0 && kErrors[I - 1].Code >= kErrors[I].Code) return false;  // sorted for the lookup
        if (!ArgsMatchPlaceholders(kErrors[I])) return false;
    }
    return true;
}
// Keep this assertion when changing the table or the formatter. FindError needs the ascending
// codes, and GetErrorString advances through the argument letters without testing for their end.
static_assert(TableIsValid(), "error table: codes must ascend and arguments must match the placeholders");

// Binary search by code. The result points into the constant table, so it stays valid for the life
// of the program and is not to be freed; nullptr means that the code is not listed. For example,
// 10244 makes lower_bound stop at 10253, the first code not below it, and the comparison then
// turns that into nullptr.
const TErrorEntry* FindError(uint16_t Code) {
    auto It = std::lower_bound(kErrors.begin(), kErrors.end(), Code,
                               [](const TErrorEntry& Entry, uint16_t Value) { return Entry.Code < Value; });
    // The end test must come before the dereference: a code above the last entry, 15878, yields
    // the end iterator. The second test is needed because lower_bound also stops at a larger code
    // when the exact one is absent.
    if (It == kErrors.end() || It->Code != Code) return nullptr;
    return &*It;
}

// Appends one context item to the text being built. Names go in unchanged and numbers in decimal.
// An item that the caller left out still fills its place with its default, so an unset table name
// shows as '' and an unset line as 0.
void AppendArg(std::string& Out, char Kind, const TOMBRIXErrorContext& Context, uint32_t OSErrorNumber) {
    switch (Kind) {
        case 'T': Out += Context.TableName; break;
        case 'I': Out += Context.IndexName; break;
        case 'F': Out += Context.FieldName; break;
        case 'D': Out += Context.DatabaseName; break;
        case 'R': Out += Context.RemoteName; break;
        case 'U': Out += Context.UserName; break;
        case 'P': Out += Context.ProcedureName; break;
        case 'E': Out += Context.EventName; break;
        case 'M': Out += Context.Message; break;
        case 'L': Out += std::to_string(Context.Line); break;
        case 'C': Out += std::to_string(Context.Column); break;
        case 'S': Out += std::to_string(Context.SessionID); break;
        // This number is not a member of the context, which is why it is passed alongside it.
        case 'O': Out += std::to_string(OSErrorNumber); break;
        // A letter without a case adds nothing, and the rest of the message is still produced.
        default: break;
    }
}

}  // namespace

std::string GetErrorString(uint16_t ErrorCode, const TOMBRIXErrorContext& Context, uint32_t OSErrorNumber) {
    const TErrorEntry* Entry = FindError(ErrorCode);
    // Both conditions give the same text, so a caller cannot tell an unlisted code from one
    // without a message. Code 0 passes this test, since its message is empty and not null, and
    // yields an empty string.
    if (Entry == nullptr || Entry->Message == nullptr) return kUnknownError;
    std::string_view Text(Entry->Message);
    const char* Arg = Entry->Args;
    std::string Result;
    // The extra 64 characters are only room for the inserted values, to spare reallocations.
    // Longer values simply make the string grow.
    Result.reserve(Text.size() + 64);
    for (size_t I = 0; I < Text.size(); ++I) {
        // The bound keeps the skip below within the text: a '%' in the last position would be
        // copied as an ordinary character.
        if (Text[I] == '%' && I + 1 < Text.size()) {
            // The letter decides what is inserted, not the 's' or 'u' in the text. Advancing Arg
            // unchecked relies on the compile-time match between letters and placeholders. Only
            // the template is scanned and the values go to Result, so a table named "50%s" is
            // inserted whole and takes no argument.
            AppendArg(Result, *Arg++, Context, OSErrorNumber);
            ++I;
        } else {
            Result += Text[I];
        }
    }
    return Result;
}

// An empty result has two causes: the code is not in the table, or it is listed without a name, as
// 10243 is.
std::string TranslateErrorConstant(uint16_t ErrorCode) {
    const TErrorEntry* Entry = FindError(ErrorCode);
    return Entry == nullptr ? std::string() : std::string(Entry->Constant);
}

// The platform layer first sorts the raw number into a class, so this switch does not depend on
// the number values of one operating system. It only picks the code: nothing is recorded or raised
// here.
uint16_t MapOSErrorToEngineCode(int OSError) {
    switch (platform::PlatformErrorClass(OSError)) {
        case platform::pcNotFound: return OMBRIX_OSENOENT;
        case platform::pcTooManyFiles: return OMBRIX_OSEMFILE;
        case platform::pcAccessDenied: return OMBRIX_OSEACCES;
        case platform::pcBadHandle: return OMBRIX_OSEBADF;
        case platform::pcNoMemory: return OMBRIX_OSENOMEM;
        case platform::pcNoDevice: return OMBRIX_OSENODEV;
        case platform::pcNotSameDevice: return OMBRIX_OSENOTSAM;
        // Invalid-argument errors get no code of their own and share the fallback. As the switch
        // has no default, a class that is not listed would also leave it and reach the return
        // below.
        case platform::pcInvalidArgument:
        case platform::pcOther: break;
    }
    // The message of this code is the only one in the table with an 'O' argument. Callers should
    // therefore keep the original number and pass it on when formatting, or the text will show 0.
    return OMBRIX_OSUNKNOWN;
}

namespace {

// Puts the prefix and the decimal code before the formatted message, as in "OMBRIX Engine Error #
// 9479 The table 'Orders' is full and cannot contain any more data". As a free function it can be
// called while the exception's base class is still being initialized.
std::string EngineErrorText(uint16_t ErrorCode, const std::string& Text) {
    return "OMBRIX Engine Error # " + std::to_string(ErrorCode) + " " + Text;
}

}  // namespace

// Delegates to the constructor below with the global engine as the source, so the same conditions
// on the recorded context apply.
EOMBRIXEngineError::EOMBRIXEngineError(uint16_t ErrorCode) : EOMBRIXEngineError(Engine(), ErrorCode) {}

// Reads the source's last error numbers and context as they stand at this moment, so they must
// have been stored before the exception is constructed. Nothing compares them with ErrorCode:
// values left from an earlier error would be formatted into this message.
EOMBRIXEngineError::EOMBRIXEngineError(const TOMBRIXEngineManager& Source, uint16_t ErrorCode)
    : EOMBRIXEngineError(ErrorCode, Source.LastOSErrorNumber, Source.LastSocketErrorNumber, Source.LastErrorContext()) {}

// The other two constructors end here. The base class is initialized before the members, so the
// message is formatted from the parameters and not from the F fields, which do not exist yet. The
// operating-system number shows up in the text only for 11047, but it is kept for every code, as
// is the socket number, which no message prints. The context's SessionID has no field here, so
// after construction it survives only in the text of 10243.
EOMBRIXEngineError::EOMBRIXEngineError(uint16_t ErrorCode, uint32_t OSErrorCode, uint32_t SocketErrorCode,
                                       const TOMBRIXErrorContext& Context)
    : EDatabaseError(EngineErrorText(ErrorCode, GetErrorString(ErrorCode, Context, OSErrorCode))),
      FErrorCode(ErrorCode),
      FOSErrorCode(OSErrorCode),
      FSocketErrorCode(SocketErrorCode),
      FErrorRemoteName(Context.RemoteName),
      FErrorUserName(Context.UserName),
      FErrorDatabaseName(Context.DatabaseName),
      FErrorTableName(Context.TableName),
      FErrorFieldName(Context.FieldName),
      FErrorIndexName(Context.IndexName),
      FErrorMessage(Context.Message),
      FErrorProcedureName(Context.ProcedureName),
      FErrorEventName(Context.EventName),
      FErrorLine(Context.Line),
      FErrorColumn(Context.Column) {}

}  // namespace ombrix
