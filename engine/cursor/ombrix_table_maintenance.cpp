// Whole-table operations (see ombrix_table_maintenance.h): definition checks, the table
// rewrite with its record copy, the index rebuild, and the verification and repair pass.
#include "engine/cursor/ombrix_table_maintenance.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <memory>
#include <unordered_set>

#include "engine/core/ombrix_engine_file.h"
#include "engine/core/ombrix_errors.h"
#include "engine/core/ombrix_version.h"
#include "engine/cursor/ombrix_cursor.h"
#include "engine/cursor/ombrix_maintenance_support.h"
#include "engine/expr/ombrix_expr_evaluator.h"
#include "engine/expr/ombrix_expr_token.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/storage/ombrix_index_keys.h"
#include "engine/storage/ombrix_text_index.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/support/ombrix_text.h"
#include "engine/table/ombrix_commit_journal.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"

namespace ombrix {

using maintenance::TCursorOwner;
using maintenance::TProgressReporter;
using maintenance::Quietly;

namespace {

// This text appears only in a log line of OMBRIXUpgradeTable and decides nothing. The comparison
// there uses the byte below, so the two have to change together.
constexpr const char* CurrentVersionText = "4.00";
constexpr uint8_t CurrentVersionByte = OMBRIX_TABLE_VERSION_BYTE;

// Declared noreturn because callers use it to end a path: NewNumber inside Renumber has no return
// statement after it. Field and index names that are left out go into the error as empty strings,
// and the database name comes from the manager.
[[noreturn]] void RaiseFor(TOMBRIXDatabaseManager& Database, uint16_t Code, const std::string& TableName,
                           const std::string& FieldName = {}, const std::string& IndexName = {}) {
    Engine().RaiseError(Code, {.DatabaseName = Database.GetProperDatabaseName(),
                               .TableName = TableName,
                               .FieldName = FieldName,
                               .IndexName = IndexName});
}

// The local date and time of a log line.
std::string NowText() {
    int32_t Day = 0;
    int32_t Ms = 0;
    DecodeTimestamp(LocalNowTimestamp(), Day, Ms);
    uint32_t Hour = 0;
    uint32_t Minute = 0;
    uint32_t Second = 0;
    uint32_t MSec = 0;
    DecodeTimeMs(Ms, Hour, Minute, Second, MSec);
    // The milliseconds are dropped. A time such as 08:05:09 takes eight characters and the
    // terminator.
    char Time[16];
    std::snprintf(Time, sizeof(Time), "%02u:%02u:%02u", Hour, Minute, Second);
    return FormatDate(Day) + " " + Time;
}

// CheckedStructure uses this one rule for the first character of both field and index names. It
// looks at a single character, so a caller has to rule out an empty name before passing Name[0].
bool ValidNameStart(char C) { return ValidIndexNameStart(C); }

// Replaces the whole content of Target. The locale is set on the emptied list before the words go
// in, and each word keeps its number. A text indexer thus gets its own copy of the stop words,
// independent of the list it was made from.
void CopyWords(TOMBRIXLocaleStringList& Target, const TOMBRIXLocaleStringList& Source) {
    Target.Clear();
    Target.SetLocaleID(Source.GetLocaleID());
    for (int32_t I = 0; I < Source.Count(); ++I) Target.Add(Source.Strings(I), Source.Numbers(I));
}

// --- Data-lost reporting ------------------------------------------------------------------

class TDataLoss {
public:
    // Only a reference to the events is kept, so the events object has to outlive this one. One
    // instance serves a whole operation, which lets an answer given for one record hold for later
    // ones.
    explicit TDataLoss(const TOMBRIXMaintenanceEvents& Events) : FEvents(Events) {}
    // Whether the operation goes on.
    bool Lost(TOMBRIXCursor* Sender, TDataLossCause Cause, const std::string& Context) {
        // There are two ways past the handler. Without one the starting answer true stands, so
        // losses are accepted silently. Once the handler has set FStopAsking, its last answer is
        // repeated: a handler that continues and stops asking at record 3 accepts the losses of
        // records 4 and later without another call.
        if (!FEvents.OnDataLost || FStopAsking) return FContinue;
        bool Continue = true;
        FEvents.OnDataLost(Sender, Cause, Context, Continue, FStopAsking);
        FContinue = Continue;
        return Continue;
    }

private:
    const TOMBRIXMaintenanceEvents& FEvents;
    bool FContinue = true;
    bool FStopAsking = false;
};

struct TAbandoned {};

// --- Structures ---------------------------------------------------------------------------

std::vector<TOMBRIXIndexDefinition> IndexList(const TOMBRIXTableStructure& S) {
    std::vector<TOMBRIXIndexDefinition> List;
    // The list is addressed by index position: 0 is the primary, the secondaries follow from 1,
    // and the text index sits at OMBRIX_TEXT_INDEX_POS. With two secondaries the positions from 3
    // up to the text entry stay default-constructed, and RebuildIndexes passes over them. A
    // structure without a primary gets the automatic one here.
    List.push_back(S.PrimaryIndex.KeyFieldCount() == 0 ? TOMBRIXIndexDefinition::AutoPrimary() : S.PrimaryIndex);
    for (const TOMBRIXIndexDefinition& Each : S.SecondaryIndexes) List.push_back(Each);
    // The resize opens the gap before the text entry, but it would also cut off secondaries that
    // reach beyond it. CheckedStructure has bounded their number before a structure comes here.
    List.resize(OMBRIX_TEXT_INDEX_POS + 1);
    List[OMBRIX_TEXT_INDEX_POS] = TOMBRIXIndexDefinition::TextIndex(S.TextIndexFields);
    return List;
}

void ParamsOf(const TOMBRIXTableStructure& S, TOMBRIXLocaleStringList& StopWords, TOMBRIXCharSet& Space,
              TOMBRIXCharSet& Include) {
    // The defaults are filled in first and remain when the structure gives no parameters. Given
    // parameters replace all three together, so an empty stop word list or an empty character set
    // in the structure means none at all and does not fall back to the default.
    GetDefaultTextIndexParams(StopWords, Space, Include);
    if (!S.TextIndexParamsGiven) return;
    StopWords.Clear();
    for (const std::string& Word : S.TextIndexStopWords)
        if (!Word.empty()) StopWords.Add(Word);
    Space.fill(0);
    for (char C : S.TextIndexSpaceChars) CharSetInclude(Space, static_cast<uint8_t>(C));
    Include.fill(0);
    for (char C : S.TextIndexIncludeChars) CharSetInclude(Include, static_cast<uint8_t>(C));
}

void StructureParams(TOMBRIXTableStructure& S, const TOMBRIXLocaleStringList& StopWords, const TOMBRIXCharSet& Space,
                     const TOMBRIXCharSet& Include) {
    // The reverse of ParamsOf. Setting the flag makes a structure read from a table carry its
    // parameters as given, so a table made from it receives the same ones and not the defaults.
    S.TextIndexParamsGiven = true;
    S.TextIndexStopWords.clear();
    for (int32_t I = 0; I < StopWords.Count(); ++I) S.TextIndexStopWords.push_back(StopWords.Strings(I));
    S.TextIndexSpaceChars.clear();
    S.TextIndexIncludeChars.clear();
    // The characters are collected in ascending code order, so two sets with the same members give
    // equal strings and SameParams can compare them directly. Code 0 is left out.
    for (uint32_t Code = 1; Code < 256; ++Code) {
        if (CharSetContains(Space, static_cast<uint8_t>(Code))) S.TextIndexSpaceChars += static_cast<char>(Code);
        if (CharSetContains(Include, static_cast<uint8_t>(Code))) S.TextIndexIncludeChars += static_cast<char>(Code);
    }
}

// Renumbers the fields 1 ... n in their order and the index key fields with them. Map
// receives, per new position, the number the caller gave the field.
void Renumber(TOMBRIXTableStructure& S, std::vector<uint16_t>* Map, TOMBRIXDatabaseManager& Database,
              const std::string& TableName) {
    // Given[I] remembers the caller's number for the field that is now I + 1. Fields given as 4,
    // 1, 7 become 1, 2, 3; a key on field 7 turns into a key on field 3, and Map receives 4, 1, 7.
    std::vector<uint16_t> Given;
    for (size_t I = 0; I < S.Fields.size(); ++I) {
        Given.push_back(S.Fields[I].FieldNum());
        S.Fields[I].SetFieldNum(static_cast<uint16_t>(I + 1));
    }
    auto NewNumber = [&](uint16_t Old, const std::string& IndexName) -> uint16_t {
        // The record ID and the record hash have fixed numbers outside the field list and are
        // passed through unchanged. Any other number has to be found among the given ones; if it
        // is not, the error carries the old number in place of a field name.
        if (Old == OMBRIX_RECORDID_FIELD_NUM || Old == OMBRIX_RECORDHASH_FIELD_NUM) return Old;
        for (size_t I = 0; I < Given.size(); ++I)
            if (Given[I] == Old) return static_cast<uint16_t>(I + 1);
        RaiseFor(Database, OMBRIX_INVALIDIDXDESC, TableName, std::to_string(Old), IndexName);
    };
    auto Apply = [&](TOMBRIXIndexDefinition& Index, const std::string& Name) {
        for (uint32_t K = 0; K < Index.KeyFieldCount(); ++K) Index.SetKeyField(K, NewNumber(Index.KeyField(K), Name));
    };
    // A missing or automatic primary holds no key field chosen by the caller, so there is nothing
    // to translate.
    if (S.PrimaryIndex.KeyFieldCount() > 0 && !S.PrimaryIndex.IsAutoPrimary()) Apply(S.PrimaryIndex, OMBRIX_PRIMARY_INDEX_NAME);
    for (TOMBRIXIndexDefinition& Each : S.SecondaryIndexes) Apply(Each, Trimmed(Each.IndexName()));
    for (uint16_t& Each : S.TextIndexFields) Each = NewNumber(Each, "Sys Text");
    if (Map != nullptr) *Map = Given;
}

void CheckIndex(TOMBRIXDatabaseManager& Database, const std::string& TableName, const TOMBRIXTableStructure& S,
                TOMBRIXIndexDefinition& Index, const std::string& Name, bool Secondary) {
    // An empty secondary index is refused, whereas CheckedStructure has already replaced an empty
    // primary by the automatic one. Key field numbers are used as positions in S.Fields from here
    // on (number 3 is S.Fields[2]), so Renumber must have run before.
    if (Secondary && Index.KeyFieldCount() == 0) RaiseFor(Database, OMBRIX_INVALIDIDXDESC, TableName, "0", Name);
    for (uint32_t K = 0; K < Index.KeyFieldCount(); ++K) {
        const uint16_t Num = Index.KeyField(K);
        if (Num == OMBRIX_RECORDID_FIELD_NUM || Num == OMBRIX_RECORDHASH_FIELD_NUM) continue;
        if (Num == 0 || Num > S.Fields.size())
            RaiseFor(Database, OMBRIX_INVALIDIDXDESC, TableName, std::to_string(Num), Name);
        if (S.Fields[Num - 1u].IsBlob())
            RaiseFor(Database, OMBRIX_SEARCHCOLREQD, TableName, S.Fields[Num - 1u].FieldName(), Name);
    }
    uint32_t KeySize = 0;
    const TOMBRIXKeyLayoutError Error =
        ComputeKeySize(Index, S.Fields.data(), static_cast<uint32_t>(S.Fields.size()), KeySize);
    // A key may take at most a third of the page that is left after 13 bytes. A page of 1,024
    // bytes allows (1024 - 13) / 3 = 337 bytes, one of 4,096 bytes allows 1,361. The general limit
    // OMBRIX_MAX_KEY_SIZE applies as well, so the smaller of the two decides.
    const uint32_t Limit = (S.IndexPageSize - 13u) / 3u;
    // The result klKeySize is let through here and left to the size test below; other layout
    // errors raise at once. Both tests answer with the same error code.
    if (Error != klOK && Error != klKeySize) RaiseFor(Database, OMBRIX_INVALIDKEY, TableName, {}, Name);
    if (KeySize == 0 || KeySize > OMBRIX_MAX_KEY_SIZE || KeySize > Limit)
        RaiseFor(Database, OMBRIX_INVALIDKEY, TableName, {}, Name);
    // The computed size is written back into the caller's definition. IndexNeedsRebuild later
    // compares key sizes, which works because both structures went through this check.
    Index.SetKeySize(static_cast<uint16_t>(KeySize));
}

// Every check of a new definition (the first failing one raises); the result is the
// structure as it is stored: sizes rounded, fields renumbered, lengths of the types without
// one zero, the primary definition unnamed and unique.
TOMBRIXTableStructure CheckedStructure(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                                       TOMBRIXTableStructure S, std::vector<uint16_t>* Map = nullptr) {
    // Sizes are rounded up to a multiple of 8 before the limits are tested: a page size of 1,021
    // becomes 1,024 and is accepted, while 1,016 stays and is refused. The structure handed back
    // carries the rounded sizes, so two checked structures can be compared field by field.
    S.IndexPageSize = (S.IndexPageSize + 7u) & ~7u;
    S.BlobBlockSize = (S.BlobBlockSize + 7u) & ~7u;
    if (S.Encrypted) {
        const std::string Password(Trimmed(S.Password));
        if (Password.empty() || Password.size() > 128) RaiseFor(Database, OMBRIX_INVALIDPASSWORD, TableName);
    }
    if (S.LocaleID != 0 && !Engine().IsValidLocale(S.LocaleID)) RaiseFor(Database, OMBRIX_CANNOTLOADLDDRV, TableName);
    if (S.Fields.empty() || S.Fields.size() > OMBRIX_MAX_FIELDS) RaiseFor(Database, OMBRIX_FLDLIMIT, TableName);
    if (S.IndexPageSize < 1024 || S.IndexPageSize > 16384) RaiseFor(Database, OMBRIX_INDEXLIMIT, TableName);
    if (S.SecondaryIndexes.size() > OMBRIX_MAX_SECONDARY_INDEXES) RaiseFor(Database, OMBRIX_INDEXLIMIT, TableName);
    if (S.BlobBlockSize < OMBRIX_MIN_BLOB_BLOCK_SIZE || S.BlobBlockSize > OMBRIX_MAX_BLOB_BLOCK_SIZE)
        RaiseFor(Database, OMBRIX_BLOBLIMIT, TableName);
    std::vector<std::string> Names;
    for (TOMBRIXFieldDefinition& Field : S.Fields) {
        const std::string Raw = Field.RawFieldName();
        std::string Name(Trimmed(Raw));
        // The shortened name serves the duplicate test and the error message. The length test
        // below uses the raw name, surrounding blanks included, so an overlong name is refused and
        // never stored in its cut form.
        if (Name.size() > OMBRIX_MAX_FIELD_NAME_LENGTH) Name.resize(OMBRIX_MAX_FIELD_NAME_LENGTH);
        const bool Bad = Name.empty() || Raw.size() > OMBRIX_MAX_FIELD_NAME_LENGTH || !ValidNameStart(Name[0]) ||
                         SameName(Name, OMBRIX_RECORDID_FIELD_NAME) || SameName(Name, OMBRIX_RECORDHASH_FIELD_NAME) ||
                         std::any_of(Names.begin(), Names.end(), [&](const std::string& N) { return SameName(N, Name); });
        if (Bad) RaiseFor(Database, OMBRIX_INVALIDFIELDNAME, TableName, Name);
        Names.push_back(Name);
        Field.SetFieldName(Name);
    }
    for (size_t I = 0; I < S.Fields.size(); ++I) {
        TOMBRIXFieldDefinition& Field = S.Fields[I];
        const uint16_t Num = Field.FieldNum();
        bool Bad = Field.DataType() == dtUnknown || !IsKnownDataType(Field.DataType());
        // Two fields must not share a number, because Renumber resolves a key field by the first
        // match and could pick the wrong one. Fields carrying the record ID or record hash number
        // are exempt from this comparison.
        if (Num != OMBRIX_RECORDID_FIELD_NUM && Num != OMBRIX_RECORDHASH_FIELD_NUM)
            for (size_t J = 0; J < I; ++J) Bad = Bad || S.Fields[J].FieldNum() == Num;
        if (!Bad && HasDeclaredLength(Field.DataType())) {
            // The limit for a string depends on its sub-type; the other types with a declared
            // length share the general maximum. For types without one a length left by the caller
            // is set to zero, so it cannot make two equal definitions look different.
            const uint16_t Max = Field.DataType() == dtString ? MaxDeclaredLength(Field.SubType()) : OMBRIX_MAX_STRING_LENGTH;
            Bad = Field.Length() == 0 || Field.Length() > Max;
        } else if (!Bad) {
            Field.SetLength(0);
        }
        if (Bad) RaiseFor(Database, OMBRIX_INVALIDFLDTYPE, TableName, Field.FieldName());
        // The data size has to be in place before CheckIndex computes key sizes from these
        // definitions. The default, minimum and maximum are then tested as texts against the
        // field's type; an empty text means none was given and is skipped.
        Field.ComputeDataSize();
        for (const std::string& Text : {Field.Default(), Field.Minimum(), Field.Maximum()})
            if (!Text.empty() && !IsValidValueText(Field.DataType(), Field.SubType(), Text, Field.Decimals()))
                RaiseFor(Database, OMBRIX_INVALIDVCHKSTRUCT, TableName, Field.FieldName());
    }
    std::vector<std::string> IndexNames;
    for (TOMBRIXIndexDefinition& Index : S.SecondaryIndexes) {
        const std::string Name(Trimmed(Index.IndexName()));
        if (Name.empty() || Name.size() > OMBRIX_MAX_FIELD_NAME_LENGTH || !ValidNameStart(Name[0]))
            RaiseFor(Database, OMBRIX_INVALIDINDEXNAME, TableName, {}, Name);
        // Names are compared against those accepted so far, so the second of two equal names is
        // the one reported. The list is filled after the test, otherwise an index would clash with
        // itself.
        if (std::any_of(IndexNames.begin(), IndexNames.end(), [&](const std::string& N) { return SameName(N, Name); }))
            RaiseFor(Database, OMBRIX_INDEXEXISTS, TableName, {}, Name);
        IndexNames.push_back(Name);
        Index.SetIndexName(Name);
    }
    // This has to stand between the duplicate-number check above and the index checks below: the
    // first guarantees that a number has one owner, the second takes numbers as positions.
    Renumber(S, Map, Database, TableName);
    // The primary's name and uniqueness are forced whatever the caller set. A primary without key
    // fields is replaced as a whole afterwards, which is why its two settings need no repeat.
    S.PrimaryIndex.SetIndexName("");
    S.PrimaryIndex.SetKeyUnique(true);
    if (S.PrimaryIndex.KeyFieldCount() == 0) S.PrimaryIndex = TOMBRIXIndexDefinition::AutoPrimary();
    CheckIndex(Database, TableName, S, S.PrimaryIndex, OMBRIX_PRIMARY_INDEX_NAME, false);
    for (TOMBRIXIndexDefinition& Index : S.SecondaryIndexes)
        CheckIndex(Database, TableName, S, Index, Trimmed(Index.IndexName()), true);
    return S;
}

// Creates a checked structure's table (left closed) and stores its full-text parameters.
void MakeTable(TOMBRIXDatabaseManager& Database, const std::string& TableName, const TOMBRIXTableStructure& S,
               const std::string& ErrorTableName) {
    // A negative auto-increment value means that the caller gave none, and the new table then
    // starts at 0. IndexList supplies the definitions at the positions they will have in the file.
    TOMBRIXTableManager* Table = Database.CreateTable(
        TableName, S.LocaleID, S.UserMajorVersion, S.UserMinorVersion, S.Encrypted, S.Password, S.Description,
        S.IndexPageSize, S.BlobBlockSize, S.LastAutoIncID < 0 ? 0 : S.LastAutoIncID, S.Fields,
        static_cast<uint16_t>(S.SecondaryIndexes.size()), IndexList(S), false, false, false);
    // The text index parameters are written through a cursor, so the fresh table is closed and
    // then opened again exclusively by name. For an encrypted table this means that the session
    // has to know the password by now.
    Database.CloseTable(Table, false, false, false, false);
    try {
        TCursorOwner Cursor(Database, TableName, true);
        // A rewrite works on a temporary table. With this name set, the cursor can report errors
        // under the table the user asked for and not under the temporary one.
        if (!ErrorTableName.empty()) Cursor->SetErrorTableName(ErrorTableName);
        TOMBRIXLocaleStringList StopWords(S.LocaleID);
        TOMBRIXCharSet Space{};
        TOMBRIXCharSet Include{};
        ParamsOf(S, StopWords, Space, Include);
        WriteTextIndexParams(Cursor->TableManager()->IndexFile(), Cursor.Get(), StopWords, Space, Include);
        Cursor->FlushBuffers(true, false, true, true, true);
    } catch (...) {
        // The cursor owner has gone out of scope before this handler runs, so the table is closed
        // when it is deleted. A deletion that fails as well is swallowed, and the caller receives
        // the first error.
        Quietly([&] { Database.DeleteTable(TableName); });
        throw;
    }
}

// --- Moving files ---------------------------------------------------------------------------

struct TFileKind {
    // Points at strings inside the engine manager instead of copying them. A file name built
    // through it uses the extension in force at that moment, and the entry must not outlive the
    // manager.
    const std::string* Extension;
    const std::string* BackupExtension;
};

// A table's files in a fixed order: data, index, BLOB. A table need not have a BLOB file, so code
// that walks this list tests each file for existence.
std::vector<TFileKind> FileKinds() {
    const TOMBRIXEngineManager& M = Engine();
    return {{&M.DataExtension, &M.DataBackupExtension},
            {&M.IndexExtension, &M.IndexBackupExtension},
            {&M.BlobExtension, &M.BlobBackupExtension}};
}

// The new table (NewName, closed) takes the old one's place: the old files are first renamed
// aside (under the new table's name with the backup extensions), the new ones then take the
// table's name; only when both steps are done are older backups replaced by the files put
// aside (or, with SuppressBackups and in memory, those deleted). A failure in the first two
// steps renames everything back: the table and its older backups stay as they were.
void ReplaceTable(TOMBRIXDatabaseManager& Database, const std::string& TableName, const std::string& NewName,
                  bool SuppressBackups) {
    // Files are renamed below, so tables that the database still holds open without a user have to
    // be closed first.
    Database.CloseUnusedTables();
    const bool Memory = Database.InMemory();
    const std::string& Dir = Database.Directory();
    const std::vector<TFileKind> Kinds = FileKinds();
    auto Name = [&](const std::string& Table, const std::string& Extension) {
        return TOMBRIXTableManager::TableFileName(Dir, Table, Extension);
    };
    std::vector<std::pair<std::string, std::string>> Done;  // renames made, to undo
    auto Move = [&](const std::string& From, const std::string& To) {
        TOMBRIXEngineFile File(From, Memory);
        // A missing source, such as the BLOB file of a table without BLOB fields, is passed over
        // and leaves no entry to undo. A leftover under the target name is deleted to make way,
        // and Done receives a rename only after it has succeeded.
        if (!File.Exists()) return;
        TOMBRIXEngineFile Old(To, Memory);
        if (Old.Exists()) Old.DeleteFile();
        File.RenameFile(To);
        Done.emplace_back(From, To);
    };
    try {
        // With a table A and its new version T, the first loop turns A's files into T's backups,
        // which frees the names of A; the second loop turns T's files into A's. The first loop
        // ends completely before the second starts, so old and new files are at no time mixed
        // under the name A.
        for (const TFileKind& Kind : Kinds) Move(Name(TableName, *Kind.Extension), Name(NewName, *Kind.BackupExtension));
        for (const TFileKind& Kind : Kinds) Move(Name(NewName, *Kind.Extension), Name(TableName, *Kind.Extension));
    } catch (...) {
        // The undo goes backwards because the names depend on each other: T's data file has to
        // give up the name of A before A's own file can return to it. A rename that fails is
        // skipped and the remaining ones are still tried, then the first error goes on.
        for (auto It = Done.rbegin(); It != Done.rend(); ++It)
            Quietly([&] { TOMBRIXEngineFile(It->second, Memory).RenameFile(It->first); });
        throw;
    }
    // The journals of both names belong to files that are gone now (both tables were closed
    // cleanly, so neither holds anything to roll back).
    Quietly([&] { TOMBRIXCommitJournal::Remove(Name(TableName, Engine().DataExtension) + OMBRIX_JOURNAL_EXTENSION); });
    Quietly([&] { TOMBRIXCommitJournal::Remove(Name(NewName, Engine().DataExtension) + OMBRIX_JOURNAL_EXTENSION); });
    for (const TFileKind& Kind : Kinds) {
        // The new table is in place by now, so nothing here may turn success into failure. Each
        // file kind is handled on its own, and an error with one does not keep the others from
        // getting their backup.
        Quietly([&] {
            TOMBRIXEngineFile Aside(Name(NewName, *Kind.BackupExtension), Memory);
            if (!Aside.Exists()) return;
            if (SuppressBackups || Memory) {
                Aside.DeleteFile();
                return;
            }
            TOMBRIXEngineFile Older(Name(TableName, *Kind.BackupExtension), Memory);
            if (Older.Exists()) Older.DeleteFile();
            Aside.RenameFile(Name(TableName, *Kind.BackupExtension));
        });
    }
}

// --- Values ---------------------------------------------------------------------------------

// Converts field values between types as CAST does, through two reused value nodes.
class TValueConverter {
public:
    explicit TValueConverter(uint32_t LocaleID) : FLocaleID(LocaleID) {}
    // False when the value cannot be converted.
    bool Convert(const TOMBRIXFieldDefinition& From, const uint8_t* Value, uint32_t Size,
                 const TOMBRIXFieldDefinition& To, uint8_t* Target) {
        // Both nodes are reused from value to value, so type, sub-type, decimals and size are set
        // anew each time. Decimals count for dtBCD alone and are zero otherwise. SetDataSize has
        // to come before the copy, since Value() must offer Size bytes.
        FSource.FDataType = From.DataType() == dtBlob ? static_cast<uint8_t>(dtString) : From.DataType();
        FSource.FSubType = From.DataType() == dtBlob ? static_cast<uint8_t>(stPlain) : From.SubType();
        FSource.FDataDecimals = From.DataType() == dtBCD ? From.Decimals() : 0;
        FSource.SetDataSize(Size);
        std::memcpy(FSource.Value(), Value, Size);
        FSource.FIsNull = false;
        FDest.FDataType = To.DataType();
        FDest.FSubType = To.SubType();
        FDest.FDataDecimals = To.DataType() == dtBCD ? To.Decimals() : 0;
        FDest.SetDataSize(To.DataSize());
        std::memset(FDest.Value(), 0, To.DataSize());
        ConvertExprValue(FSource, FDest, FLocaleID);
        // Target is written only after this test, so a failed conversion leaves the caller's
        // buffer as it was. CopyRecords then skips PutField and the new field stays blank.
        if (FDest.FIsNull || FDest.FInvalidValue) return false;
        std::memcpy(Target, FDest.Value(), To.DataSize());
        return true;
    }

private:
    uint32_t FLocaleID;
    TOMBRIXExprToken FSource;
    TOMBRIXExprToken FDest;
};

std::vector<uint8_t> ReadBlobValue(TOMBRIXCursor& Cursor, uint16_t FieldNum, const uint8_t* Record) {
    // The BLOB calls want a writable record image, so they get a private copy and the caller's
    // record stays as it is. The same copy has to go to opening, reading and freeing.
    std::vector<uint8_t> Copy(Record, Record + Cursor.RecordSize());
    uint32_t Size = 0;
    Cursor.OpenBlob(FieldNum, Copy.data(), OMBRIX_BLOB_MODE_READ, true, true, Size);
    std::vector<uint8_t> Value(Size);
    uint32_t Read = 0;
    try {
        // An empty value is not read at all and gives an empty vector. When reading fails, the
        // open BLOB is freed before the error goes on, and an error from that freeing does not
        // replace it.
        if (Size > 0) Cursor.GetBlob(FieldNum, Copy.data(), 0, Value.data(), Size, Read);
    } catch (...) {
        Quietly([&] { Cursor.FreeBlob(FieldNum, Copy.data(), true, true); });
        throw;
    }
    Cursor.FreeBlob(FieldNum, Copy.data(), true, true);
    // The result holds the bytes that were really read, which may be fewer than the size announced
    // on opening.
    Value.resize(Read);
    return Value;
}

void WriteBlobValue(TOMBRIXCursor& Cursor, uint16_t FieldNum, uint8_t* Record, const void* Bytes, uint32_t Size) {
    // The old content is cut to nothing before the new bytes go in, so a shorter value leaves no
    // tail behind. The BLOB is still open on return; when the record is given up later,
    // CopyRecords has to cancel and free it.
    uint32_t Current = 0;
    Cursor.OpenBlob(FieldNum, Record, OMBRIX_BLOB_MODE_READWRITE, true, false, Current);
    Cursor.TruncateBlob(FieldNum, Record, 0);
    if (Size > 0) Cursor.PutBlob(FieldNum, Record, 0, Bytes, Size);
}

// --- The record copy of a rewrite ---------------------------------------------------------

struct TFieldMove {
    const TOMBRIXFieldDefinition* From = nullptr;  // nil: the new field starts blank
    const TOMBRIXFieldDefinition* To = nullptr;
};

TDataLossCause CauseOf(uint16_t Code) {
    // Three validity errors (below the minimum, above the maximum, required value missing) are one
    // cause for the handler. Codes outside this short list become dlUnknown, which CopyRecords
    // examines further before asking.
    if (Code == OMBRIX_KEYVIOL) return dlKeyViolation;
    if (Code == OMBRIX_MINVALERR || Code == OMBRIX_MAXVALERR || Code == OMBRIX_REQDERR) return dlValidityCheckFail;
    return dlUnknown;
}

// Copies every record of Source (in its current order) into Target. Answers false when the
// data-lost handler abandoned the copy.
bool CopyRecords(TOMBRIXCursor& Source, TOMBRIXCursor& Target, const std::vector<TFieldMove>& Moves,
                 const std::vector<const TOMBRIXFieldDefinition*>& Deleted, TDataLoss* Loss,
                 TProgressReporter& Progress, int32_t& Counter) {
    std::vector<uint8_t> Old(Source.RecordSize());
    std::vector<uint8_t> New(Target.RecordSize());
    std::vector<uint8_t> Value(OMBRIX_MAX_STRING_LENGTH * 2 + 16);
    // The new fields without a source take their defaults, read once.
    std::vector<uint8_t> Defaults(Target.RecordSize());
    // The default record is built once and its bytes are reused, so the copied records share the
    // same default values. A new field without a default text is not in Defaulted and stays blank.
    Target.InitRecord(Defaults.data());
    std::vector<const TOMBRIXFieldDefinition*> Defaulted;
    for (const TFieldMove& Move : Moves)
        if (Move.From == nullptr && !Move.To->Default().empty()) Defaulted.push_back(Move.To);
    TValueConverter Converter(Target.TableManager()->LocaleID());
    const uint32_t Total = Source.TableManager()->PhysicalRecordsUsed();
    Counter = 1;
    Source.SetToBegin();
    while (Source.GetNextRecord(Old.data()) == OMBRIX_NONE) {
        // The handler is asked once for each record that really holds a value in a dropped field;
        // a blank value is no loss. This happens before anything is written for the new record, so
        // a refusal has no open BLOBs to clean up.
        for (const TOMBRIXFieldDefinition* Field : Deleted)
            if (!FieldIsBlank(*Field, Old.data()) && Loss != nullptr &&
                !Loss->Lost(&Target, dlFieldDeletion, Field->FieldName()))
                return false;
        // A field that is not touched after this counts as blank. That is why a blank source value
        // and a field without a source need nothing more than a continue.
        std::memset(New.data(), 0, New.size());
        for (const TFieldMove& Move : Moves) {
            const TOMBRIXFieldDefinition& To = *Move.To;
            if (Move.From == nullptr) continue;
            const TOMBRIXFieldDefinition& From = *Move.From;
            if (FieldIsBlank(From, Old.data())) continue;
            bool Converted = true;
            if (From.IsBlob()) {
                std::vector<uint8_t> Bytes = ReadBlobValue(Source, From.FieldNum(), Old.data());
                if (To.IsBlob()) {
                    WriteBlobValue(Target, To.FieldNum(), New.data(), Bytes.data(), static_cast<uint32_t>(Bytes.size()));
                } else if (From.SubType() == stMemo && To.DataType() == dtString) {
                    // A memo that goes into a string field is cut to OMBRIX_MAX_STRING_LENGTH
                    // bytes and gets a terminating zero, since bytes read from a BLOB carry none.
                    if (Bytes.size() > OMBRIX_MAX_STRING_LENGTH) Bytes.resize(OMBRIX_MAX_STRING_LENGTH);
                    Bytes.push_back(0);
                    Target.PutField(To.FieldNum(), New.data(), Bytes.data());
                } else {
                    // No conversion exists for other BLOB sub-types or for a memo going into a
                    // type other than string. The value is treated as lost below.
                    Converted = false;
                }
            } else if (To.IsBlob()) {
                std::string Text;
                // What goes into a BLOB depends on the source: a string gives its text, byte
                // fields give their raw bytes over the full data size, and other types are written
                // out as text.
                if (From.DataType() == dtString || From.DataType() == dtBytes || From.DataType() == dtVarBytes) {
                    Text = From.DataType() == dtString ? GetStringValue(From, Old.data())
                                                       : std::string(reinterpret_cast<const char*>(FieldValuePtr(From, Old.data())),
                                                                     From.DataSize());
                } else {
                    FormatExprValue(From.DataType(), From.SubType(), FieldValuePtr(From, Old.data()), From.DataSize(), Text);
                }
                WriteBlobValue(Target, To.FieldNum(), New.data(), Text.data(), static_cast<uint32_t>(Text.size()));
            } else if (From.DataType() == To.DataType() && From.SubType() == To.SubType() &&
                       From.DataSize() == To.DataSize() && From.DataDecimals() == To.DataDecimals()) {
                // With type, sub-type, size and decimals all equal the bytes can be taken over as
                // they are. One difference is enough for the converter: a string field that grows
                // from 20 to 30 characters has a new data size and takes the other branch.
                Target.PutField(To.FieldNum(), New.data(), FieldValuePtr(From, Old.data()));
            } else {
                if (Value.size() < To.DataSize() + 1u) Value.resize(To.DataSize() + 1u);
                Converted = Converter.Convert(From, FieldValuePtr(From, Old.data()), From.DataSize(), To, Value.data());
                if (Converted) Target.PutField(To.FieldNum(), New.data(), Value.data());
            }
            // A value that cannot be converted leaves its field blank, and the record is still
            // appended when the loss is accepted. On a refusal AppendRecord will not run for this
            // record, so BLOBs already opened for it must be cancelled and freed here. Without a
            // Loss object the blank field is accepted without a question.
            if (!Converted && Loss != nullptr && !Loss->Lost(&Target, dlFieldConversion, To.FieldName())) {
                Target.CancelAllBlobs(New.data());
                Target.FreeAllBlobs();
                return false;
            }
        }
        // The defaults are copied over the zeroed fields, one byte more than the data size from
        // the field's offset. The loop comes after the moves, but it touches different fields,
        // because a field is either moved or defaulted.
        for (const TOMBRIXFieldDefinition* To : Defaulted)
            std::memcpy(New.data() + To->Offset(), Defaults.data() + To->Offset(), To->DataSize() + 1u);
        // Both callers open the target with record IDs suppressed, so the ID put here is the one
        // that is kept. A record therefore has the same ID before and after a rewrite or copy.
        TOMBRIXCursor::PutRecordID(New.data(), TOMBRIXCursor::GetRecordID(Old.data()));
        try {
            Target.AppendRecord(New.data(), false, true, false, true, false);
        } catch (const EOMBRIXEngineError& E) {
            // The record was refused, so its open BLOBs have to go in any case, whether the error
            // is thrown on or the copy continues with the next record.
            Target.CancelAllBlobs(New.data());
            Target.FreeAllBlobs();
            // Optimizing and copying a table pass no Loss object. For them the first refused
            // record ends the copy with its own error, and their callers remove the new table.
            if (Loss == nullptr) throw;
            const TDataLossCause Cause = CauseOf(E.ErrorCode());
            // File-layer failures (a full disk, a refused write) are no loss of one record: the copy fails.
            if (Cause == dlUnknown && E.ErrorCode() >= 11000 && E.ErrorCode() < 11100) throw;
            // The handler learns the violated index for a key violation, the field for a failed
            // validity check, and an empty context for other causes.
            std::string Context = Cause == dlKeyViolation ? E.ErrorIndexName()
                                                           : (Cause == dlValidityCheckFail ? E.ErrorFieldName() : "");
            // Going on leaves the record out.
            if (!Loss->Lost(&Target, Cause, Context)) return false;
        }
        // Progress is measured by physical record number against the used slots, not by records
        // copied. In an index order the numbers jump: if record 90 of 100 comes first, 90 percent
        // is reported at once, and the reporter stays quiet until a higher number appears.
        Progress.Report(static_cast<uint64_t>(TOMBRIXCursor::GetRecordNo(Old.data())), Total);
        ++Counter;
    }
    return true;
}

// Sets the counters of a rewritten table and closes it.
void FinishCounters(TOMBRIXCursor& Target, int32_t LastAutoIncID, int32_t LastRecordID) {
    // The auto-increment counter is only raised, because appending may already have moved it
    // beyond the given value. The record ID counter is set as given, so IDs of deleted records are
    // not handed out again. This flushes but does not close the table; that is left to the
    // caller's cursor owner.
    TOMBRIXTableManager& Table = *Target.TableManager();
    Table.SetLastAutoIncID(std::max(Table.LastAutoIncID(), LastAutoIncID));
    Table.DataFile().SetLastRecordID(LastRecordID);
    Target.FlushBuffers(true, false, true, true, true);
}

// --- Index rebuild ------------------------------------------------------------------------

enum TKeyViolationRule : uint8_t { kvRaise, kvDelete, kvAsk };

// What a rebuild does with the record whose key violates a unique index.
struct TRebuildRules {
    // kvRaise treats a violation like any other error, kvDelete removes the record without a
    // question, and kvAsk removes it when the data-lost handler agrees.
    TKeyViolationRule Rule = kvRaise;
    // Used by kvAsk alone. If it is null under that rule, nobody is asked and the record is
    // removed as with kvDelete.
    TDataLoss* Loss = nullptr;
    // Logs each deleted record (repair).
    std::function<void(uint32_t RecordNumber, int32_t RecordID)> OnDeleted;
    // When set, an error that would end the rebuild is handed over here and the rebuild goes on
    // with the next record. When empty, the error is thrown. Under kvRaise a key violation takes
    // the same way.
    std::function<void(uint32_t RecordNumber, int32_t RecordID, const std::string& Message)> OnError;
};

// Empties the index file and fills it again: the definitions become Definitions (primary,
// secondaries, and entry 31), the full-text parameters are written, and every active
// record's keys and words are inserted. False when abandoned through the data-lost handler.
bool RebuildIndexes(TOMBRIXCursor& Cursor, const std::vector<TOMBRIXIndexDefinition>* Definitions,
                    const TOMBRIXLocaleStringList& StopWords, const TOMBRIXCharSet& Space,
                    const TOMBRIXCharSet& Include, const TRebuildRules& Rules, TProgressReporter& Progress) {
    TOMBRIXTableManager& Table = *Cursor.TableManager();
    TOMBRIXIndexFile& File = Table.IndexFile();
    TOMBRIXDataFile& Data = Table.DataFile();
    Table.EmptyIndex();
    // A null pointer keeps the definitions found in the file, which is what a repair wants.
    // Otherwise the index count is reset and position 0 gets the automatic primary before a
    // primary of the caller is added, so an automatic one needs no further step.
    if (Definitions != nullptr) {
        File.SetIndexCount(0);
        File.SetIndexDefinition(OMBRIX_PRIMARY_INDEX_POS, TOMBRIXIndexDefinition::AutoPrimary());
        const TOMBRIXIndexDefinition& Primary = (*Definitions)[0];
        if (!Primary.IsAutoPrimary()) File.AddPrimaryIndex(Primary);
        // The loop stops below the text position, which is filled separately, and passes over the
        // empty entries that IndexList leaves between the last secondary and the text index.
        for (size_t I = 1; I < Definitions->size() && I < OMBRIX_TEXT_INDEX_POS; ++I)
            if (!(*Definitions)[I].IsEmpty()) File.AddSecondaryIndex((*Definitions)[I]);
        File.SetIndexDefinition(OMBRIX_TEXT_INDEX_POS, (*Definitions)[OMBRIX_TEXT_INDEX_POS]);
        File.SetIndexesAreDirty();
    }
    // The positions in use, and the text index whether used or not, lose their root pages. Numbers
    // left from before would point at pages that EmptyIndex has taken away.
    for (uint32_t Pos = 0; Pos <= OMBRIX_TEXT_INDEX_POS; ++Pos) {
        if (Pos > File.GetIndexCount() && Pos != OMBRIX_TEXT_INDEX_POS) continue;
        File.SetRootPageNumber(Pos, 0);
        File.SetDataRootPageNumber(Pos, 0);
    }
    WriteTextIndexParams(File, &Cursor, StopWords, Space, Include);
    std::unique_ptr<TOMBRIXTextIndexer> Text;
    const TOMBRIXIndexDefinition& TextDefinition = File.GetIndexDefinition(OMBRIX_TEXT_INDEX_POS);
    // A full-text index counts as present when its entry has the text key size and at least one
    // field. Without one, Text stays null and the word step below is skipped for all records.
    if (TextDefinition.KeySize() == OMBRIX_TEXT_KEY_SIZE && TextDefinition.KeyFieldCount() > 0) {
        Text = std::make_unique<TOMBRIXTextIndexer>(File, Cursor.GetProperTableName(), Data.FieldDefinitions(),
                                                    Table.LocaleID());
        CopyWords(Text->StopWords, StopWords);
        Text->SpaceChars = Space;
        Text->IncludeChars = Include;
        // Memo text is not part of the record image, so the indexer fetches it through this
        // callback. A blank memo answers false. A read error leaves the callback and ends up in
        // the error handling of the record loop below.
        Text->OnMemoText = [&Cursor](const TOMBRIXFieldDefinition& Field, const uint8_t* Record, std::string& Value) {
            if (FieldIsBlank(Field, Record)) return false;
            std::vector<uint8_t> Bytes = ReadBlobValue(Cursor, Field.FieldNum(), Record);
            Value.assign(Bytes.begin(), Bytes.end());
            return true;
        };
    }
    const uint8_t Count = File.GetIndexCount();
    std::vector<uint8_t> Record(Table.RecordBufferSize());
    std::vector<uint8_t> Key(OMBRIX_MAX_KEY_SIZE);
    const uint32_t Total = Table.PhysicalRecordsUsed();
    for (uint32_t N = 1; N <= Total; ++N) {
        TOMBRIXRecord* Slot = nullptr;
        if (!Table.GetRecord(&Cursor, N, false, rdNone, Slot)) Cursor.RaiseCursorError(OMBRIX_INDEXCORRUPT);
        std::memset(Record.data(), 0, Record.size());
        // The slot is copied and given back at once, so no record buffer is held while index pages
        // are worked on. The image was cleared before, so bytes beyond a shorter slot are zero.
        // Slots that are not active are then skipped and get no keys.
        std::memcpy(Record.data(), Slot->Data(), std::min<size_t>(Slot->Size(), Record.size()));
        Table.PutRecord(Slot);
        if (Record[OMBRIX_RECORD_STATUS_OFFSET] != rsActive) continue;
        // Counts the index positions that already hold a key of this record. It moves on only
        // after a successful insert: when position 2 refuses its key, Inserted is 2 and exactly
        // the keys at positions 0 and 1 have to be removed again.
        uint8_t Inserted = 0;
        bool Drop = false;
        try {
            // Runs up to and including Count, because position 0 is the primary and the
            // secondaries are 1 to Count. The words follow after all keys, so a key refused in
            // this loop leaves no words to take back.
            for (uint8_t Pos = 0; Pos <= Count; ++Pos) {
                const TOMBRIXKeyLayout& Layout = File.GetKeyLayout(Pos);
                Layout.GetKeyValues(Record.data(), Key.data());
                if (!File.InsertKey(&Cursor, Pos, Key.data(), N)) Cursor.RaiseCursorError(OMBRIX_INDEXCORRUPT);
                Inserted = static_cast<uint8_t>(Pos + 1);
            }
            if (Text) Text->InsertRecordWords(&Cursor, Record.data(), N);
        } catch (const EOMBRIXEngineError& E) {
            // Anything but a key violation ends the rebuild or goes to OnError, whatever the rule
            // says. Deleting a record is a remedy for a duplicate key, not for a failing file.
            if (E.ErrorCode() != OMBRIX_KEYVIOL || Rules.Rule == kvRaise) {
                if (!Rules.OnError) throw;
                Rules.OnError(N, TOMBRIXCursor::GetRecordID(Record.data()), E.what());
                continue;
            }
            // A refusal returns with the index half filled and perhaps some records already
            // removed. The caller must then drop the unwritten buffers and restore the index file,
            // as RebuildWithBackup does.
            if (Rules.Rule == kvAsk && Rules.Loss != nullptr &&
                !Rules.Loss->Lost(&Cursor, dlKeyViolation, E.ErrorIndexName()))
                return false;
            Drop = true;
        }
        if (!Drop) {
            Progress.Report(N, Total);
            continue;
        }
        // The record goes: its keys so far, then its slot.
        for (uint8_t Pos = 0; Pos < Inserted; ++Pos) {
            // The key is worked out again for each position, since the buffer still holds the key
            // that was refused.
            File.GetKeyLayout(Pos).GetKeyValues(Record.data(), Key.data());
            File.DeleteKey(&Cursor, Pos, Key.data());
        }
        if (!Table.GetRecord(&Cursor, N, false, rdNone, Slot)) Cursor.RaiseCursorError(OMBRIX_INDEXCORRUPT);
        // The slot is freed and the record count lowered together; otherwise the table's count
        // would no longer match its active records. OnDeleted comes last, when the record is
        // really gone.
        Data.FreeRecordSlot(*Slot);
        Table.PutRecord(Slot);
        Data.DecRecordCount();
        if (Rules.OnDeleted) Rules.OnDeleted(N, TOMBRIXCursor::GetRecordID(Record.data()));
        Progress.Report(N, Total);
    }
    return true;
}

void ReadParams(TOMBRIXCursor& Cursor, TOMBRIXLocaleStringList& StopWords, TOMBRIXCharSet& Space,
                TOMBRIXCharSet& Include) {
    ReadTextIndexParams(Cursor.TableManager()->IndexFile(), &Cursor, StopWords, Space, Include);
}

// The index rebuild with its backup: a failure copies the index file back.
bool RebuildWithBackup(TOMBRIXDatabaseManager& Database, TOMBRIXCursor& Cursor,
                       const std::vector<TOMBRIXIndexDefinition>* Definitions, const TOMBRIXLocaleStringList& StopWords,
                       const TOMBRIXCharSet& Space, const TOMBRIXCharSet& Include, const TRebuildRules& Rules,
                       TProgressReporter& Progress, bool SuppressBackups,
                       const std::function<void()>& AfterRebuild = {}) {
    TOMBRIXTableManager& Table = *Cursor.TableManager();
    // The copy has to be made before RebuildIndexes empties the file. From here on each way out
    // either brings the copy back or settles it after success.
    Table.InternalBackupIndex(Database);
    bool Done = false;
    try {
        Done = RebuildIndexes(Cursor, Definitions, StopWords, Space, Include, Rules, Progress);
        // The extra step runs inside the try and before the flush, so a failure in it also brings
        // the old index back. OMBRIXAlterTable uses this to write names and header values together
        // with the new index.
        if (Done && AfterRebuild) AfterRebuild();
        if (Done) Table.FlushBuffers(true, true, true, true, true);
    } catch (...) {
        Quietly([&] {
            // Unwritten pages of the half-built index are dropped before the file is copied back;
            // written later, they would damage the restored content. The buffers are freed again
            // afterwards, because the file has changed underneath them.
            Table.FreeBuffers(false, false, false);
            Table.InternalRestoreIndex(Database, false, true);
            Table.FreeBuffers(true, true, true);
        });
        throw;
    }
    // Abandoning through the handler takes the same steps as a failure, but without Quietly: there
    // is no earlier error to protect, so a failing restore reaches the caller.
    if (!Done) {
        Table.FreeBuffers(false, false, false);
        Table.InternalRestoreIndex(Database, false, true);
        Table.FreeBuffers(true, true, true);
        return false;
    }
    // After success the old index is not copied back. An in-memory database is treated as if
    // backups were suppressed, just as in ReplaceTable.
    Table.InternalRestoreIndex(Database, true, SuppressBackups || Database.InMemory());
    return true;
}

// --- Comparing structures -------------------------------------------------------------------

bool SameText(const std::string& A, const std::string& B) { return SameName(A, B); }

bool FieldNeedsRewrite(const TOMBRIXFieldDefinition& Old, const TOMBRIXFieldDefinition& New) {
    // New carries the caller's field number, so a moved field already differs in its number.
    // Names, descriptions and most sub-type changes are not listed because UpdateInPlace can write
    // them. Turning a plain integer into an auto-increment field is the exception and does force a
    // rewrite.
    return Old.FieldNum() != New.FieldNum() || Old.DataType() != New.DataType() || Old.DataSize() != New.DataSize() ||
           Old.DataDecimals() != New.DataDecimals() || Old.Required() != New.Required() ||
           Old.CharCase() != New.CharCase() || Old.Compression() != New.Compression() ||
           !SameText(Old.Default(), New.Default()) || !SameText(Old.Minimum(), New.Minimum()) ||
           !SameText(Old.Maximum(), New.Maximum()) ||
           (Old.DataType() == dtInteger && Old.SubType() == stPlain && New.SubType() == stAutoInc);
}

bool IndexNeedsRebuild(const TOMBRIXIndexDefinition& Old, const TOMBRIXIndexDefinition& New) {
    // The index name is not compared, as a renamed index keeps its keys and UpdateInPlace writes
    // the new name. Field numbers can be compared directly because this is reached only when no
    // rewrite is needed, and then old and new numbering agree.
    if (Old.KeySize() != New.KeySize() || Old.KeyFieldCount() != New.KeyFieldCount() ||
        Old.KeyCaseInsensitive() != New.KeyCaseInsensitive() || Old.KeyUnique() != New.KeyUnique() ||
        Old.KeyCompressionType() != New.KeyCompressionType() || Old.NoKeyStatistics() != New.NoKeyStatistics())
        return true;
    for (uint32_t K = 0; K < Old.KeyFieldCount(); ++K)
        if (Old.KeyField(K) != New.KeyField(K) || Old.KeyFieldDescends(K) != New.KeyFieldDescends(K)) return true;
    return false;
}

bool SameParams(const TOMBRIXTableStructure& A, const TOMBRIXTableStructure& B) {
    // The stop words are compared as a list, so a changed order alone counts as a difference and
    // leads to a rebuild. The character strings have a fixed order only when StructureParams made
    // them.
    return A.TextIndexStopWords == B.TextIndexStopWords && A.TextIndexSpaceChars == B.TextIndexSpaceChars &&
           A.TextIndexIncludeChars == B.TextIndexIncludeChars;
}

void UpdateHeaderValues(TOMBRIXTableManager& Table, const TOMBRIXTableStructure& S) {
    // A value of -1 asks to keep the table's present counter; another value is set as it stands.
    // The password is taken from the structure only when it is encrypted.
    const int32_t LastAuto = S.LastAutoIncID == -1 ? Table.LastAutoIncID() : S.LastAutoIncID;
    Table.UpdateDataHeader(S.LocaleID, S.UserMajorVersion, S.UserMinorVersion, S.Encrypted,
                           S.Encrypted ? S.Password : Table.GetPassword(), S.Description, S.IndexPageSize,
                           S.BlobBlockSize, LastAuto);
}

// Names and descriptions of fields, names of indexes, and the header values, in the table's
// own files.
void UpdateInPlace(TOMBRIXTableManager& Table, const TOMBRIXTableStructure& S) {
    for (size_t I = 0; I < S.Fields.size(); ++I) {
        // The present definition is copied, changed and written back, so properties not set here
        // survive. Position I + 1 is the right one because callers come here only when the fields
        // have the same number and order as in the table.
        TOMBRIXFieldDefinition Field = *Table.GetFieldDefinitionByPos(static_cast<int32_t>(I + 1));
        Field.SetFieldName(S.Fields[I].FieldName());
        Field.SetDescription(S.Fields[I].Description());
        Field.SetSubType(S.Fields[I].SubType());
        Table.UpdateFieldDefinitionByPos(static_cast<int32_t>(I + 1), Field);
        // The description is kept by the definition itself (UpdateFieldDefinitionByPos takes it).
    }
    for (size_t I = 0; I < S.SecondaryIndexes.size(); ++I) {
        // Position 0 is the primary, hence the shift by one. After a rebuild the positions match
        // as well, because RebuildIndexes added the secondaries in the order of the structure.
        TOMBRIXIndexDefinition Index = Table.GetIndexDefinition(static_cast<uint32_t>(I + 1));
        Index.SetIndexName(S.SecondaryIndexes[I].IndexName());
        Table.UpdateIndexDefinition(static_cast<uint32_t>(I + 1), Index);
    }
    // Both files are marked as changed, and the flush that follows in the callers writes the
    // definitions out.
    Table.IndexFile().SetIndexesAreDirty();
    Table.DataFile().SetDefinitionsDirty();
    UpdateHeaderValues(Table, S);
}

}  // namespace

// =============================================================================================
// Reading and creating

TOMBRIXTableStructure OMBRIXReadTableStructure(TOMBRIXDatabaseManager& Database, const std::string& TableName) {
    TCursorOwner Cursor(Database, TableName, false);
    TOMBRIXTableManager& Table = *Cursor->TableManager();
    TOMBRIXTableStructure S;
    S.LocaleID = Table.LocaleID();
    S.UserMajorVersion = Table.UserMajorVersion();
    S.UserMinorVersion = Table.UserMinorVersion();
    S.Encrypted = Table.Encrypted();
    // The password is part of the structure because CheckedStructure refuses an encrypted one
    // without it. Optimizing, copying and the index operations pass this structure straight back
    // into that check.
    S.Password = S.Encrypted ? Table.GetPassword() : std::string();
    S.Description = Table.Description();
    S.IndexPageSize = Table.DataFile().IndexPageSize();
    S.BlobBlockSize = Table.DataFile().BlobBlockSize();
    S.LastAutoIncID = Table.LastAutoIncID();
    for (const TOMBRIXFieldDefinition& Field : Table.DataFile().FieldDefinitions()) {
        // The definition makes a round trip through its disk form, so the copy contains what is
        // stored on disk and no state that belongs to the open table.
        TOMBRIXFieldDefinition Copy;
        Field.SaveToDisk(Copy.Bytes());
        TOMBRIXFieldDefinition Clean;
        Clean.LoadFromDisk(Copy.Bytes());
        S.Fields.push_back(Clean);
    }
    S.PrimaryIndex = Table.GetIndexDefinition(OMBRIX_PRIMARY_INDEX_POS);
    // In a structure, a primary without key fields stands for the automatic one. CheckedStructure
    // and IndexList turn it back into that form.
    if (S.PrimaryIndex.IsAutoPrimary()) S.PrimaryIndex.Clear();
    for (uint32_t I = 1; I <= Table.IndexCount(); ++I) S.SecondaryIndexes.push_back(Table.GetIndexDefinition(I));
    const TOMBRIXIndexDefinition& Text = Table.GetIndexDefinition(OMBRIX_TEXT_INDEX_POS);
    for (uint32_t K = 0; K < Text.KeyFieldCount(); ++K) S.TextIndexFields.push_back(Text.KeyField(K));
    // The parameters are read through the open cursor and always marked as given, so a later
    // rebuild or copy keeps the table's own stop words and character sets.
    TOMBRIXLocaleStringList StopWords(S.LocaleID);
    TOMBRIXCharSet Space{};
    TOMBRIXCharSet Include{};
    ReadParams(*Cursor, StopWords, Space, Include);
    StructureParams(S, StopWords, Space, Include);
    return S;
}

void OMBRIXDefaultTextIndexParams(TOMBRIXTableStructure& Structure) {
    // The word list is made for the structure's locale, so LocaleID has to be set before the call.
    // Parameters already in the structure are overwritten and count as given afterwards.
    TOMBRIXLocaleStringList StopWords(Structure.LocaleID);
    TOMBRIXCharSet Space{};
    TOMBRIXCharSet Include{};
    GetDefaultTextIndexParams(StopWords, Space, Include);
    StructureParams(Structure, StopWords, Space, Include);
}

void OMBRIXCreateTable(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                       const TOMBRIXTableStructure& Structure, bool OverwriteExisting) {
    Database.CheckTransaction();
    Database.CheckNotReadOnly(TableName);
    // The structure is checked in full before an existing table is touched, so a faulty definition
    // cannot cost the table it was meant to replace.
    const TOMBRIXTableStructure S = CheckedStructure(Database, TableName, Structure);
    if (Database.TableExists(TableName, false, false)) {
        if (!OverwriteExisting) RaiseFor(Database, OMBRIX_TABLEEXISTS, TableName);
        Database.DeleteTable(TableName);
    }
    MakeTable(Database, TableName, S, {});
}

namespace {

// The data header's checks before a table's files are deleted or renamed.
void CheckDataHeader(TOMBRIXDatabaseManager& Database, const std::string& TableName) {
    // A missing table is named as the table, not by its data file.
    if (!Database.TableExists(TableName, false, false)) RaiseFor(Database, OMBRIX_OSENOENT, TableName);
    // The header is read straight from the data file, opened read-only, and the file is closed
    // again before the caller deletes or renames it.
    const std::string FileName =
        TOMBRIXTableManager::TableFileName(Database.Directory(), TableName, Engine().DataExtension);
    TOMBRIXEngineFile File(FileName, Database.InMemory());
    File.SetReadOnly(true);
    File.OpenFile();
    TOMBRIXDataHeader Header;
    // A file shorter than the header is not an error of the read itself; the byte count is
    // compared below. A short file, a different version byte and an unknown signature all raise
    // the same error.
    const uint32_t Read = File.ReadAt(0, Header.Bytes(), TOMBRIXDataHeader::Size, true);
    File.CloseFile();
    // Two signatures are accepted: the one the engine is set to at present and its default one.
    const TMD5Digest Signature = Header.FileSignature();
    if (Read < TOMBRIXDataHeader::Size || Header.VersionNum() != OMBRIX_TABLE_VERSION_BYTE ||
        (Signature != Engine().SignatureDigest && Signature != Engine().DefaultSignatureDigest()))
        RaiseFor(Database, OMBRIX_BADSIGNATURE, TableName);
    if (Header.Encrypted()) {
        // Opening the table asks the session for the password (10498 when none comes).
        TCursorOwner Cursor(Database, TableName, true);
    }
}

}  // namespace

// Deleting needs no structure check, but the header check comes first: files that do not carry
// this engine's signature and version are refused, and so is an encrypted table that cannot be
// opened with the session's passwords.
void OMBRIXDeleteTable(TOMBRIXDatabaseManager& Database, const std::string& TableName) {
    Database.CheckTransaction();
    CheckDataHeader(Database, TableName);
    Database.CloseUnusedTables();
    Database.DeleteTable(TableName);
}

void OMBRIXRenameTable(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                       const std::string& NewTableName) {
    // Renaming follows the same order as deleting: no open transaction, a valid header, then the
    // closing of unused tables before the files are touched.
    Database.CheckTransaction();
    CheckDataHeader(Database, TableName);
    Database.CloseUnusedTables();
    Database.RenameTable(TableName, nullptr, NewTableName, false);
}

uint32_t OMBRIXEmptyTable(TOMBRIXDatabaseManager& Database, const std::string& TableName) {
    Database.CheckTransaction();
    TCursorOwner Cursor(Database, TableName, true);
    Cursor->CheckNotReadOnly();
    TOMBRIXTableManager& Table = *Cursor->TableManager();
    // The count is taken before the table is emptied, as it is the answer of the function.
    const uint32_t Count = Table.RecordCount();
    TOMBRIXLocaleStringList StopWords(Table.LocaleID());
    TOMBRIXCharSet Space{};
    TOMBRIXCharSet Include{};
    // The text index parameters are read before the table is emptied and written back after it,
    // since they are kept in the index file. The order must not be changed, or the table could
    // lose its own stop words and character sets.
    ReadParams(*Cursor, StopWords, Space, Include);
    Table.EmptyTable();
    WriteTextIndexParams(Table.IndexFile(), Cursor.Get(), StopWords, Space, Include);
    Cursor->FlushBuffers(true, false, true, true, true);
    return Count;
}

// =============================================================================================
// Rewrites

namespace {

void DropTempTable(TOMBRIXDatabaseManager& Database, const std::string& TempName) noexcept;

// The old table (open) copied into a new table of Structure (checked, numbered) made under a
// temporary name of the same database; FieldMap gives per new position the old field number
// (or a number the old table lacks). Answers the temporary name, or "" when abandoned (the new
// table is deleted then).
std::string RewriteInto(TOMBRIXDatabaseManager& Database, TOMBRIXCursor& Old, const TOMBRIXTableStructure& S,
                        const std::vector<uint16_t>& FieldMap, TDataLoss* Loss, TProgressReporter& Progress,
                        int32_t& Counter) {
    const std::string TempName = TOMBRIXDatabaseManager::PlainTableName(Database.GetTempTableName(), false);
    // The new table is opened by name several times below, and opening an encrypted table asks the
    // session for its password. The password may be a new one that the session has not seen.
    if (S.Encrypted) Database.SessionManager().AddPassword(S.Password);
    bool Complete = false;
    try {
        MakeTable(Database, TempName, S, Old.GetProperTableName());
        {
            // The settings have to be made before the cursor opens. Record IDs come from the old
            // records, and triggers must not react to rows that merely move to another file.
            TCursorOwner New(Database, TempName, true, [&](TOMBRIXCursor& C) {
                C.SetErrorTableName(Old.GetProperTableName());
                C.SetSuppressRecordIDs(true);
                C.SetSuppressTriggers(true);
                C.SetAlteringStructure(true);
            });
            std::vector<TFieldMove> Moves;
            std::vector<const TOMBRIXFieldDefinition*> Deleted;
            for (uint16_t I = 1; I <= New->FieldCount(); ++I) {
                TFieldMove Move;
                Move.To = New->GetFieldDefinitionByPos(I);
                // FieldMap leads from the new position to the old number. With old fields 1, 2, 3
                // and a map of 3, 1, the first new field comes from old field 3 and the second
                // from field 1. A number the old table lacks finds nothing, and the new field
                // starts with its default.
                const TOMBRIXFieldDefinition* From = Old.GetFieldDefinition(FieldMap[I - 1u]);
                if (From != nullptr && !From->ExpressionField()) Move.From = From;
                Moves.push_back(Move);
            }
            for (uint16_t I = 1; I <= Old.FieldCount(); ++I) {
                const TOMBRIXFieldDefinition* Field = Old.GetFieldDefinitionByPos(I);
                // Computed fields hold no stored value, so dropping one is no data loss. In the
                // example above old field 2 is in no map entry and goes into Deleted.
                if (Field->ExpressionField()) continue;
                if (std::find(FieldMap.begin(), FieldMap.end(), Field->FieldNum()) == FieldMap.end())
                    Deleted.push_back(Field);
            }
            Complete = CopyRecords(Old, *New, Moves, Deleted, Loss, Progress, Counter);
            if (Complete) {
                const int32_t Requested = S.LastAutoIncID;
                // A rewrite does not lower the auto-increment counter: with 20 in the old table, a
                // request for 5 or the value -1 both give 20, while 50 gives 50.
                FinishCounters(*New, std::max(Requested, Old.TableManager()->LastAutoIncID()),
                               Old.TableManager()->LastRecordID());
            }
        }
    } catch (...) {
        // The new table may be incomplete at this point, so it is removed file by file where
        // needed. The old table has only been read and stays as it was.
        DropTempTable(Database, TempName);
        throw;
    }
    // The cursor on the new table has been closed by leaving its scope. The empty name tells the
    // caller that the user abandoned the copy, which is not an error.
    if (!Complete) {
        Database.CloseUnusedTables();
        Database.DeleteTable(TempName);
        return {};
    }
    return TempName;
}

// Deletes a temporary table with whatever files of it exist, its journal included.
void DropTempTable(TOMBRIXDatabaseManager& Database, const std::string& TempName) noexcept {
    // Each step stands alone and may fail without stopping the next. A table that is only partly
    // there may not be deletable as a whole, so its files are then looked up and removed one by
    // one.
    Quietly([&] { Database.CloseUnusedTables(); });
    Quietly([&] { Database.DeleteTable(TempName); });
    for (const TFileKind& Kind : FileKinds())
        Quietly([&] {
            TOMBRIXEngineFile File(TOMBRIXTableManager::TableFileName(Database.Directory(), TempName, *Kind.Extension),
                                   Database.InMemory());
            if (File.Exists()) File.DeleteFile();
        });
    const std::string Journal =
        TOMBRIXTableManager::TableFileName(Database.Directory(), TempName, Engine().DataExtension) +
        OMBRIX_JOURNAL_EXTENSION;
    // The journal is tried twice: once through the journal's own removal and then as a plain file,
    // which also covers one that the first step left behind.
    Quietly([&] { TOMBRIXCommitJournal::Remove(Journal); });
    Quietly([&] {
        TOMBRIXEngineFile File(Journal, Database.InMemory());
        if (File.Exists()) File.DeleteFile();
    });
}

std::vector<uint16_t> IdentityMap(uint16_t Count) {
    std::vector<uint16_t> Map;
    for (uint16_t I = 1; I <= Count; ++I) Map.push_back(I);
    return Map;
}

}  // namespace

int32_t OMBRIXOptimizeTable(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                            const std::string& OptimizeIndexName, bool SuppressBackups,
                            const TOMBRIXMaintenanceEvents& Events) {
    Database.CheckTransaction();
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(Database, TableName);
    // The checked structure has its fields numbered by position, which is what makes the identity
    // map below correct.
    S = CheckedStructure(Database, TableName, S);
    TProgressReporter Progress(Database, Events);
    int32_t Counter = 1;
    std::string TempName;
    {
        TCursorOwner Old(Database, TableName, true);
        Old->CheckNotReadOnly();
        // The copy follows the cursor's order, so the records end up physically sorted by this
        // index in the new file.
        Old->SetIndexName(OptimizeIndexName);
        // Without a Loss object the copy cannot be abandoned, so the name that comes back is never
        // empty. A record that cannot be appended ends the optimization with an error and the
        // table keeps its old files.
        TempName = RewriteInto(Database, *Old, S, IdentityMap(static_cast<uint16_t>(S.Fields.size())), nullptr,
                               Progress, Counter);
    }
    try {
        // This stands outside the block above because the cursor on the old table must be closed
        // before its files are renamed. If the swap fails it has put the old files back, and only
        // the temporary table remains to be removed.
        ReplaceTable(Database, TableName, TempName, SuppressBackups);
    } catch (...) {
        DropTempTable(Database, TempName);
        throw;
    }
    Progress.Finish();
    return Counter;
}

void OMBRIXCopyTable(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                     TOMBRIXDatabaseManager* NewDatabase, const std::string& NewTableName, bool CopyIndexes,
                     bool CopyData, const TOMBRIXMaintenanceEvents& Events) {
    TOMBRIXDatabaseManager& Target = NewDatabase != nullptr ? *NewDatabase : Database;
    Target.CheckTransaction();
    Target.CheckNotReadOnly(NewTableName);
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(Database, TableName);
    // Computed fields are left out, and with them every index over one.
    std::vector<TOMBRIXFieldDefinition> Stored;
    for (const TOMBRIXFieldDefinition& Field : S.Fields)
        if (!Field.ExpressionField()) Stored.push_back(Field);
    // An index can be kept only if its key fields are all stored fields. The record ID and record
    // hash are available in any table and do not count. The test uses the numbers from the source
    // table, so it has to run before the renumbering.
    auto Survives = [&](const TOMBRIXIndexDefinition& Index) {
        for (uint32_t K = 0; K < Index.KeyFieldCount(); ++K) {
            const uint16_t Num = Index.KeyField(K);
            if (Num == OMBRIX_RECORDID_FIELD_NUM || Num == OMBRIX_RECORDHASH_FIELD_NUM) continue;
            if (std::none_of(Stored.begin(), Stored.end(), [&](const TOMBRIXFieldDefinition& F) { return F.FieldNum() == Num; }))
                return false;
        }
        return true;
    };
    S.Fields = Stored;
    // Clearing the primary is not the same as having none: CheckedStructure gives the copy the
    // automatic primary.
    if (!CopyIndexes || !Survives(S.PrimaryIndex)) S.PrimaryIndex.Clear();
    std::vector<TOMBRIXIndexDefinition> Kept;
    if (CopyIndexes)
        for (const TOMBRIXIndexDefinition& Each : S.SecondaryIndexes)
            if (Survives(Each)) Kept.push_back(Each);
    S.SecondaryIndexes = Kept;
    if (!CopyIndexes) {
        // Without indexes the copy gets neither text index fields nor the source's text
        // parameters, so ParamsOf falls back to the defaults.
        S.TextIndexFields.clear();
        S.TextIndexParamsGiven = false;
    }
    std::vector<uint16_t> Map;
    // Map keeps the source's field number for each new position. If the computed field 2 of 1, 2,
    // 3 is left out, the new fields are 1 and 2, Map is 1, 3, and the second new field is read
    // from source field 3.
    S = CheckedStructure(Target, NewTableName, S, &Map);
    if (Target.TableExists(NewTableName, false, false)) RaiseFor(Target, OMBRIX_TABLEEXISTS, NewTableName);
    TCursorOwner Old(Database, TableName, false);
    Old->SetIndexPos(OMBRIX_PHYSICAL_ORDER_POS);
    // The source is opened shared, so others could change it during the copy. The read lock is
    // held until the function ends and is released before the cursor closes, because it is
    // declared after the cursor.
    maintenance::TTableReadLock Lock(*Old->TableManager());
    MakeTable(Target, NewTableName, S, {});
    if (!CopyData) return;
    try {
        TCursorOwner New(Target, NewTableName, true, [](TOMBRIXCursor& C) {
            C.SetSuppressRecordIDs(true);
            C.SetSuppressTriggers(true);
        });
        std::vector<TFieldMove> Moves;
        // The list of dropped fields handed to CopyRecords is empty, since leaving out computed
        // fields loses no stored value.
        for (uint16_t I = 1; I <= New->FieldCount(); ++I)
            Moves.push_back({Old->GetFieldDefinition(Map[I - 1u]), New->GetFieldDefinitionByPos(I)});
        TProgressReporter Progress(Database, Events);
        int32_t Counter = 0;
        // The answer needs no test: without a Loss object CopyRecords either finishes or throws.
        CopyRecords(*Old, *New, Moves, {}, nullptr, Progress, Counter);
        FinishCounters(*New, Old->TableManager()->LastAutoIncID(), Old->TableManager()->LastRecordID());
        Progress.Finish();
    } catch (...) {
        // The new table was made by this call, so it can be deleted as a whole. The check for an
        // existing table above makes sure that no older table of that name is hit.
        Quietly([&] {
            Target.CloseUnusedTables();
            Target.DeleteTable(NewTableName);
        });
        throw;
    }
}

TOMBRIXAlterKind OMBRIXAlterTable(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                                  const TOMBRIXTableStructure& NewStructure, bool SuppressBackups,
                                  const TOMBRIXMaintenanceEvents& Events) {
    Database.CheckTransaction();
    const TOMBRIXTableStructure Current = OMBRIXReadTableStructure(Database, TableName);
    TOMBRIXTableStructure Wanted = NewStructure;
    // Parameters that the caller did not give mean no change. Without this step ParamsOf would put
    // in the defaults, and the comparison below would see a difference and rebuild the indexes.
    if (!Wanted.TextIndexParamsGiven) {
        Wanted.TextIndexParamsGiven = true;
        Wanted.TextIndexStopWords = Current.TextIndexStopWords;
        Wanted.TextIndexSpaceChars = Current.TextIndexSpaceChars;
        Wanted.TextIndexIncludeChars = Current.TextIndexIncludeChars;
    }
    // A key field naming no field of the new structure.
    auto CheckKeys = [&](const TOMBRIXIndexDefinition& Index) {
        for (uint32_t K = 0; K < Index.KeyFieldCount(); ++K) {
            const uint16_t Num = Index.KeyField(K);
            if (Num == OMBRIX_RECORDID_FIELD_NUM || Num == OMBRIX_RECORDHASH_FIELD_NUM) continue;
            if (std::none_of(Wanted.Fields.begin(), Wanted.Fields.end(),
                             [&](const TOMBRIXFieldDefinition& F) { return F.FieldNum() == Num; }))
                RaiseFor(Database, OMBRIX_OUTOFRANGE, TableName, std::to_string(Num));
        }
    };
    // This runs before CheckedStructure so that a key on an unknown field raises the out-of-range
    // error. Renumber would refuse it too, but with a different code.
    CheckKeys(Wanted.PrimaryIndex);
    for (const TOMBRIXIndexDefinition& Each : Wanted.SecondaryIndexes) CheckKeys(Each);
    std::vector<uint16_t> Map;
    const TOMBRIXTableStructure S = CheckedStructure(Database, TableName, Wanted, &Map);
    // The table's present structure goes through the same checks, so rounded sizes, renumbered
    // fields and computed key sizes are comparable on both sides.
    const TOMBRIXTableStructure Old = CheckedStructure(Database, TableName, Current);

    // These changes affect the layout of whole files, so nothing short of a copy into a new table
    // will do. A password that differs counts only when the new structure is encrypted.
    bool Rewrite = S.Encrypted != Old.Encrypted || (S.Encrypted && S.Password != Old.Password) ||
                   S.IndexPageSize != Old.IndexPageSize || S.BlobBlockSize != Old.BlobBlockSize ||
                   S.LocaleID != Old.LocaleID || S.Fields.size() != Old.Fields.size();
    for (size_t I = 0; !Rewrite && I < S.Fields.size(); ++I) {
        // The caller's number is put back into a copy for the comparison. If the fields are given
        // in the order 1, 3, 2, the second one carries 3 against 2 in the table, which shows the
        // move and forces a rewrite. Added or dropped fields that change the count are caught
        // before.
        TOMBRIXFieldDefinition New = S.Fields[I];
        New.SetFieldNum(Map[I]);  // the number the caller gave: the old field it comes from
        Rewrite = FieldNeedsRewrite(Old.Fields[I], New);
    }
    TDataLoss Loss(Events);
    TProgressReporter Progress(Database, Events);
    if (Rewrite) {
        std::string TempName;
        {
            TCursorOwner OldCursor(Database, TableName, true);
            OldCursor->CheckNotReadOnly();
            // Physical order keeps the records in the sequence they have in the old file.
            OldCursor->SetIndexPos(OMBRIX_PHYSICAL_ORDER_POS);
            int32_t Counter = 0;
            TempName = RewriteInto(Database, *OldCursor, S, Map, &Loss, Progress, Counter);
        }
        // The handler refused a loss. The temporary table is already deleted and the old one was
        // not changed.
        if (TempName.empty()) return akNothing;
        try {
            ReplaceTable(Database, TableName, TempName, SuppressBackups);
        } catch (...) {
            Quietly([&] { Database.DeleteTable(TempName); });
            throw;
        }
        Progress.Finish();
        return akRewrite;
    }
    // Reached only when the records can stay where they are. A changed number of indexes, other
    // text parameters, or a difference in a key definition calls for a new index file.
    bool Rebuild = S.SecondaryIndexes.size() != Old.SecondaryIndexes.size() || !SameParams(S, Old) ||
                   IndexNeedsRebuild(Old.PrimaryIndex, S.PrimaryIndex) || S.TextIndexFields != Old.TextIndexFields;
    for (size_t I = 0; !Rebuild && I < S.SecondaryIndexes.size(); ++I)
        Rebuild = IndexNeedsRebuild(Old.SecondaryIndexes[I], S.SecondaryIndexes[I]);
    TCursorOwner Cursor(Database, TableName, true, [](TOMBRIXCursor& C) { C.SetAlteringStructure(true); });
    Cursor->CheckNotReadOnly();
    TOMBRIXTableManager& Table = *Cursor->TableManager();
    // What is left concerns names, descriptions, sub-types and header values. The flush is needed
    // because UpdateInPlace only marks the definitions as changed.
    if (!Rebuild) {
        UpdateInPlace(Table, S);
        Table.FlushBuffers(true, true, true, true, true);
        return akInPlace;
    }
    const std::vector<TOMBRIXIndexDefinition> Definitions = IndexList(S);
    TOMBRIXLocaleStringList StopWords(S.LocaleID);
    TOMBRIXCharSet Space{};
    TOMBRIXCharSet Include{};
    ParamsOf(S, StopWords, Space, Include);
    TRebuildRules Rules;
    // A new unique index may meet duplicate keys. The handler is asked for each of them until it
    // stops the questions; with no handler set, Lost answers true and the later record of the pair
    // is removed.
    Rules.Rule = kvAsk;
    Rules.Loss = &Loss;
    // UpdateInPlace runs as the step after the rebuild, so new names and header values are written
    // only when the index is complete, and its failure brings the old index file back.
    const bool Done = RebuildWithBackup(Database, *Cursor, &Definitions, StopWords, Space, Include, Rules, Progress,
                                        SuppressBackups, [&] { UpdateInPlace(Table, S); });
    if (!Done) return akNothing;
    Progress.Finish();
    return akIndexRebuild;
}

namespace {

// An index rebuild to the index definitions of S (read from the table and changed), with
// the rules for a key violation. False when abandoned through the data-lost handler.
bool RebuildToStructure(TOMBRIXDatabaseManager& Database, const std::string& TableName, TOMBRIXTableStructure S,
                        const TRebuildRules& Rules = {}, const TOMBRIXMaintenanceEvents& Events = {}) {
    // The caller has changed the index list of a structure it has just read. The check computes
    // the key sizes and normalizes the primary, which IndexList and the rebuild rely on.
    S = CheckedStructure(Database, TableName, S);
    TCursorOwner Cursor(Database, TableName, true, [](TOMBRIXCursor& C) { C.SetAlteringStructure(true); });
    Cursor->CheckNotReadOnly();
    const std::vector<TOMBRIXIndexDefinition> Definitions = IndexList(S);
    TOMBRIXLocaleStringList StopWords(S.LocaleID);
    TOMBRIXCharSet Space{};
    TOMBRIXCharSet Include{};
    ParamsOf(S, StopWords, Space, Include);
    TProgressReporter Progress(Database, Events);
    // No backup of the index file is kept after success; the copy serves only to undo a failure.
    // With the default rules a duplicate key raises an error and the old index comes back.
    if (!RebuildWithBackup(Database, *Cursor, &Definitions, StopWords, Space, Include, Rules, Progress, true))
        return false;
    Progress.Finish();
    return true;
}

}  // namespace

void OMBRIXAddIndex(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                    const TOMBRIXIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation,
                    const TOMBRIXMaintenanceEvents& Events) {
    Database.CheckTransaction();
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(Database, TableName);
    const std::string Name(Trimmed(NewIndexDefinition.IndexName()));
    // An empty name or the primary's reserved name replaces the primary index, whether or not the
    // table already has one of its own. For a secondary the name must be new.
    if (Name.empty() || SameName(Name, OMBRIX_PRIMARY_INDEX_NAME)) {
        S.PrimaryIndex = NewIndexDefinition;
    } else {
        for (const TOMBRIXIndexDefinition& Each : S.SecondaryIndexes)
            if (SameName(Trimmed(Each.IndexName()), Name)) RaiseFor(Database, OMBRIX_INDEXEXISTS, TableName, {}, Name);
        S.SecondaryIndexes.push_back(NewIndexDefinition);
    }
    TDataLoss Loss(Events);
    TRebuildRules Rules;
    // Suppressing violations wins over a handler and removes duplicates without asking. Otherwise
    // a handler is asked if there is one, and without one the first duplicate raises an error and
    // the index is not added.
    Rules.Rule = SuppressKeyViolation ? kvDelete : (Events.OnDataLost ? kvAsk : kvRaise);
    Rules.Loss = &Loss;
    // The answer is not passed on: when the handler abandons the rebuild, the old index file is
    // back in place and the function returns normally.
    RebuildToStructure(Database, TableName, std::move(S), Rules, Events);
}

void OMBRIXDeleteIndex(TOMBRIXDatabaseManager& Database, const std::string& TableName, const std::string& IndexName) {
    Database.CheckTransaction();
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(Database, TableName);
    const std::string Name(Trimmed(IndexName));
    if (Name.empty() || SameName(Name, OMBRIX_PRIMARY_INDEX_NAME)) {
        // The primary cannot be taken away entirely. Cleared here, it comes back as the automatic
        // primary in the rebuild.
        S.PrimaryIndex.Clear();
    } else {
        auto It = std::find_if(S.SecondaryIndexes.begin(), S.SecondaryIndexes.end(),
                               [&](const TOMBRIXIndexDefinition& D) { return SameName(Trimmed(D.IndexName()), Name); });
        if (It == S.SecondaryIndexes.end()) RaiseFor(Database, OMBRIX_INVALIDINDEXNAME, TableName, {}, Name);
        S.SecondaryIndexes.erase(It);
    }
    RebuildToStructure(Database, TableName, std::move(S));
}

void OMBRIXDeleteAllIndexes(TOMBRIXDatabaseManager& Database, const std::string& TableName) {
    Database.CheckTransaction();
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(Database, TableName);
    // The full-text index is not touched: its fields stay in the structure, and its words are
    // inserted again in the rebuild.
    S.PrimaryIndex.Clear();
    S.SecondaryIndexes.clear();
    RebuildToStructure(Database, TableName, std::move(S));
}

// =============================================================================================
// Verification and repair

namespace {

class TRepairPass {
public:
    TRepairPass(TOMBRIXDatabaseManager& Database, TOMBRIXCursor& Cursor, const TOMBRIXRepairOptions& Options,
                const TOMBRIXMaintenanceEvents& Events)
        : FDatabase(Database), FCursor(Cursor), FTable(*Cursor.TableManager()), FOptions(Options), FEvents(Events),
          FRepair(!Options.VerifyOnly), FProgress(Database, Events) {}

