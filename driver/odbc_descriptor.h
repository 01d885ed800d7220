// A descriptor: the application's or the implementation's description of the columns or
// parameters of a statement, as a list of records (record 0 the bookmark column of row
// descriptors, records 1.. the columns or parameters).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/odbc_diag.h"

namespace ombrix {

class TODBCConnection;
class TODBCStatement;
class TODBCDescriptor;
class TOMBRIXFieldDefinition;
class TOMBRIXExprToken;
struct TODBCTypeInfo;

enum TDescType { dtARD, dtIRD, dtAPD, dtIPD };

inline constexpr SQLSMALLINT ODBC_MAX_DESCRIPTOR_RECORDS = 1023;

class TODBCDescriptorRecord : public TODBCBase {
public:
    explicit TODBCDescriptorRecord(TODBCDescriptor* Owner, bool Application);

    std::string FDatabaseName;
    std::string FTableName;
    SQLSMALLINT FConciseDataType = 0;
    SQLSMALLINT FSQLDataType = 0;
    SQLPOINTER FDataPtr = nullptr;
    SQLSMALLINT FIntervalCode = 0;
    SQLINTEGER FIntervalPrecision = 0;
    SQLLEN* FIndicatorPtr = nullptr;
    std::string FTitle;
    SQLULEN FLength = 0;
    std::string FLocalTypeName;
    std::string FName;
    SQLLEN FOctetLength = 0;
    SQLLEN* FOctetLengthPtr = nullptr;
    SQLSMALLINT FScale = 0;
    std::string FSchemaName;
    std::string FOriginColumn;
    std::string FOriginTable;
    std::string FRemarks;
    std::string FDefValue;
    bool FRequired = false;
    bool FAutoInc = false;
    bool FUnnamed = true;
    uint8_t FParamType = SQL_PARAM_INPUT;
    bool FReadOnly = false;
    uint8_t FNativeDataType = 0;
    uint8_t FNativeSubType = 0;
    // Piecewise SQLGetData of the column in the current row.
    uint32_t FBlobBufferHandle = 0;
    uint32_t FBlobBufferSize = 0;
    uint32_t FBlobBufferPos = 0;
    uint32_t FStringBufferSize = 0;
    uint32_t FStringBufferPos = 0;
    // A parameter's long data, gathered by SQLPutData; FParamHasData tells a value given
    // (even an empty or NULL one) from none yet.
    std::vector<uint8_t> FParamBlobData;
    bool FParamHasData = false;
    bool FParamIsNull = false;
    // The engine value of a BLOB parameter, converted from the application's data.
    std::vector<uint8_t> FParamEngineData;
    // Described by the application's SQLBindParameter (kept when a statement is prepared).
    bool FParamBound = false;

    // Engine type and subtype with the concise type, SQL type and interval code they give
    // (date, time and timestamp as 9, 10, 11 when Version is SQL_OV_ODBC2).
    void SetDataTypeInfo(uint8_t DataType, uint8_t SubType, SQLINTEGER Version);
    // Length and octet length from the field size; BCD takes its scale from the decimals.
    void SetLengthInfo(uint8_t DataType, uint8_t SubType, uint32_t DataSize, uint8_t DataDecimals);
    void PopulateFromField(const TOMBRIXFieldDefinition& Field, SQLINTEGER Version);
    void PopulateFromParam(const TOMBRIXExprToken& Param, SQLINTEGER Version);
    void PopulateFromBookmark(uint32_t BookmarkSize, SQLINTEGER Version);
    void SetTypeInfoRecord(uint8_t DataType, uint8_t SubType, SQLULEN MaxLength, SQLINTEGER Version);

    // The setters of the type fields (SQLSetDescField, SQLBindParameter, SQLBindCol).
    void SetConciseType(SQLSMALLINT Value, SQLINTEGER Version);
    void SetVerboseType(SQLSMALLINT Value, SQLINTEGER Version);
    void SetIntervalCode(SQLSMALLINT Value, SQLINTEGER Version);
    bool Typed() const { return FConciseDataType != 0 && FSQLDataType != 0; }

