// Whole-table operations: creating with every definition check, changing the structure,
// optimizing, copying, verifying and repairing, upgrading.
//
// Each operation takes the database, the table name and its options, opens its own cursors
// (exclusively where the operation needs the table to itself) and closes them again; the
// caller's cursors on the table must be closed (10031 / 10253 from the open otherwise).
//
// Three ways of changing a table:
//   in place       the header, field or index definitions are rewritten in the table's files;
//   index rebuild  the index file is copied aside (the index backup extension), the indexes
//                  are emptied and filled again from the records; a failure copies the file
//                  back;
//   rewrite        a table of the wanted structure is built in the table's own directory
//                  under a temporary name, every record copied into it, and only when it is
//                  complete are the old files deleted or renamed to the backup extensions and
//                  the new files renamed to the table's name. A failure before that deletes
//                  the new table and leaves the old one exactly as it was.
//
// The working directory of a rewrite is always the table's own database: renames within one
// directory are the only ones the file layer can make without copying, so the last step is
// a few renames and nothing can be half-copied when it fails.
//
// Record IDs survive every rewrite: records are appended with their old record ID and the
// new table's last record ID is the old one's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/storage/ombrix_index_file.h"

namespace ombrix {

class TOMBRIXCursor;
class TOMBRIXDatabaseManager;

// Why a record or value was lost in a restructure or an index creation.
enum TDataLossCause : uint8_t {
    dlUnknown = 0,
    dlKeyViolation = 1,
    dlValidityCheckFail = 2,
    dlFieldDeletion = 3,
    dlFieldConversion = 4,
};

// Called for each loss (Continue starts true, StopAsking false, per operation): Continue
// true goes on without the record or value, false abandons the operation (the table keeps
// its old structure and contents, no error). Once StopAsking is set the handler is not
// called again in that operation and the last Continue answer stands.
using TOMBRIXDataLostEvent = std::function<void(TOMBRIXCursor* Sender, TDataLossCause Cause,
                                                const std::string& ContextInfo, bool& Continue, bool& StopAsking)>;
using TOMBRIXProgressEvent = std::function<void(uint8_t PercentDone)>;

// The handlers an operation reports to; any may be empty.
struct TOMBRIXMaintenanceEvents {
    // Whenever the percentage done rose by at least the session's ProgressPercent, and 100
    // at the end when the last call was not 100.
    TOMBRIXProgressEvent OnProgress;
    TOMBRIXSteppedProgressEvent OnSteppedProgress;
    TOMBRIXLogEvent OnLog;
    // Without one every loss is passed over and the operation goes on.
    TOMBRIXDataLostEvent OnDataLost;
};

// A table's whole structure (the arguments of CreateTable and AlterTable).
//
// Fields are numbered by the caller; in a new table they become 1 ... n in their order (the
// index keys are renumbered with them). For AlterTable a field that keeps the number of a
// field of the table takes that field's values; a field with a number the table does not
// have starts blank.
struct TOMBRIXTableStructure {
    uint32_t LocaleID = 0;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    uint32_t IndexPageSize = 4096;
    uint32_t BlobBlockSize = 512;
    // -1: not given (a new table starts at 0, an altered one keeps its value).
    int32_t LastAutoIncID = -1;
    std::vector<TOMBRIXFieldDefinition> Fields;
    // Without key fields the automatic primary index (the record ID).
    TOMBRIXIndexDefinition PrimaryIndex;
    std::vector<TOMBRIXIndexDefinition> SecondaryIndexes;
    // The full-text index's key fields (String and Memo fields); none: no full-text index.
    std::vector<uint16_t> TextIndexFields;
    // The full-text parameters; when not given, the engine's defaults for a new table and
    // the table's own ones for an altered table. Stop words are single words; the space and
    // include characters are given as the characters themselves.
    bool TextIndexParamsGiven = false;
    std::vector<std::string> TextIndexStopWords;
    std::string TextIndexSpaceChars;
    std::string TextIndexIncludeChars;
};

// What AlterTable did.
enum TOMBRIXAlterKind : uint8_t {
    akNothing = 0,       // the structure was abandoned through the data-lost handler
    akInPlace = 1,
    akIndexRebuild = 2,
    akRewrite = 3,
};

struct TOMBRIXRepairOptions {
    bool VerifyOnly = false;
    bool FixBlobSignatures = false;
    bool ForceIndexRebuild = false;
    bool RecoverDeletedRecords = false;
};

// The engine's default full-text parameters, given (TextIndexParamsGiven set).
void OMBRIXDefaultTextIndexParams(TOMBRIXTableStructure& Structure);

// The structure of an existing table (the full-text parameters included).
TOMBRIXTableStructure OMBRIXReadTableStructure(TOMBRIXDatabaseManager& Database, const std::string& TableName);

// CREATE TABLE: every definition check (the first failing one raises its error), then the
// table is made (13060 when it exists and OverwriteExisting is not set).
void OMBRIXCreateTable(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                       const TOMBRIXTableStructure& Structure, bool OverwriteExisting);

// DROP TABLE and RENAME TABLE (within the database). The data header is read first: a
// version byte the engine does not know, or a signature that is neither the engine's nor the
// built-in one, raises 12036; an encrypted table needs its password in the session (10498).
void OMBRIXDeleteTable(TOMBRIXDatabaseManager& Database, const std::string& TableName);
void OMBRIXRenameTable(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                       const std::string& NewTableName);

// EMPTY TABLE: answers the record count before emptying.
uint32_t OMBRIXEmptyTable(TOMBRIXDatabaseManager& Database, const std::string& TableName);

// OPTIMIZE TABLE: a rewrite in the order of OptimizeIndexName ("" the primary index).
// Answers the record walk's counter: the records copied plus one.
int32_t OMBRIXOptimizeTable(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                            const std::string& OptimizeIndexName, bool SuppressBackups,
                            const TOMBRIXMaintenanceEvents& Events = {});

// Copies the table into NewDatabase (nil: its own database) as NewTableName, under the
// table's read lock; computed fields are left out. CopyIndexes copies every index whose
// fields all survive (and the full-text definition); CopyData the records.
void OMBRIXCopyTable(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                     TOMBRIXDatabaseManager* NewDatabase, const std::string& NewTableName, bool CopyIndexes,
                     bool CopyData, const TOMBRIXMaintenanceEvents& Events = {});

// ALTER TABLE: in place, by index rebuild or by rewrite, as the difference needs.
TOMBRIXAlterKind OMBRIXAlterTable(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                                  const TOMBRIXTableStructure& NewStructure, bool SuppressBackups,
                                  const TOMBRIXMaintenanceEvents& Events = {});

// CREATE INDEX: adds a secondary index (or, with an empty name, declares the primary one).
// A duplicate key in a unique index raises 9729 and leaves the index file as it was; with
// SuppressKeyViolation the later duplicates are deleted from the table instead. Without it but
// with a data-lost handler, the handler decides for each duplicate (dlKeyViolation, the index
// name): going on deletes the record, abandoning leaves the table as it was (no error).
void OMBRIXAddIndex(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                    const TOMBRIXIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation,
                    const TOMBRIXMaintenanceEvents& Events = {});

// DROP INDEX: a secondary index by name; "" or "Primary" returns to the automatic primary
// index.
void OMBRIXDeleteIndex(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                       const std::string& IndexName);

// Every secondary index goes and the primary index becomes the automatic one (the full-text
// definition stays).
void OMBRIXDeleteAllIndexes(TOMBRIXDatabaseManager& Database, const std::string& TableName);

// VERIFY TABLE (VerifyOnly) and REPAIR TABLE: true when nothing was found wrong.
bool OMBRIXRepairTable(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                       const TOMBRIXRepairOptions& Options, const TOMBRIXMaintenanceEvents& Events = {});

// UPGRADE TABLE. Tables of the current version only log that they are; the layouts of the
// older versions are not read by this engine (12035).
void OMBRIXUpgradeTable(TOMBRIXDatabaseManager& Database, const std::string& TableName,
                        const TOMBRIXMaintenanceEvents& Events = {});

}  // namespace ombrix