    bool Run() {
        // The order of the steps matters. Headers supplies the text parameters that Records needs;
        // Records counts the active records that IndexData compares with the key counts; a rebuild
        // may still delete records, so Counters has to come last.
        const std::string Name = FCursor.GetProperTableName();
        Log((FRepair ? "Repair of table " : "Verification of table ") + Name + " " + "started at " + NowText());
        Headers();
        Records();
        IndexData();
        RebuildIfNeeded();
        Counters();
        if (FRepair) FTable.FlushBuffers(true, true, true, true, true);
        Log((FRepair ? "Repair of table " : "Verification of table ") + Name + " " + "completed at " + NowText());
        FProgress.Finish();
        // True means that nothing was found. A repair that fixed all its findings therefore still
        // answers false.
        return FValid;
    }

private:
    void Log(const std::string& Text) {
        if (FEvents.OnLog) FEvents.OnLog(Text);
    }
    void Step(const std::string& Text, uint8_t Percent) {
        if (FEvents.OnSteppedProgress) FEvents.OnSteppedProgress(Text, Percent);
    }
    // A finding is a log line that also marks the table as invalid. Plain Log is used for messages
    // that are no fault in themselves or whose fault is already recorded.
    void Finding(const std::string& Text) {
        FValid = false;
        Log(Text);
    }
    std::string Fixed(const std::string& Text) const { return FRepair ? Text + ", error fixed" : Text; }
    std::string Where(uint32_t N, int32_t ID) const {
        return "physical record # " + std::to_string(N) + " (logical record ID of " + std::to_string(ID) + ")";
    }

