/*
 * Keeps the descriptor records that describe a statement's columns and parameters, and serves the
 * calls that read and write their fields. SetDescField and GetDescField run SetField and GetField
 * inside Guard; these check the record number, fetch the record through Record() and report
 * failures through FDiag. FDataPtr is both a buffer address and the mark of a bound record:
 * DescCount looks for it on application descriptors, and setting a type, length or scale clears
 * it. A caller therefore has to set the data pointer after those fields. Record 0 exists in every
 * descriptor, and the counting code depends on that.
 */
#include "driver/odbc_descriptor.h"

#include <algorithm>
#include <cstring>

#include "driver/odbc_connection.h"
#include "driver/odbc_convert.h"
#include "driver/odbc_datasource.h"
#include "driver/odbc_environment.h"
#include "driver/odbc_statement.h"
#include "driver/odbc_types.h"
#include "engine/expr/ombrix_expr_token.h"
#include "engine/storage/ombrix_field_types.h"

namespace ombrix {

// ---------------------------------------------------------------------------------------
// Records

TODBCDescriptorRecord::TODBCDescriptorRecord(TODBCDescriptor* Owner, bool Application) : TODBCBase(Owner) {
    // Application records start with SQL_C_DEFAULT in both type fields, so Typed() holds at once
    // and a buffer can be bound without naming a type. Implementation records start with zeros,
    // and SetField answers HY021 for the fields that need a type until one is set.
    if (Application) {
        FConciseDataType = SQL_C_DEFAULT;
        FSQLDataType = SQL_C_DEFAULT;
    }
}

// Run first by the Populate methods, so that a record being described anew does not keep the
// buffer addresses of its former use.
void TODBCDescriptorRecord::ClearPointers() {
    FDataPtr = nullptr;
    FIndicatorPtr = nullptr;
    FOctetLengthPtr = nullptr;
}

// Keeps the engine type next to the ODBC codes, because TypeInfo() prefers it. Only the concise
// type depends on Version; the SQL type and the interval code are taken from the unmapped code. A
// date thus gets concise type 91 under ODBC 3 and 9 under ODBC 2, with interval code 1 in both.
void TODBCDescriptorRecord::SetDataTypeInfo(uint8_t DataType, uint8_t SubType, SQLINTEGER Version) {
    FNativeDataType = DataType;
    FNativeSubType = SubType;
    const SQLSMALLINT Concise = TypeInfoOf(DataType, SubType).ConciseType;
    FConciseDataType = ConciseTypeForVersion(Concise, Version);
    FSQLDataType = VerboseTypeOf(Concise);
    FIntervalCode = IntervalCodeOf(Concise);
}

// FScale is written for dtBCD only. For other types the old value stays, which is why the Populate
// methods set it to 0 before they call this.
void TODBCDescriptorRecord::SetLengthInfo(uint8_t DataType, uint8_t SubType, uint32_t DataSize,
                                          uint8_t DataDecimals) {
    const TODBCTypeInfo& Info = TypeInfoOf(DataType, SubType);
    FLength = TypeLength(Info, DataSize);
    FOctetLength = TypeOctetLength(Info, DataSize);
    if (DataType == dtBCD) FScale = DataDecimals;
}

// Overwrites the descriptive fields of a result column, so a record can be used again for another
// field. The type is set before the lengths, and both come from the same engine type and subtype.
void TODBCDescriptorRecord::PopulateFromField(const TOMBRIXFieldDefinition& Field, SQLINTEGER Version) {
    ClearPointers();
    FName = Field.FieldName();
    FTitle = FName;
    FUnnamed = FName.empty();
    FDatabaseName = Field.FieldDatabaseOrigin();
    const std::string Origin = Field.FieldOrigin();
    // The origin is split at its first dot: "Orders.Total" gives table "Orders" and column
    // "Total", and "a.b.c" gives "a" and "b.c". Without a dot the whole text is the table and the
    // column stays empty.
    const size_t Dot = Origin.find('.');
    FTableName = Dot == std::string::npos ? Origin : Origin.substr(0, Dot);
    FOriginTable = FTableName;
    FOriginColumn = Dot == std::string::npos ? std::string() : Origin.substr(Dot + 1);
    FRemarks = Field.Description();
    FDefValue = Field.Default();
    FSchemaName.clear();
    FLocalTypeName.clear();
    // The subtype counts only together with dtInteger, since subtype codes are read in the context
    // of their data type.
    FAutoInc = Field.DataType() == dtInteger && Field.SubType() == stAutoInc;
    FRequired = Field.Required();
    FReadOnly = false;
    FScale = 0;
    SetDataTypeInfo(Field.DataType(), Field.SubType(), Version);
    SetLengthInfo(Field.DataType(), Field.SubType(), Field.DataSize(), Field.DataDecimals());
}

// A parameter has no name or origin to report, so those fields are emptied and the record is
// marked unnamed. FParamType, FParamBound and gathered long data are left alone: they belong to
// the application's binding, which outlives a prepare.
void TODBCDescriptorRecord::PopulateFromParam(const TOMBRIXExprToken& Param, SQLINTEGER Version) {
    ClearPointers();
    FName.clear();
    FTitle.clear();
    FDatabaseName.clear();
    FTableName.clear();
    FOriginTable.clear();
    FOriginColumn.clear();
    FRemarks.clear();
    FDefValue.clear();
    FUnnamed = true;
    FRequired = false;
    FReadOnly = false;
    FAutoInc = false;
    FScale = 0;
    SetDataTypeInfo(Param.FDataType, Param.FSubType, Version);
    SetLengthInfo(Param.FDataType, Param.FSubType, Param.FDataSize, Param.FDataDecimals);
}

// The bookmark is described as plain bytes of BookmarkSize. FRequired makes Nullable() answer
// SQL_NO_NULLS, and FReadOnly makes SQL_DESC_UPDATABLE read as SQL_ATTR_READONLY.
void TODBCDescriptorRecord::PopulateFromBookmark(uint32_t BookmarkSize, SQLINTEGER Version) {
    ClearPointers();
    FName = "Bookmark";
    FTitle = FName;
    FUnnamed = false;
    FRequired = true;
    FReadOnly = true;
    FAutoInc = false;
    FScale = 0;
    SetDataTypeInfo(dtBytes, stPlain, Version);
    SetLengthInfo(dtBytes, stPlain, BookmarkSize, 0);
}

// Takes the length as given instead of deriving it from a field size as SetLengthInfo does. The
// octet length and scale keep their values.
void TODBCDescriptorRecord::SetTypeInfoRecord(uint8_t DataType, uint8_t SubType, SQLULEN MaxLength,
                                              SQLINTEGER Version) {
    SetDataTypeInfo(DataType, SubType, Version);
    FLength = MaxLength;
}

// The concise type is the most specific of the three type codes, so the other two are derived from
// it and cannot disagree with it. It is stored as given, without mapping for the version.
void TODBCDescriptorRecord::SetConciseType(SQLSMALLINT Value, SQLINTEGER Version) {
    (void)Version;
    FConciseDataType = Value;
    FSQLDataType = VerboseTypeOf(Value);
    FIntervalCode = IntervalCodeOf(Value);
    // A buffer bound for the old type may not fit the new one, so the record becomes unbound until
    // a data pointer is set again.
    FDataPtr = nullptr;
}

namespace {
// Joins the SQL_DATETIME type and an interval code into one concise type: code 3 gives 93 under
// ODBC 3 and 11 under ODBC 2. Any other code, such as the initial 0, gives SQL_DATETIME itself,
// meaning that the kind is still open.
SQLSMALLINT ConciseOfCode(SQLSMALLINT Code, SQLINTEGER Version) {
    const bool Old = Version == SQL_OV_ODBC2;
    switch (Code) {
        case SQL_CODE_DATE: return Old ? SQL_DATE : SQL_TYPE_DATE;
        case SQL_CODE_TIME: return Old ? SQL_TIME : SQL_TYPE_TIME;
        case SQL_CODE_TIMESTAMP: return Old ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP;
        default: return SQL_DATETIME;
    }
}
}  // namespace

// SQL_DATETIME alone does not tell date from time, so the interval code already in the record
// decides. Starting from code 0, setting the type gives concise type 9, and a following
// SetIntervalCode(2) under ODBC 3 turns it into 92. Every other type is its own concise type and
// resets the code, so a stale one cannot survive.
void TODBCDescriptorRecord::SetVerboseType(SQLSMALLINT Value, SQLINTEGER Version) {
    FSQLDataType = Value;
    if (Value == SQL_DATETIME) {
        FConciseDataType = ConciseOfCode(FIntervalCode, Version);
    } else {
        FConciseDataType = Value;
        FIntervalCode = 0;
    }
    FDataPtr = nullptr;
}

// Makes the record a datetime whatever its type was before, so code and type may arrive in either
// order. Unlike the two setters above it leaves FDataPtr alone; SetField clears it after the call.
void TODBCDescriptorRecord::SetIntervalCode(SQLSMALLINT Value, SQLINTEGER Version) {
    FIntervalCode = Value;
    FConciseDataType = ConciseOfCode(Value, Version);
    FSQLDataType = SQL_DATETIME;
}

const TODBCTypeInfo& TODBCDescriptorRecord::TypeInfo() const {
    // An engine type, where there is one, wins over the ODBC type codes, also over those set later
    // by the type setters. Zero means that no engine type was given.
    if (FNativeDataType != 0) return TypeInfoOf(FNativeDataType, FNativeSubType);
    // A record typed by the application: the engine type of its SQL type (C type codes fold
    // onto the SQL codes of the same kind).
    SQLSMALLINT Type = FSQLDataType == SQL_DATETIME ? ConciseOfCode(FIntervalCode, SQL_OV_ODBC3) : FSQLDataType;
    // The ODBC 3 codes are used here whatever the environment's version is, because the result
    // only selects an engine type and is not shown to the application.
    return TypeInfoOf(EngineDataTypeOf(Type), EngineSubTypeOf(Type));
}

// Precision comes from the type table and has no field of its own, so SetField can only compare a
// requested value with it.
SQLSMALLINT TODBCDescriptorRecord::Precision() const { return TypeInfo().Precision; }

// A negative width in the type table marks a type whose width follows its data: then FLength is
// the answer. With FLength 40, an entry of -1 gives 40, while an entry of 11 gives 11.
SQLLEN TODBCDescriptorRecord::DisplaySize() const {
    const SQLLEN Fixed = TypeInfo().DisplaySize;
    return Fixed < 0 ? static_cast<SQLLEN>(FLength) : Fixed;
}

SQLINTEGER TODBCDescriptorRecord::Radix() const { return TypeInfo().Radix; }

// Works from the concise type as stored, which can be an ODBC 2 code such as 9 for a date, so
// ColumnSizeOf receives both sets of codes.
SQLULEN TODBCDescriptorRecord::ColumnSize() const { return ColumnSizeOf(FConciseDataType, FLength, Precision()); }

SQLSMALLINT TODBCDescriptorRecord::DecimalDigits() const {
    return DecimalDigitsOf(FConciseDataType, FScale, Precision());
}

// Serves as prefix and suffix alike; types whose literals are not quoted give an empty string.
std::string TODBCDescriptorRecord::LiteralQuote() const { return TypeInfo().QuotedLiteral ? "\"" : ""; }

// The flags have to go together with the bytes: an empty buffer with FParamHasData still set would
// mean that an empty value had been supplied.
void TODBCDescriptorRecord::FreeParamBlobData() {
    FParamBlobData.clear();
    FParamEngineData.clear();
    FParamHasData = false;
    FParamIsNull = false;
}

// ---------------------------------------------------------------------------------------
// Descriptors

TODBCDescriptor::TODBCDescriptor(TODBCConnection* Owner, TODBCStatement* Statement, TDescType DescType,
                                 SQLSMALLINT AllocType)
    : TODBCDiagBase(Owner), FConnection(Owner), FStatement(Statement), FDescType(DescType), FAllocType(AllocType) {
    // Makes record 0 at once. DescCount subtracts one from the unsigned list size, so an empty
    // list would wrap around to a huge count.
    FRecords.push_back(std::make_unique<TODBCDescriptorRecord>(this, IsApplication()));
}

TODBCDescriptor::~TODBCDescriptor() {
    // The statements that took this descriptor fall back to their implicit ones.
    std::vector<TODBCStatement*> Users;
    // The list is moved out before the loop, so a DetachStatement call made while a statement is
    // being told finds FUsers empty and cannot disturb the iteration.
    Users.swap(FUsers);
    for (TODBCStatement* User : Users) User->DescriptorFreed(this);
}

// Asked of the environment on each call and not cached, so a descriptor follows the version in
// force there.
SQLINTEGER TODBCDescriptor::ODBCVersion() const { return FConnection->Environment().ODBCVersion(); }

// FStatement is the statement attached last, while FUsers holds each user once, so attaching the
// same statement twice needs only one detach.
void TODBCDescriptor::AttachStatement(TODBCStatement* Statement) {
    FStatement = Statement;
    if (std::find(FUsers.begin(), FUsers.end(), Statement) == FUsers.end()) FUsers.push_back(Statement);
}

// FStatement changes only if the leaving statement was the current one; then the last remaining
// entry of FUsers takes over. After attaching A and B, detaching B makes A current, and detaching
// A as well leaves null, which ValidRecordNumber treats as a descriptor without a statement.
void TODBCDescriptor::DetachStatement(TODBCStatement* Statement) {
    FUsers.erase(std::remove(FUsers.begin(), FUsers.end(), Statement), FUsers.end());
    if (FStatement == Statement) FStatement = FUsers.empty() ? nullptr : FUsers.back();
}

// Fills the list up to the wanted number, so that index and record number stay equal: Record(3) on
// a new descriptor makes records 1, 2 and 3. Negative numbers are taken as 0. The records sit
// behind unique_ptr, so a reference survives later growth, but not a call that removes the record.
TODBCDescriptorRecord& TODBCDescriptor::Record(SQLSMALLINT RecNumber) {
    // The number is widened before 1 is added, so the sum cannot overflow SQLSMALLINT.
    const size_t Wanted = static_cast<size_t>(std::max<SQLSMALLINT>(RecNumber, 0)) + 1;
    while (FRecords.size() < Wanted) FRecords.push_back(std::make_unique<TODBCDescriptorRecord>(this, IsApplication()));
    return *FRecords[static_cast<size_t>(std::max<SQLSMALLINT>(RecNumber, 0))];
}

// The lookup that leaves the list as it is, for callers that must not bring a record into being by
// asking for it.
TODBCDescriptorRecord* TODBCDescriptor::ExistingRecord(SQLSMALLINT RecNumber) const {
    if (RecNumber < 0 || static_cast<size_t>(RecNumber) >= FRecords.size()) return nullptr;
    return FRecords[static_cast<size_t>(RecNumber)].get();
}

// Implementation descriptors count all records except record 0. Application descriptors report the
// highest bound record, gaps included: with 2 and 4 bound out of five records the count is 4. A
// binding of record 0 does not count.
SQLSMALLINT TODBCDescriptor::DescCount() const {
    if (!IsApplication()) return static_cast<SQLSMALLINT>(FRecords.size() - 1);
    for (size_t I = FRecords.size() - 1; I > 0; --I)
        if (FRecords[I]->FDataPtr != nullptr) return static_cast<SQLSMALLINT>(I);
    return 0;
}

void TODBCDescriptor::SetDescCount(SQLSMALLINT Count) {
    if (Count < 0) Count = 0;
    // On an application descriptor, lowering the count unbinds the records above it and keeps them
    // in the list: with 1 to 5 bound, a count of 3 clears the pointers of 4 and 5. Raising it
    // makes the records, but they are unbound, so DescCount does not rise until one gets a data
    // pointer.
    if (Count >= DescCount()) {
        Record(Count);
    } else {
        for (size_t I = static_cast<size_t>(Count) + 1; I < FRecords.size(); ++I) FRecords[I]->FDataPtr = nullptr;
    }
}

// The gate that SetField and GetField pass before calling Record(), which would otherwise make a
// record for whatever number it is given. The upper limit therefore also bounds the length of the
// list.
bool TODBCDescriptor::ValidRecordNumber(SQLSMALLINT RecNumber) const {
    switch (FDescType) {
        case dtARD: {
            // Record 0 is the bookmark column: open when the statement uses bookmarks, and on a
            // descriptor that no statement uses yet.
            const bool Bookmarks = FStatement == nullptr || FStatement->UseBookmarks();
            return RecNumber >= (Bookmarks ? 0 : 1) && RecNumber <= ODBC_MAX_DESCRIPTOR_RECORDS;
        }
        // Result columns are defined by the statement and not by the application, so only
        // described ones are accepted. With no columns DescCount is 0 and every number is refused.
        case dtIRD: return RecNumber >= 1 && RecNumber <= DescCount();
        // Parameters are numbered from 1 and have no bookmark, so 0 is refused.
        case dtAPD:
        case dtIPD: return RecNumber >= 1 && RecNumber <= ODBC_MAX_DESCRIPTOR_RECORDS;
    }
    return false;
}

// Goes back to the state after construction, with a single new record 0. References to the old
// records end here; the header fields keep their values.
void TODBCDescriptor::FreeRecords() {
    FRecords.clear();
    FRecords.push_back(std::make_unique<TODBCDescriptorRecord>(this, IsApplication()));
}

void TODBCDescriptor::FreeParamBlobData() {
    for (auto& Each : FRecords) Each->FreeParamBlobData();
}

// Starts at 1, so a bookmark binding in record 0 stays. Types, lengths and indicator pointers stay
// as well; only the data pointer decides whether a record is bound.
void TODBCDescriptor::UnbindAllRecords() {
    for (size_t I = 1; I < FRecords.size(); ++I) FRecords[I]->FDataPtr = nullptr;
}

// Replaces every record, so nothing of the previous result remains. The loop includes Count
// because of record 0: three columns make four records.
void TODBCDescriptor::ResetRecords(size_t Count) {
    FRecords.clear();
    for (size_t I = 0; I <= Count; ++I) FRecords.push_back(std::make_unique<TODBCDescriptorRecord>(this, IsApplication()));
}

// Unlike ResetRecords, keeps the records up to Count with their contents, bindings included.
void TODBCDescriptor::ResizeRecords(size_t Count) {
    if (FRecords.size() > Count + 1) FRecords.resize(Count + 1);
    while (FRecords.size() < Count + 1) FRecords.push_back(std::make_unique<TODBCDescriptorRecord>(this, IsApplication()));
}

// ---------------------------------------------------------------------------------------
// SQLSetDescField

namespace {

constexpr const char* InvalidIndex = "Invalid descriptor index";
constexpr const char* Inconsistent = "Inconsistent descriptor information";
constexpr const char* InvalidField = "Invalid descriptor field identifier";
constexpr const char* CannotModifyIRD = "Cannot modify an implementation row descriptor";
constexpr const char* OptionChanged = "Option value changed";

// ODBC passes integer fields in the pointer argument itself. Going through the signed intptr_t
// keeps the sign, so a passed -1 is seen as -1 by the range checks.
SQLLEN IntegerOf(SQLPOINTER Value) { return static_cast<SQLLEN>(reinterpret_cast<intptr_t>(Value)); }

// Fields that GetField reports but SetField has no case for. The answer only selects between HY016
// and HY091 in SetField's default branch.
bool IsReadOnlyField(SQLSMALLINT Field) {
    switch (Field) {
        case SQL_DESC_DISPLAY_SIZE: case SQL_DESC_UNSIGNED: case SQL_DESC_FIXED_PREC_SCALE:
        case SQL_DESC_UPDATABLE: case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_CASE_SENSITIVE:
        case SQL_DESC_SEARCHABLE: case SQL_DESC_TYPE_NAME: case SQL_DESC_TABLE_NAME: case SQL_DESC_SCHEMA_NAME:
        case SQL_DESC_CATALOG_NAME: case SQL_DESC_LABEL: case SQL_DESC_BASE_COLUMN_NAME:
        case SQL_DESC_BASE_TABLE_NAME: case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX:
        case SQL_DESC_LOCAL_TYPE_NAME: case SQL_DESC_NULLABLE: return true;
        default: return false;
    }
}

// Accepted C types: the ODBC C types of the driver's list, and (for Linux applications,
// which bind wide text and NULL values that way) SQL_C_WCHAR and SQL_C_DEFAULT. The verbose
// type of a C-typed record is checked against the SQL types, which likewise take the wide
// character types and SQL_C_DEFAULT's own code.
bool AcceptedVerboseType(SQLSMALLINT Type) { return IsAcceptedSQLType(Type) || Type == SQL_C_DEFAULT; }

}  // namespace

SQLRETURN TODBCDescriptor::SetDescField(SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                        SQLINTEGER BufferLength) {
    return Guard([&] { SetField(RecNumber, FieldIdentifier, Value, BufferLength); });
}

// Checks run in a fixed order: the kind of descriptor, then the record number, then the value. A
// field that has no meaning for this kind is in several cases ignored without a diagnostic, as
// with a data pointer on an implementation descriptor.
void TODBCDescriptor::SetField(SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                               SQLINTEGER BufferLength) {
    const bool IRD = FDescType == dtIRD;
    const bool Application = IsApplication();
    const SQLINTEGER Version = ODBCVersion();
    // The record of a record field, or nil after recording "07009".
    auto RecordOf = [&]() -> TODBCDescriptorRecord* {
        if (!ValidRecordNumber(RecNumber)) {
            FDiag->SetError("07009", InvalidIndex);
            return nullptr;
        }
        // Makes the record if it does not exist yet, so fields can be set on any valid number
        // without setting the count first.
        return &Record(RecNumber);
    };
    // For fields that mean something only once the type is known. A new implementation record has
    // both type codes at 0 and gets HY021 here.
    auto TypedRecord = [&]() -> TODBCDescriptorRecord* {
        TODBCDescriptorRecord* Rec = RecordOf();
        if (Rec != nullptr && !Rec->Typed()) {
            FDiag->SetError("HY021", Inconsistent);
            return nullptr;
        }
        return Rec;
    };
    // Computed for all fields, but used only by those that carry an integer; pointer fields read
    // Value itself.
    const SQLLEN Number = IntegerOf(Value);
    switch (FieldIdentifier) {
        case SQL_DESC_CONCISE_TYPE: {
            if (IRD) return FDiag->SetError("HY016", CannotModifyIRD);
            TODBCDescriptorRecord* Rec = RecordOf();
            if (Rec == nullptr) return;
            const auto Type = static_cast<SQLSMALLINT>(Number);
            // An application record describes a buffer in C types, an implementation record a
            // parameter in SQL types, so each is checked against its own list.
            const bool Accepted = Application ? IsAcceptedCType(Type) : IsAcceptedSQLType(Type);
            if (!Accepted) return FDiag->SetError("HY021", Inconsistent);
            Rec->SetConciseType(Type, Version);
            return;
        }
        case SQL_DESC_TYPE: {
            if (IRD) return FDiag->SetError("HY016", CannotModifyIRD);
            TODBCDescriptorRecord* Rec = RecordOf();
            if (Rec == nullptr) return;
            const auto Type = static_cast<SQLSMALLINT>(Number);
            if (!AcceptedVerboseType(Type)) return FDiag->SetError("HY021", Inconsistent);
            Rec->SetVerboseType(Type, Version);
            return;
        }
        case SQL_DESC_DATETIME_INTERVAL_CODE: {
            if (IRD) return FDiag->SetError("HY016", CannotModifyIRD);
            TODBCDescriptorRecord* Rec = RecordOf();
            if (Rec == nullptr) return;
            if (Number < SQL_CODE_DATE || Number > SQL_CODE_TIMESTAMP) return FDiag->SetError("HY021", Inconsistent);
            Rec->SetIntervalCode(static_cast<SQLSMALLINT>(Number), Version);
            // Needed here because SetIntervalCode does not unbind the record itself.
            Rec->FDataPtr = nullptr;
            return;
        }
        case SQL_DESC_LENGTH:
        case SQL_DESC_OCTET_LENGTH: {
            if (IRD) return FDiag->SetError("HY016", CannotModifyIRD);
            TODBCDescriptorRecord* Rec = TypedRecord();
            if (Rec == nullptr) return;
            if (FieldIdentifier == SQL_DESC_LENGTH) {
                Rec->FLength = static_cast<SQLULEN>(Number);
            } else {
                Rec->FOctetLength = Number;
            }
            Rec->FDataPtr = nullptr;
            return;
        }
        case SQL_DESC_PRECISION:
        case SQL_DESC_NUM_PREC_RADIX: {
            if (IRD) return FDiag->SetError("HY016", CannotModifyIRD);
            TODBCDescriptorRecord* Rec = TypedRecord();
            if (Rec == nullptr) return;
            // Both values follow from the type and cannot be stored. A different number is
            // answered with 01S02 and dropped, and the record is unbound even when the number
            // matches.
            const SQLLEN Derived = FieldIdentifier == SQL_DESC_PRECISION ? Rec->Precision() : Rec->Radix();
            if (Number != Derived) FDiag->SetSuccessInfo("01S02", OptionChanged);
            Rec->FDataPtr = nullptr;
            return;
        }
        case SQL_DESC_SCALE: {
            if (IRD) return FDiag->SetError("HY016", CannotModifyIRD);
            TODBCDescriptorRecord* Rec = TypedRecord();
            if (Rec == nullptr) return;
            // A scale outside 0 to 4 is replaced by 2 and reported with 01S02: asking for 6 stores
            // 2, asking for 4 stores 4 without a message.
            if (Number < 0 || Number > 4) {
                Rec->FScale = 2;
                FDiag->SetSuccessInfo("01S02", OptionChanged);
            } else {
                Rec->FScale = static_cast<SQLSMALLINT>(Number);
            }
            Rec->FDataPtr = nullptr;
            return;
        }
        case SQL_DESC_COUNT:
            if (IRD) return FDiag->SetError("HY016", CannotModifyIRD);
            // Tested on the wide value before the cast: 65537 would otherwise shrink to 1 and pass
            // as a valid count.
            if (Number < 0 || Number > ODBC_MAX_DESCRIPTOR_RECORDS) return FDiag->SetError("07009", InvalidIndex);
            SetDescCount(static_cast<SQLSMALLINT>(Number));
            return;
        case SQL_DESC_NAME: {
            if (FDescType != dtIPD) return FDiag->SetError("HY016", CannotModifyIRD);
            TODBCDescriptorRecord* Rec = TypedRecord();
            if (Rec == nullptr) return;
            std::string Name = InputText(static_cast<const SQLCHAR*>(Value), BufferLength);
            // Setting the name a record already has changes nothing, so FUnnamed and the data
            // pointer are kept.
            if (Name != Rec->FName) {
                Rec->FName = std::move(Name);
                Rec->FUnnamed = false;
                Rec->FDataPtr = nullptr;
            }
            return;
        }
        case SQL_DESC_UNNAMED: {
            if (IRD) return FDiag->SetError("HY016", CannotModifyIRD);
            if (Application) return;
            TODBCDescriptorRecord* Rec = RecordOf();
            if (Rec == nullptr) return;
            // This field can only take a name away; a record becomes named by setting
            // SQL_DESC_NAME.
            if (Number != SQL_UNNAMED) return FDiag->SetError("HY091", InvalidField);
            Rec->FUnnamed = true;
            Rec->FDataPtr = nullptr;
            return;
        }
        case SQL_DESC_DATA_PTR: {
            if (!Application) return;
            TODBCDescriptorRecord* Rec = TypedRecord();
            if (Rec == nullptr) return;
            Rec->FDataPtr = Value;
            // The type setters check one field at a time, so the combination is checked here, when
            // the buffer is set. A record with SQL type SQL_DATETIME and interval code 0, for
            // example, gets HY021 because its kind was never given.
            const bool Consistent = IsAcceptedCType(Rec->FConciseDataType) && AcceptedVerboseType(Rec->FSQLDataType) &&
                                    (Rec->FSQLDataType != SQL_DATETIME ||
                                     (Rec->FIntervalCode >= SQL_CODE_DATE && Rec->FIntervalCode <= SQL_CODE_TIMESTAMP));
            if (!Consistent) FDiag->SetError("HY021", Inconsistent);
            return;
        }
        case SQL_DESC_INDICATOR_PTR: {
            if (!Application) return;
            TODBCDescriptorRecord* Rec = TypedRecord();
            if (Rec != nullptr) Rec->FIndicatorPtr = static_cast<SQLLEN*>(Value);
            return;
        }
        case SQL_DESC_OCTET_LENGTH_PTR: {
            if (!Application) return;
            TODBCDescriptorRecord* Rec = RecordOf();
            if (Rec != nullptr) Rec->FOctetLengthPtr = static_cast<SQLLEN*>(Value);
            return;
        }
        case SQL_DESC_ARRAY_SIZE:
            if (!Application) return;
            // Zero rows or parameter sets make no usable array, so the smallest size is 1, which
            // is also the default.
            if (Number <= 0) return FDiag->SetError("HY024", "Invalid attribute value");
            FArraySize = static_cast<SQLULEN>(Number);
            return;
        // The only header pointer taken by all four kinds of descriptor. The offset and bind type
        // below apply to application descriptors, the processed count to implementation ones.
        case SQL_DESC_ARRAY_STATUS_PTR: FArrayPtr = static_cast<SQLUSMALLINT*>(Value); return;
        case SQL_DESC_BIND_OFFSET_PTR:
            if (Application) FBindOffsetPtr = static_cast<SQLLEN*>(Value);
            return;
        case SQL_DESC_BIND_TYPE:
            if (Application) FBindType = static_cast<SQLUINTEGER>(Number);
            return;
        case SQL_DESC_ROWS_PROCESSED_PTR:
            if (!Application) FRowsProcessedPtr = static_cast<SQLULEN*>(Value);
            return;
        default:
            // On the row implementation descriptor a known read-only field gives HY016; unknown
            // fields, and read-only ones on other descriptors, give HY091.
            if (IsReadOnlyField(FieldIdentifier) && IRD) return FDiag->SetError("HY016", CannotModifyIRD);
            return FDiag->SetError("HY091", InvalidField);
    }
}

// ---------------------------------------------------------------------------------------
// SQLGetDescField

SQLRETURN TODBCDescriptor::GetDescField(SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                        SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    return Guard([&] { GetField(RecNumber, FieldIdentifier, Value, BufferLength, StringLength); });
}

// Works in two passes: header fields are answered first and ignore RecNumber, then the number is
// checked and the record fields follow. The Set...Buffer helpers return the width that Length
// stores, so the helper chosen for a field has to match the size of the application's variable.
void TODBCDescriptor::GetField(SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                               SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    auto Length = [&](SQLLEN Width) { StoreLength(StringLength, Width); };
    auto Pointer = [&](const void* Ptr) {
        // Copies the address itself, not what it points to. With a null Value nothing is written,
        // but the length is still reported.
        if (Value != nullptr) std::memcpy(Value, &Ptr, sizeof Ptr);
        Length(sizeof Ptr);
    };
    // Header fields.
    switch (FieldIdentifier) {
        case SQL_DESC_ALLOC_TYPE: return Length(SetSmallIntBuffer(Value, FAllocType));
        case SQL_DESC_ARRAY_SIZE: return Length(SetLengthBuffer(Value, static_cast<SQLLEN>(FArraySize)));
        case SQL_DESC_ARRAY_STATUS_PTR: return Pointer(FArrayPtr);
        case SQL_DESC_BIND_OFFSET_PTR: return Pointer(FBindOffsetPtr);
        case SQL_DESC_ROWS_PROCESSED_PTR: return Pointer(FRowsProcessedPtr);
        case SQL_DESC_BIND_TYPE: return Length(SetLongWordBuffer(Value, FBindType));
        case SQL_DESC_COUNT: return Length(SetSmallIntBuffer(Value, DescCount()));
        case SQL_DESC_DATA_PTR:
            if (!IsApplication()) {
                // Read without an index check: implementation descriptors hold no buffers.
                const TODBCDescriptorRecord* Rec = ExistingRecord(RecNumber);
                return Pointer(Rec != nullptr ? Rec->FDataPtr : nullptr);
            }
            break;
        default: break;
    }
    if (!ValidRecordNumber(RecNumber)) return FDiag->SetError("07009", InvalidIndex);
    // A valid number without a record gets a new one here, so the application reads default values
    // instead of an error.
    const TODBCDescriptorRecord& Rec = Record(RecNumber);
    auto Text = [&](const std::string& Field) {
        SetCharBuffer(Field, Value, BufferLength);
        // Reports the full size of the text whatever BufferLength is, so a caller can tell that
        // its buffer was too small.
        Length(static_cast<SQLLEN>(Field.size()));
    };
    switch (FieldIdentifier) {
        case SQL_DESC_CONCISE_TYPE: return Length(SetSmallIntBuffer(Value, Rec.FConciseDataType));
        case SQL_DESC_TYPE: return Length(SetSmallIntBuffer(Value, Rec.FSQLDataType));
        case SQL_DESC_DATETIME_INTERVAL_CODE: return Length(SetSmallIntBuffer(Value, Rec.FIntervalCode));
        case SQL_DESC_DISPLAY_SIZE: return Length(SetLengthBuffer(Value, Rec.DisplaySize()));
        case SQL_DESC_LENGTH: return Length(SetLengthBuffer(Value, static_cast<SQLLEN>(Rec.FLength)));
        case SQL_DESC_OCTET_LENGTH: return Length(SetLengthBuffer(Value, Rec.FOctetLength));
        case SQL_DESC_UNSIGNED: return Length(SetSmallIntBuffer(Value, Rec.TypeInfo().Unsigned ? SQL_TRUE : SQL_FALSE));
        case SQL_DESC_FIXED_PREC_SCALE:
            return Length(SetSmallIntBuffer(Value, Rec.FixedPrecScale() ? SQL_TRUE : SQL_FALSE));
        case SQL_DESC_UPDATABLE:
            return Length(SetSmallIntBuffer(Value, Rec.FReadOnly ? SQL_ATTR_READONLY : SQL_ATTR_WRITE));
        case SQL_DESC_AUTO_UNIQUE_VALUE: return Length(SetIntegerBuffer(Value, Rec.FAutoInc ? SQL_TRUE : SQL_FALSE));
        case SQL_DESC_CASE_SENSITIVE: return Length(SetIntegerBuffer(Value, SQL_FALSE));
        case SQL_DESC_SEARCHABLE: return Length(SetSmallIntBuffer(Value, Rec.TypeInfo().Searchable));
        case SQL_DESC_TYPE_NAME: return Text(Rec.TypeInfo().TypeName);
        case SQL_DESC_TABLE_NAME: return Text(Rec.FTableName);
        case SQL_DESC_SCHEMA_NAME: return Text(Rec.FSchemaName);
        case SQL_DESC_CATALOG_NAME: return Text(Rec.FDatabaseName);
        case SQL_DESC_LABEL: return Text(Rec.FTitle);
        case SQL_DESC_BASE_COLUMN_NAME: return Text(Rec.FOriginColumn);
        case SQL_DESC_BASE_TABLE_NAME: return Text(Rec.FOriginTable);
        case SQL_DESC_LITERAL_PREFIX:
        case SQL_DESC_LITERAL_SUFFIX: return Text(Rec.LiteralQuote());
        case SQL_DESC_LOCAL_TYPE_NAME: return Text(Rec.FLocalTypeName);
        case SQL_DESC_NAME: return Text(Rec.FName);
        case SQL_DESC_DATETIME_INTERVAL_PRECISION: return Length(SetIntegerBuffer(Value, 0));
        case SQL_DESC_NUM_PREC_RADIX: return Length(SetIntegerBuffer(Value, Rec.Radix()));
        case SQL_DESC_PARAMETER_TYPE: return Length(SetSmallIntBuffer(Value, Rec.FParamType));
        case SQL_DESC_OCTET_LENGTH_PTR: return Pointer(Rec.FOctetLengthPtr);
        case SQL_DESC_INDICATOR_PTR: return Pointer(Rec.FIndicatorPtr);
        case SQL_DESC_DATA_PTR: return Pointer(Rec.FDataPtr);
        case SQL_DESC_PRECISION: return Length(SetSmallIntBuffer(Value, Rec.Precision()));
        case SQL_DESC_SCALE: return Length(SetSmallIntBuffer(Value, Rec.FScale));
        case SQL_DESC_NULLABLE: return Length(SetSmallIntBuffer(Value, Rec.Nullable()));
        case SQL_DESC_UNNAMED: return Length(SetSmallIntBuffer(Value, Rec.FUnnamed ? SQL_UNNAMED : SQL_NAMED));
        default: return FDiag->SetError("HY091", InvalidField);
    }
}

}  // namespace ombrix
