// The mapping between the engine's field types and the ODBC SQL types, with every attribute
// derived from it (type name, lengths, precision, display size, literal quotes, create
// parameters, searchability), the reverse mapping used for parameters, the sizes parameter
// values take in a parameter buffer, and the lists of C and SQL types the driver accepts.
//
// Thread safety: constant tables and pure functions.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

namespace ombrix {

// How one attribute follows from the engine field size.
enum TODBCSizeRule : uint8_t {
    srFixed,          // the fixed value of the row
    srSize,           // the field size
    srSizeMinusOne,   // the field size less the terminator
    srSizeMinusThree, // a GUID's size less its terminator and braces
};

// One row of the type table.
struct TODBCTypeInfo {
    uint8_t DataType;     // engine type
    int16_t SubType;      // engine subtype, -1 for any
    SQLSMALLINT ConciseType;
    const char* TypeName;
    TODBCSizeRule LengthRule;
    SQLULEN Length;       // srFixed
    TODBCSizeRule OctetRule;
    SQLLEN OctetLength;   // srFixed
    SQLSMALLINT Precision;
    bool DecimalsFromField;  // BCD: the field's decimals
    SQLSMALLINT Decimals;
    SQLLEN DisplaySize;   // -1: the length
    bool QuotedLiteral;   // literal prefix and suffix are a double quote
    const char* CreateParams;  // nullptr: none
    SQLSMALLINT Searchable;
    bool CaseSensitive;   // as SQLGetTypeInfo reports it
    bool Unsigned;
    SQLINTEGER Radix;
};

// The row of an engine type and subtype (the "any other" row when none matches).
const TODBCTypeInfo& TypeInfoOf(uint8_t DataType, uint8_t SubType);
// The rows in table order, for the type information result; Count receives their number.
const TODBCTypeInfo* TypeInfoRows(size_t& Count);

// SQL_DESC_LENGTH and SQL_DESC_OCTET_LENGTH of a field of that size.
SQLULEN TypeLength(const TODBCTypeInfo& Info, uint32_t FieldSize);
SQLLEN TypeOctetLength(const TODBCTypeInfo& Info, uint32_t FieldSize);

// The concise type as an application of ODBC version Version sees it: date, time and
// timestamp are 9, 10 and 11 for an ODBC 2 application.
SQLSMALLINT ConciseTypeForVersion(SQLSMALLINT ConciseType, SQLINTEGER Version);
// The verbose type (SQL_DESC_TYPE) and interval code of a concise SQL or C type.
SQLSMALLINT VerboseTypeOf(SQLSMALLINT ConciseType);
SQLSMALLINT IntervalCodeOf(SQLSMALLINT ConciseType);

// Column size and decimal digits as SQLDescribeCol and SQLDescribeParam report them.
SQLULEN ColumnSizeOf(SQLSMALLINT ConciseType, SQLULEN Length, SQLSMALLINT Precision);
SQLSMALLINT DecimalDigitsOf(SQLSMALLINT ConciseType, SQLSMALLINT Scale, SQLSMALLINT Precision);
// Minimum and maximum scale of the type information result.
SQLSMALLINT MinimumScaleOf(SQLSMALLINT ConciseType);
SQLSMALLINT MaximumScaleOf(SQLSMALLINT ConciseType);

// The engine type and subtype of an SQL type (0 and 0 when it has none).
uint8_t EngineDataTypeOf(SQLSMALLINT SQLType);
uint8_t EngineSubTypeOf(SQLSMALLINT SQLType);

// The bytes a value of the engine type occupies in a parameter buffer, its flag byte
// included; OctetLength is the parameter's octet length.
uint32_t ParamDataSize(uint8_t DataType, SQLLEN OctetLength);

// Whether the SQL type is one implementation descriptors and SQLBindParameter accept.
bool IsAcceptedSQLType(SQLSMALLINT SQLType);
// Whether the SQL type is a character or a binary type.
bool IsCharacterSQLType(SQLSMALLINT SQLType);
bool IsBinarySQLType(SQLSMALLINT SQLType);

}  // namespace ombrix