    void Headers() {
        const std::string StepName = FRepair ? "Repairing headers" : "Verifying headers";
        Step(StepName, 0);
        bool DataValid = true;
        bool IndexValid = true;
        bool BlobValid = true;
        {
            // While the header check runs, each line it logs to the database becomes a finding.
            // The inner block ends the redirection before anything else can log.
            maintenance::TDatabaseLogRedirect Redirect(FDatabase, [this](const std::string& Text) { Finding(Text); });
            FTable.RepairHeaders(&FCursor, !FRepair, DataValid, IndexValid, BlobValid);
        }
        if (!DataValid || !IndexValid || !BlobValid) FValid = false;
        if (!IndexValid) FIndexesValid = false;
        // The locale is set after the header check, since a repair may have corrected the header
        // it comes from.
        FStopWords.SetLocaleID(FTable.LocaleID());
        try {
            ReadParams(FCursor, FStopWords, FSpace, FInclude);
        } catch (const EOMBRIXEngineError&) {
            Finding(FRepair ? "Invalid or corrupt text indexing parameters in index, error fixed"
                            : "Invalid or corrupt text indexing parameters in index");
            // The defaults let the pass go on, but words that were indexed with other parameters
            // no longer fit. The indexes are therefore marked invalid, which also switches off the
            // index checks that follow.
            GetDefaultTextIndexParams(FStopWords, FSpace, FInclude);
            FIndexesValid = false;
            if (FRepair) Quietly([&] { WriteTextIndexParams(FTable.IndexFile(), &FCursor, FStopWords, FSpace, FInclude); });
        }
        Step(StepName, 100);
    }