    // Derived attributes: from the engine type when the record has one, else from the SQL
    // or C type it was given.
    const TODBCTypeInfo& TypeInfo() const;
    SQLSMALLINT Precision() const;
    SQLLEN DisplaySize() const;
    SQLINTEGER Radix() const;
    SQLULEN ColumnSize() const;
    SQLSMALLINT DecimalDigits() const;
    SQLSMALLINT Nullable() const { return FRequired ? SQL_NO_NULLS : SQL_NULLABLE; }
    bool FixedPrecScale() const { return FConciseDataType == SQL_NUMERIC || FConciseDataType == SQL_DECIMAL; }
    std::string LiteralQuote() const;

    void FreeParamBlobData();

private:
    void ClearPointers();
};

class TODBCDescriptor : public TODBCDiagBase {
public:
    // Owner is the connection; a statement's implicit descriptors name it as Statement.
    TODBCDescriptor(TODBCConnection* Owner, TODBCStatement* Statement, TDescType DescType, SQLSMALLINT AllocType);
    ~TODBCDescriptor() override;

    SQLSMALLINT HandleType() const override { return SQL_HANDLE_DESC; }
    TODBCConnection& Connection() const { return *FConnection; }
    TODBCStatement* Statement() const { return FStatement; }
    TDescType DescType() const { return FDescType; }
    SQLSMALLINT AllocType() const { return FAllocType; }
    bool IsApplication() const { return FDescType == dtARD || FDescType == dtAPD; }
    SQLINTEGER ODBCVersion() const;

    // A statement takes a user descriptor as its application descriptor, or gives it up.
    void AttachStatement(TODBCStatement* Statement);
    void DetachStatement(TODBCStatement* Statement);

    // The records: record N, made (with every record below it) when it does not exist yet.
    TODBCDescriptorRecord& Record(SQLSMALLINT RecNumber);
    // Record N when it exists, else nil.
    TODBCDescriptorRecord* ExistingRecord(SQLSMALLINT RecNumber) const;
    size_t RecordListSize() const { return FRecords.size(); }
    SQLSMALLINT DescCount() const;
    void SetDescCount(SQLSMALLINT Count);
    // Whether RecNumber is a record number of this descriptor (see the rules in the .cpp).
    bool ValidRecordNumber(SQLSMALLINT RecNumber) const;
    void FreeRecords();
    void FreeParamBlobData();
    void UnbindAllRecords();
    // The implementation row descriptor of a prepared statement: record 0 and one record
    // per result field.
    void ResetRecords(size_t Count);
    // Records 0 to Count exactly: those above go, missing ones are made.
    void ResizeRecords(size_t Count);

    SQLRETURN SetDescField(SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                           SQLINTEGER BufferLength);
    SQLRETURN GetDescField(SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                           SQLINTEGER BufferLength, SQLINTEGER* StringLength);

    // Header fields.
    SQLLEN* FBindOffsetPtr = nullptr;
    SQLUINTEGER FBindType = SQL_BIND_BY_COLUMN;
    SQLULEN FArraySize = 1;
    SQLUSMALLINT* FArrayPtr = nullptr;
    SQLUSMALLINT* FExtendedArrayPtr = nullptr;
    SQLULEN* FRowsProcessedPtr = nullptr;
    SQLULEN FRowSetSize = 1;

private:
    void SetField(SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength);
    void GetField(SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength,
                  SQLINTEGER* StringLength);

    TODBCConnection* FConnection;
    TODBCStatement* FStatement;
    // Every statement that took this user descriptor as an application descriptor.
    std::vector<TODBCStatement*> FUsers;
    TDescType FDescType;
    SQLSMALLINT FAllocType;
    std::vector<std::unique_ptr<TODBCDescriptorRecord>> FRecords;
};

}  // namespace ombrix
