#include "driver/odbc_types.h"

#include <iterator>

#include "engine/storage/ombrix_field_types.h"

namespace ombrix {

namespace {

constexpr SQLULEN LongLength = 2147483647;

// The type table. Rows are looked up by type and subtype; the first row whose type matches
// and whose subtype is the field's or "any" wins, so specific subtypes come first. The last
// row stands for every other type.
constexpr TODBCTypeInfo TypeTable[] = {
    // Type, subtype, concise, name, length, octet, precision, decimals, display, quote, create, search, case, unsigned, radix
    {dtString, stFixedChar, SQL_CHAR, "CHAR", srSizeMinusOne, 0, srSizeMinusOne, 0, 0, false, 0, -1, true, "length",
     SQL_SEARCHABLE, true, true, 0},
    {dtString, stGUID, SQL_GUID, "GUID", srSizeMinusThree, 0, srFixed, 16, 0, false, 0, -1, false, nullptr,
     SQL_ALL_EXCEPT_LIKE, false, true, 0},
    {dtString, -1, SQL_VARCHAR, "VARCHAR", srSizeMinusOne, 0, srSizeMinusOne, 0, 0, false, 0, -1, true, "length",
     SQL_SEARCHABLE, true, true, 0},
    {dtDate, -1, SQL_TYPE_DATE, "DATE", srFixed, 10, srFixed, 6, 0, false, 0, 10, true, nullptr, SQL_ALL_EXCEPT_LIKE,
     false, true, 0},
    {dtTime, -1, SQL_TYPE_TIME, "TIME", srFixed, 12, srFixed, 6, 3, false, 3, 12, true, nullptr, SQL_ALL_EXCEPT_LIKE,
     false, true, 0},
    {dtTimestamp, -1, SQL_TYPE_TIMESTAMP, "TIMESTAMP", srFixed, 22, srFixed, 16, 3, false, 3, 22, true, nullptr,
     SQL_ALL_EXCEPT_LIKE, false, true, 0},
    {dtBlob, stPlain, SQL_LONGVARBINARY, "LONGVARBINARY", srFixed, LongLength, srFixed, LongLength, 0, false, 0, -1,
     false, nullptr, SQL_UNSEARCHABLE, false, true, 0},
    {dtBlob, stGraphic, SQL_LONGVARBINARY, "LONGVARBINARY", srFixed, LongLength, srFixed, LongLength, 0, false, 0, -1,
     false, nullptr, SQL_UNSEARCHABLE, false, true, 0},
    {dtBlob, stMemo, SQL_LONGVARCHAR, "LONGVARCHAR", srFixed, LongLength, srFixed, LongLength, 0, false, 0, -1, true,
     nullptr, SQL_SEARCHABLE, true, true, 0},
    {dtBoolean, -1, SQL_BIT, "BOOLEAN", srFixed, 1, srFixed, 1, 0, false, 0, 1, false, nullptr, SQL_ALL_EXCEPT_LIKE,
     false, true, 0},
    {dtSmallInt, -1, SQL_SMALLINT, "SMALLINT", srFixed, 0, srFixed, 2, 5, false, 0, 6, false, nullptr,
     SQL_ALL_EXCEPT_LIKE, false, false, 0},
    {dtWord, -1, SQL_SMALLINT, "WORD", srFixed, 0, srFixed, 2, 5, false, 0, 6, false, nullptr, SQL_ALL_EXCEPT_LIKE,
     false, false, 0},
    {dtInteger, stAutoInc, SQL_INTEGER, "AUTOINC", srFixed, 0, srFixed, 4, 10, false, 0, 11, false, nullptr,
     SQL_ALL_EXCEPT_LIKE, false, false, 0},
    {dtInteger, -1, SQL_INTEGER, "INTEGER", srFixed, 0, srFixed, 4, 10, false, 0, 11, false, nullptr,
     SQL_ALL_EXCEPT_LIKE, false, false, 0},
    {dtFloat, -1, SQL_DOUBLE, "FLOAT", srFixed, 0, srFixed, 8, 15, false, 0, 22, false, "precision,scale",
     SQL_ALL_EXCEPT_LIKE, false, false, 10},
    {dtBCD, -1, SQL_NUMERIC, "DECIMAL", srFixed, 0, srFixed, 19, 20, true, 0, 22, false, "precision,scale",
     SQL_ALL_EXCEPT_LIKE, false, false, 10},
    {dtBytes, -1, SQL_BINARY, "BYTES", srSize, 0, srSize, 0, 0, false, 0, -1, false, "length", SQL_UNSEARCHABLE,
     false, true, 0},
    {dtVarBytes, -1, SQL_VARBINARY, "VARBYTES", srSize, 0, srSize, 0, 0, false, 0, -1, false, "length",
     SQL_UNSEARCHABLE, false, true, 0},
    {dtLargeInt, -1, SQL_BIGINT, "LARGEINT", srFixed, 0, srFixed, 8, 19, false, 0, 20, false, nullptr,
     SQL_ALL_EXCEPT_LIKE, false, false, 0},
    // Every other type or blob subtype.
    {dtUnknown, -1, 0, "", srFixed, 0, srFixed, 0, 0, false, 0, 0, false, nullptr, SQL_ALL_EXCEPT_LIKE, false, true,
     0},
};

constexpr size_t TypeCount = std::size(TypeTable);

uint32_t Sized(TODBCSizeRule Rule, uint32_t FieldSize) {
    switch (Rule) {
        case srSize: return FieldSize;
        case srSizeMinusOne: return FieldSize > 0 ? FieldSize - 1 : 0;
        case srSizeMinusThree: return FieldSize > 2 ? FieldSize - 3 : 0;
        case srFixed: break;
    }
    return 0;
}

// SQL type to engine type and subtype, for parameters.
struct TSQLToEngine {
    SQLSMALLINT SQLType;
    uint8_t DataType;
    uint8_t SubType;
};

constexpr TSQLToEngine SQLToEngine[] = {
    {SQL_CHAR, dtString, stFixedChar},     {SQL_VARCHAR, dtString, stPlain},
    {SQL_GUID, dtString, stGUID},          {SQL_NUMERIC, dtBCD, stPlain},
    {SQL_DECIMAL, dtBCD, stPlain},         {SQL_INTEGER, dtInteger, stPlain},
    {SQL_SMALLINT, dtSmallInt, stPlain},   {SQL_TINYINT, dtSmallInt, stPlain},
    {SQL_FLOAT, dtFloat, stPlain},         {SQL_REAL, dtFloat, stPlain},
    {SQL_DOUBLE, dtFloat, stPlain},        {SQL_DATE, dtDate, stPlain},
    {SQL_TYPE_DATE, dtDate, stPlain},      {SQL_TIME, dtTime, stPlain},
    {SQL_TYPE_TIME, dtTime, stPlain},      {SQL_TIMESTAMP, dtTimestamp, stPlain},
    {SQL_TYPE_TIMESTAMP, dtTimestamp, stPlain}, {SQL_BIT, dtBoolean, stPlain},
    {SQL_BIGINT, dtLargeInt, stPlain},     {SQL_LONGVARBINARY, dtBlob, stPlain},
    {SQL_LONGVARCHAR, dtBlob, stMemo},     {SQL_VARBINARY, dtVarBytes, stPlain},
    {SQL_BINARY, dtBytes, stPlain},
    // Wide character types, which Linux applications bind for text (pyodbc binds every
    // text as SQL_WVARCHAR or SQL_WLONGVARCHAR): the engine keeps them as its 8-bit text,
    // UTF-8 on the application's side of the conversion.
    {SQL_WCHAR, dtString, stFixedChar},    {SQL_WVARCHAR, dtString, stPlain},
    {SQL_WLONGVARCHAR, dtBlob, stMemo},
};

const TSQLToEngine* FindSQLType(SQLSMALLINT SQLType) {
    for (const TSQLToEngine& Row : SQLToEngine)
        if (Row.SQLType == SQLType) return &Row;
    return nullptr;
}

}  // namespace

const TODBCTypeInfo& TypeInfoOf(uint8_t DataType, uint8_t SubType) {
    for (size_t I = 0; I + 1 < TypeCount; ++I) {
        const TODBCTypeInfo& Row = TypeTable[I];
        if (Row.DataType != DataType) continue;
        if (Row.SubType >= 0 && Row.SubType != SubType) continue;
        return Row;
    }
    return TypeTable[TypeCount - 1];
}

const TODBCTypeInfo* TypeInfoRows(size_t& Count) {
    Count = TypeCount - 1;
    return TypeTable;
}

SQLULEN TypeLength(const TODBCTypeInfo& Info, uint32_t FieldSize) {
    return Info.LengthRule == srFixed ? Info.Length : Sized(Info.LengthRule, FieldSize);
}

SQLLEN TypeOctetLength(const TODBCTypeInfo& Info, uint32_t FieldSize) {
    return Info.OctetRule == srFixed ? Info.OctetLength : static_cast<SQLLEN>(Sized(Info.OctetRule, FieldSize));
}

SQLSMALLINT ConciseTypeForVersion(SQLSMALLINT ConciseType, SQLINTEGER Version) {
    if (Version != SQL_OV_ODBC2) return ConciseType;
    switch (ConciseType) {
        case SQL_TYPE_DATE: return SQL_DATE;
        case SQL_TYPE_TIME: return SQL_TIME;
        case SQL_TYPE_TIMESTAMP: return SQL_TIMESTAMP;
        default: return ConciseType;
    }
}

SQLSMALLINT VerboseTypeOf(SQLSMALLINT ConciseType) {
    switch (ConciseType) {
        case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP:
        case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: return SQL_DATETIME;
        case SQL_C_SLONG: case SQL_C_ULONG: return SQL_C_LONG;
        case SQL_C_SSHORT: case SQL_C_USHORT: return SQL_C_SHORT;
        case SQL_C_STINYINT: case SQL_C_UTINYINT: return SQL_C_TINYINT;
        case SQL_C_SBIGINT: case SQL_C_UBIGINT: return SQL_BIGINT;
        default: return ConciseType;
    }
}

SQLSMALLINT IntervalCodeOf(SQLSMALLINT ConciseType) {
    switch (ConciseType) {
        case SQL_DATE: case SQL_TYPE_DATE: return SQL_CODE_DATE;
        case SQL_TIME: case SQL_TYPE_TIME: return SQL_CODE_TIME;
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return SQL_CODE_TIMESTAMP;
        default: return 0;
    }
}

namespace {
bool IsNumericSQLType(SQLSMALLINT Type) {
    return (Type >= SQL_NUMERIC && Type <= SQL_DOUBLE) || Type == SQL_TINYINT || Type == SQL_BIGINT;
}
bool IsDateTimeSQLType(SQLSMALLINT Type) { return IntervalCodeOf(Type) != 0; }
}  // namespace

SQLULEN ColumnSizeOf(SQLSMALLINT ConciseType, SQLULEN Length, SQLSMALLINT Precision) {
    return IsNumericSQLType(ConciseType) ? static_cast<SQLULEN>(Precision) : Length;
}

SQLSMALLINT DecimalDigitsOf(SQLSMALLINT ConciseType, SQLSMALLINT Scale, SQLSMALLINT Precision) {
    if (ConciseType == SQL_NUMERIC || ConciseType == SQL_DECIMAL) return Scale;
    if (IsDateTimeSQLType(ConciseType)) return Precision;
    return 0;
}

SQLSMALLINT MinimumScaleOf(SQLSMALLINT ConciseType) {
    const SQLSMALLINT Code = IntervalCodeOf(ConciseType);
    return Code == SQL_CODE_TIME || Code == SQL_CODE_TIMESTAMP ? 3 : 0;
}

SQLSMALLINT MaximumScaleOf(SQLSMALLINT ConciseType) {
    if (ConciseType == SQL_NUMERIC || ConciseType == SQL_DECIMAL) return 4;
    return MinimumScaleOf(ConciseType);
}

uint8_t EngineDataTypeOf(SQLSMALLINT SQLType) {
    const TSQLToEngine* Row = FindSQLType(SQLType);
    return Row != nullptr ? Row->DataType : uint8_t{dtUnknown};
}

uint8_t EngineSubTypeOf(SQLSMALLINT SQLType) {
    const TSQLToEngine* Row = FindSQLType(SQLType);
    return Row != nullptr ? Row->SubType : uint8_t{stPlain};
}

uint32_t ParamDataSize(uint8_t DataType, SQLLEN OctetLength) {
    const uint32_t Octets = OctetLength > 0 ? static_cast<uint32_t>(OctetLength) : 0;
    switch (DataType) {
        case dtString: return Octets + 2;
        case dtDate: case dtInteger: case dtTime: return 5;
        case dtBlob: return 13;
        case dtBoolean: case dtSmallInt: case dtWord: return 3;
        case dtFloat: case dtTimestamp: case dtLargeInt: return 9;
        case dtBCD: return 35;
        case dtBytes: case dtVarBytes: return Octets + 1;
        default: return 1;
    }
}

bool IsAcceptedSQLType(SQLSMALLINT SQLType) {
    return (SQLType >= SQL_CHAR && SQLType <= SQL_VARCHAR) ||
           (SQLType >= SQL_TYPE_DATE && SQLType <= SQL_TYPE_TIMESTAMP) || SQLType == SQL_GUID ||
           (SQLType >= SQL_BIT && SQLType <= SQL_LONGVARCHAR) ||
           // The wide character types of the mapping above.
           (SQLType >= SQL_WLONGVARCHAR && SQLType <= SQL_WCHAR);
}

bool IsCharacterSQLType(SQLSMALLINT SQLType) {
    return SQLType == SQL_CHAR || SQLType == SQL_VARCHAR || SQLType == SQL_LONGVARCHAR || SQLType == SQL_WCHAR ||
           SQLType == SQL_WVARCHAR || SQLType == SQL_WLONGVARCHAR;
}

bool IsBinarySQLType(SQLSMALLINT SQLType) {
    return SQLType == SQL_BINARY || SQLType == SQL_VARBINARY || SQLType == SQL_LONGVARBINARY;
}

}  // namespace ombrix