    void Records() {
        const std::string StepName =
            FRepair ? "Repairing record, index, and BLOB data" : "Verifying record, index, and BLOB data";
        Step(StepName, 0);
        TOMBRIXDataFile& Data = FTable.DataFile();
        const uint32_t Total = FTable.PhysicalRecordsUsed();
        const uint32_t Blocks = FTable.HasBlobFile() ? FTable.PhysicalBlocksUsed() : 0;
        std::vector<uint8_t> Record(FTable.RecordBufferSize());
        std::vector<uint8_t> Key(OMBRIX_MAX_KEY_SIZE);
        std::unordered_set<int32_t> Seen;
        std::vector<uint32_t> Deleted;
        // The next ID handed to a record whose own is invalid: above every ID in the table.
        int32_t NextID = 0;
        for (uint32_t N = 1; N <= Total; ++N) {
            // A slot that cannot be read is passed over here; the main loop below meets it again
            // and reports it. With the IDs 1, 2, 2, 5 this loop ends with 5, and the second record
            // with ID 2 later receives 6.
            Quietly([&] {
                Load(N, Record);
                if (Record[OMBRIX_RECORD_STATUS_OFFSET] == rsActive)
                    NextID = std::max(NextID, TOMBRIXCursor::GetRecordID(Record.data()));
            });
        }
        std::unique_ptr<TOMBRIXTextIndexer> Text = MakeTextIndexer();
        const uint8_t Count = FTable.IndexCount();
        for (uint32_t N = 1; N <= Total; ++N) {
            int32_t ID = 0;
            try {
                Load(N, Record);
                ID = TOMBRIXCursor::GetRecordID(Record.data());
                bool Dirty = false;
                bool Active = Record[OMBRIX_RECORD_STATUS_OFFSET] == rsActive;
                // Deleted records are brought back only in a repair. Their keys were removed when
                // they were deleted, so the indexes are marked invalid and the rebuild inserts
                // them.
                if (!Active && FOptions.RecoverDeletedRecords && FRepair) {
                    Record[OMBRIX_RECORD_STATUS_OFFSET] = rsActive;
                    TOMBRIXCursor::PutRecordNo(Record.data(), N);  // it held the free chain's link
                    Active = true;
                    Dirty = true;
                    FRecovered = true;
                    FIndexesValid = false;
                }
                if (!Active) {
                    // The slot is remembered so that a repair can lay the free chain anew. Its
                    // BLOB references are checked as well, but the record takes no part in the ID,
                    // checksum and index checks.
                    Deleted.push_back(N);
                    CheckBlobs(N, ID, Record, Blocks, Dirty);
                    if (Dirty) Store(N, Record);
                    continue;
                }
                // An ID must be set and unique among the records seen so far, so the first record
                // with a doubled ID keeps it. A new ID also changes the keys that contain it,
                // hence the invalid indexes.
                if (ID == 0 || Seen.count(ID) > 0) {
                    Finding("Record ID " + std::to_string(ID) + " for physical record # " + std::to_string(N) +
                            (FRepair ? " is invalid, error fixed" : " is invalid"));
                    if (FRepair) {
                        ID = ++NextID;
                        TOMBRIXCursor::PutRecordID(Record.data(), ID);
                        Dirty = true;
                        FIndexesValid = false;
                    }
                }
                Seen.insert(ID);
                CheckBlobs(N, ID, Record, Blocks, Dirty);
                // The checksum is tested after the ID and the BLOB references have been corrected,
                // so a newly stored one covers the record in its final form. A repair cannot bring
                // back damaged data; it only makes the checksum agree with what is there.
                if (FCursor.CalcRecordHash(Record.data()) != TOMBRIXCursor::GetRecordHash(Record.data())) {
                    Finding("Checksum for " + Where(N, ID) + " is invalid and " +
                            (FRepair ? "the data is most likely corrupted, error fixed"
                                     : "the data is most likely corrupted"));
                    if (FRepair) {
                        TOMBRIXCursor::PutRecordHash(Record.data(), FCursor.CalcRecordHash(Record.data()));
                        Dirty = true;
                    }
                }
                ++FActive;
                // The highest ID and auto-increment value are collected here for Counters, which
                // compares them with the values stored in the header.
                FMaxID = std::max(FMaxID, ID);
                for (const TOMBRIXFieldDefinition& Field : Data.FieldDefinitions())
                    if (Field.DataType() == dtInteger && Field.SubType() == stAutoInc && !FieldIsBlank(Field, Record.data()))
                        FMaxAutoInc = std::max(FMaxAutoInc, GetInt32Value(Field, Record.data()));
                // The index is compared only as long as no fault is known, because one mismatch is
                // enough to rebuild everything. When a rebuild is forced anyway, the comparison is
                // skipped.
                if (FIndexesValid && !FOptions.ForceIndexRebuild) {
                    TOMBRIXIndexFile& File = FTable.IndexFile();
                    for (uint8_t Pos = 0; Pos <= Count && FIndexesValid; ++Pos) {
                        File.GetKeyLayout(Pos).GetKeyValues(Record.data(), Key.data());
                        uint32_t Found = 0;
                        // It is not enough that the key exists: it has to lead to this very
                        // record. An entry that points to another slot counts as invalid.
                        if (File.FindKey(&FCursor, Pos, Key.data(), &Found) != irOK || Found != N) FIndexesValid = false;
                    }
                    if (FIndexesValid && Text && !Text->VerifyRecordWords(&FCursor, Record.data(), N))
                        FIndexesValid = false;
                }
                if (Dirty) Store(N, Record);
            } catch (const EOMBRIXEngineError& E) {
                if (E.ErrorCode() == OMBRIX_INDEXCORRUPT) {
                    FIndexesValid = false;
                    continue;
                }
                Finding("Unexpected error '" + std::string(E.what()) + "'" +
                        (FRepair ? " during repair for " : " during verification for ") + Where(N, ID) + ", " +
                        (FRepair ? "continuing with repair" : "continuing with verification"));
            }
            FProgress.Report(N, Total);
        }
        if (FRepair) {
            // The free chain is laid again over the deleted slots, lowest first.
            Data.SetNextFreeRecordNumber(0);
            // The slots are freed from the highest to the lowest, so with 3, 7 and 9 deleted the
            // order is 9, 7, 3 and the chain starts at 3. Emptying the chain head first cuts off
            // links that may have been wrong.
            for (auto It = Deleted.rbegin(); It != Deleted.rend(); ++It) {
                TOMBRIXRecord* Slot = nullptr;
                if (!FTable.GetRecord(&FCursor, *It, false, rdNone, Slot)) continue;
                Data.FreeRecordSlot(*Slot);
                FTable.PutRecord(Slot);
            }
        }
        Step(StepName, 100);
    }

    std::unique_ptr<TOMBRIXTextIndexer> MakeTextIndexer() {
        const TOMBRIXIndexDefinition& Definition = FTable.GetIndexDefinition(OMBRIX_TEXT_INDEX_POS);
        // Null means that the table has no full-text index, and the word check is then skipped.
        if (Definition.KeySize() != OMBRIX_TEXT_KEY_SIZE || Definition.KeyFieldCount() == 0) return nullptr;
        auto Text = std::make_unique<TOMBRIXTextIndexer>(FTable.IndexFile(), FCursor.GetProperTableName(),
                                                         FTable.DataFile().FieldDefinitions(), FTable.LocaleID());
        CopyWords(Text->StopWords, FStopWords);
        Text->SpaceChars = FSpace;
        Text->IncludeChars = FInclude;
        Text->OnMemoText = [this](const TOMBRIXFieldDefinition& Field, const uint8_t* Record, std::string& Value) {
            if (FieldIsBlank(Field, Record)) return false;
            try {
                std::vector<uint8_t> Bytes = ReadBlobValue(FCursor, Field.FieldNum(), Record);
                Value.assign(Bytes.begin(), Bytes.end());
            } catch (const EOMBRIXEngineError&) {
                // Unlike the callback in RebuildIndexes, this one takes an unreadable memo as
                // having no text. The damage itself is reported by CheckBlobs and need not end the
                // word check.
                return false;
            }
            return true;
        };
        return Text;
    }

    void Load(uint32_t N, std::vector<uint8_t>& Record) {
        TOMBRIXRecord* Slot = nullptr;
        // The error is raised here and caught in the record loop, which logs it and goes on with
        // the next slot. As in RebuildIndexes, the slot is given back right after copying.
        if (!FTable.GetRecord(&FCursor, N, false, rdNone, Slot)) FCursor.RaiseCursorError(OMBRIX_FILECORRUPT);
        std::memset(Record.data(), 0, Record.size());
        std::memcpy(Record.data(), Slot->Data(), std::min<size_t>(Slot->Size(), Record.size()));
        FTable.PutRecord(Slot);
    }

    void Store(uint32_t N, const std::vector<uint8_t>& Record) {
        TOMBRIXRecord* Slot = nullptr;
        if (!FTable.GetRecord(&FCursor, N, false, rdNone, Slot)) FCursor.RaiseCursorError(OMBRIX_FILECORRUPT);
        std::memcpy(Slot->Data(), Record.data(), std::min<size_t>(Slot->Size(), Record.size()));
        // Without this mark the changed bytes would stay in the buffer and not be written by the
        // flush.
        Slot->SetDirty();
        FTable.PutRecord(Slot);
    }

    // Each BLOB field's reference and chain.
    void CheckBlobs(uint32_t N, int32_t ID, std::vector<uint8_t>& Record, uint32_t Blocks, bool& Dirty) {
        const bool Active = Record[OMBRIX_RECORD_STATUS_OFFSET] == rsActive;
        for (const TOMBRIXFieldDefinition& Field : FTable.DataFile().FieldDefinitions()) {
            if (!Field.IsBlob() || Field.ExpressionField()) continue;
            uint8_t* Ref = FieldValuePtr(Field, Record.data());
            TOMBRIXBlobReference Reference = TOMBRIXBlobReference::Load(Ref);
            const int32_t First = Reference.BlockNumber;
            const bool Blank = FieldIsBlank(Field, Record.data());
            // A block number must lie between 0 and the number of blocks in use, and 0 is allowed
            // only for a blank field. With 10 blocks in use 11 is bad, and so is 0 in a field that
            // claims a value. A table without a BLOB file has Blocks at 0, so any other number is
            // bad.
            bool Bad = First < 0 || static_cast<uint32_t>(First) > Blocks || (!Blank && First == 0);
            if (!Bad && !Blank && Active) {
                // Follow the chain; a signature that differs from the first block's is
                // rewritten with FixBlobSignatures, else the value counts as lost.
                TOMBRIXBlock* Block = nullptr;
                try {
                    Block = FTable.GetBlock(&FCursor, static_cast<uint32_t>(First));
                    const uint32_t Signature = Block->Signature();
                    // The block is given back as soon as its signature is known, and the pointer
                    // is cleared so that the handler below does not release it a second time.
                    FTable.PutBlock(Block);
                    Block = nullptr;
                    if (Signature != Reference.Signature) {
                        // With FixBlobSignatures a repair gives the record the chain's
                        // signature (a finding without a line of its own); otherwise the value
                        // counts as lost.
                        if (FOptions.FixBlobSignatures && FRepair) {
                            Reference.Signature = Signature;
                            Reference.Store(Ref);
                            Dirty = true;
                            FValid = false;
                        } else {
                            Bad = true;
                        }
                    }
                    if (!Bad) {
                        // The chain is read to its end to prove that it is whole; the bytes are
                        // thrown away. The copy carries the signature found in the first block, so
                        // an error here comes from the chain and not from the reference. Reading
                        // throws on a fault, which marks the value as bad.
                        std::vector<uint8_t> Copy = Record;
                        TOMBRIXBlobReference Current = Reference;
                        Current.Signature = Signature;
                        Current.Store(FieldValuePtr(Field, Copy.data()));
                        (void)ReadBlobValue(FCursor, Field.FieldNum(), Copy.data());
                    }
                } catch (const EOMBRIXEngineError&) {
                    if (Block != nullptr) FTable.PutBlock(Block);
                    Bad = true;
                }
            }
            if (!Bad) continue;
            if (!Active) {
                // A deleted record's reference only matters to the next record in its slot.
                if (FRepair) {
                    // Clearing the reference is enough for a deleted record. It is done without a
                    // finding, because no visible value is affected.
                    TOMBRIXBlobReference().Store(Ref);
                    Dirty = true;
                }
                continue;
            }
            Finding(FRepair ? "Invalid BLOB offset into BLOB file for physical record # " + std::to_string(N) +
                                  "(logical record ID of " + std::to_string(ID) + "), " + "error fixed"
                            : "Invalid BLOB offset into BLOB file for " + Where(N, ID));
            if (FRepair) {
                // The field is made blank and its reference cleared together; one without the
                // other would be a bad reference again at the next check.
                PutFieldBlank(Field, Record.data());
                TOMBRIXBlobReference().Store(Ref);
                Dirty = true;
                // The words of the lost text are still in the full-text index: it no longer
                // matches the record.
                const TOMBRIXIndexDefinition& Text = FTable.GetIndexDefinition(OMBRIX_TEXT_INDEX_POS);
                for (uint32_t K = 0; K < Text.KeyFieldCount(); ++K)
                    if (Text.KeyField(K) == Field.FieldNum()) FIndexesValid = false;
            }
        }
    }

    void IndexData() {
        const std::string StepName = FRepair ? "Repairing index data" : "Verifying index data";
        Step(StepName, 0);
        // Nothing is gained by walking trees that are already known to be wrong or will be rebuilt
        // anyway, and a table without active records is skipped.
        if (FIndexesValid && FActive > 0 && !FOptions.ForceIndexRebuild) {
            TOMBRIXIndexFile& File = FTable.IndexFile();
            try {
                for (uint32_t Pos = 0; Pos <= FTable.IndexCount() && FIndexesValid; ++Pos) {
                    // A tree must be sound in itself and, where key statistics are kept, hold
                    // exactly one key for each active record. 99 keys for 100 active records mean
                    // that the indexes are rebuilt.
                    TOMBRIXIndexCheckReport Report;
                    if (!File.CheckIndexTree(&FCursor, Pos, Report)) FIndexesValid = false;
                    else if (!File.GetIndexDefinition(Pos).NoKeyStatistics() && Report.KeyCount != FActive)
                        FIndexesValid = false;
                }
                TOMBRIXIndexCheckReport Pages;
                // The page check covers the file as a whole and runs only when the single trees
                // have passed.
                if (FIndexesValid && !File.CheckIndexPages(&FCursor, Pages)) FIndexesValid = false;
            } catch (const EOMBRIXEngineError&) {
                FIndexesValid = false;
            }
        }
        Step(StepName, 100);
    }

    void RebuildIfNeeded() {
        if (FIndexesValid && !FOptions.ForceIndexRebuild) return;
        // A forced rebuild of sound indexes is not a fault and leaves the result valid. When only
        // verifying, the mismatch is logged and nothing is changed.
        if (!FIndexesValid) {
            FValid = false;
            if (!FRepair) {
                Log("Indexes do not match record data and are invalid");
                return;
            }
            Log("Indexes do not match record data and are invalid, starting to fix indexes");
        }
        // Catches the case of a forced rebuild asked for together with verification only: nothing
        // may be written then.
        if (!FRepair) return;
        const std::string StepName = FOptions.ForceIndexRebuild && FIndexesValid ? "Rebuilding indexes" : "Repairing indexes";
        Step(StepName, 0);
        TRebuildRules Rules;
        // Records with duplicate keys are removed without a question, so that the unique indexes
        // can be complete again. Each removal is logged and lowers FActive, which Counters
        // compares with the stored record count afterwards.
        Rules.Rule = kvDelete;
        Rules.OnDeleted = [this](uint32_t N, int32_t ID) {
            Log("Error rebuilding index keys for " + Where(N, ID) + ", " + "error fixed but physical record deleted");
            --FActive;
        };
        Rules.OnError = [this](uint32_t N, int32_t ID, const std::string& Message) {
            Log("Unexpected error '" + Message + "'" + " during rebuild of index keys for " + Where(N, ID) + ", " +
                "continuing with repair");
        };
        // This reporter has no handler and stays silent. The percentages of the main progress have
        // already been through the records and must not start again.
        TProgressReporter Quiet(FDatabase, TOMBRIXMaintenanceEvents{});
        // With a copy of the index file, so that a failure midway leaves the table as it was.
        RebuildWithBackup(FDatabase, FCursor, nullptr, FStopWords, FSpace, FInclude, Rules, Quiet, true);
        Step(StepName, 100);
        if (!FIndexesValid) Log("Invalid indexes fixed");
    }

    void Counters() {
        TOMBRIXDataFile& Data = FTable.DataFile();
        const int32_t LastID = Data.LastRecordID();
        // The counter must not be below the highest ID in use, or new records would receive IDs
        // that exist. With a highest ID of 6, a stored 5 is corrected to 6, while a stored 9 is
        // accepted because records may have been deleted. The largest possible value is refused
        // since no ID could follow it.
        if (LastID < FMaxID || LastID == TOMBRIXDataFile::MaxRecordID) {
            Finding(Fixed("Invalid next available record ID of " + std::to_string(LastID)));
            if (FRepair) Data.SetLastRecordID(FMaxID);
        }
        const int32_t LastAuto = Data.LastAutoIncID();
        // The same rule for the auto-increment counter, measured against the highest value found
        // in any auto-increment field of the active records.
        if (LastAuto < FMaxAutoInc || LastAuto == TOMBRIXDataFile::MaxRecordID) {
            Finding(Fixed("Invalid next available auto-increment value of " + std::to_string(LastAuto)));
            if (FRepair) Data.SetLastAutoIncID(FMaxAutoInc);
        }
        if (Data.GetRecordCount() != FActive) {
            // Recovered records explain a differing count, so it is logged but is no finding of
            // its own. The corrected count is stored in either case when repairing.
            if (FRecovered) {
                Log("Record count adjusted to reflect undeleted records");
            } else {
                Finding(Fixed("Invalid total record count of " + std::to_string(Data.GetRecordCount())));
            }
            if (FRepair) Data.SetRecordCount(FActive);
        }
    }

    TOMBRIXDatabaseManager& FDatabase;
    TOMBRIXCursor& FCursor;
    TOMBRIXTableManager& FTable;
    // Options and events are held by reference and have to live as long as the pass; the caller's
    // arguments do.
    const TOMBRIXRepairOptions& FOptions;
    const TOMBRIXMaintenanceEvents& FEvents;
    bool FRepair;
    TProgressReporter FProgress;
    bool FValid = true;
    bool FIndexesValid = true;
    bool FRecovered = false;
    // Counts the active records met in Records, recovered ones included, and is lowered for each
    // record that the index rebuild removes.
    uint32_t FActive = 0;
    int32_t FMaxID = 0;
    int32_t FMaxAutoInc = 0;
    TOMBRIXLocaleStringList FStopWords;
    TOMBRIXCharSet FSpace{};
    TOMBRIXCharSet FInclude{};
};

}  // namespace

bool OMBRIXRepairTable(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                       const TOMBRIXRepairOptions& Options, const TOMBRIXMaintenanceEvents& Events) {
    Database.CheckTransaction();
    // Exclusive access is needed even for a verification, since the checks assume that nobody
    // changes the table in between. The repairing mode has to be set before the cursor opens.
    TCursorOwner Cursor(Database, TableName, true, [](TOMBRIXCursor& C) { C.SetRepairing(true); });
    if (!Options.VerifyOnly) Cursor->CheckNotReadOnly();
    TRepairPass Pass(Database, *Cursor, Options, Events);
    try {
        return Pass.Run();
    } catch (...) {
        // Nothing half-written stays in the caches.
        Quietly([&] { Cursor->TableManager()->FreeBuffers(false, true, true); });
        throw;
    }
}

void OMBRIXUpgradeTable(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                        const TOMBRIXMaintenanceEvents& Events) {
    Database.CheckTransaction();
    Database.CheckNotReadOnly(TableName);
    if (!Database.TableExists(TableName, false, false)) RaiseFor(Database, OMBRIX_OSENOENT, TableName);
    const std::string FileName =
        TOMBRIXTableManager::TableFileName(Database.Directory(), TableName, Engine().DataExtension);
    // The data file is read directly, because a table in another layout could not be opened as a
    // table. Nothing is written in this function.
    TOMBRIXEngineFile File(FileName, Database.InMemory());
    File.SetReadOnly(true);
    File.OpenFile();
    uint8_t Header[127] = {};
    const uint32_t Read = File.ReadAt(0, Header, sizeof(Header), true);
    File.CloseFile();
    // The version byte is at offset 8, so at least nine bytes must have been read before it may be
    // used.
    if (Read < 9) RaiseFor(Database, OMBRIX_BADSIGNATURE, TableName);
    auto Log = [&](const std::string& Text) {
        if (Events.OnLog) Events.OnLog(Text);
    };
    const uint8_t Version = Header[8];
    // The current and higher versions end with a log line and a normal return. A lower one raises
    // an error further down, so a normal return does not mean that anything was converted.
    if (Version == CurrentVersionByte) {
        Log(TableName + " is already at the highest " + "table version of " + CurrentVersionText + ", upgrade aborted");
        return;
    }
    if (Version > CurrentVersionByte) {
        Log(TableName + " is already at a higher " + "table version then the current engine version" + ", upgrade aborted");
        return;
    }
    // The older layouts are not read by this engine.
    RaiseFor(Database, OMBRIX_OLDVERSION, TableName);
}

}  // namespace ombrix
