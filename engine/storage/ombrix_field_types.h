// Engine data types, the 768-byte field definition record and the stored forms of values.
//
// A field is described by a type byte and a subtype byte (TOMBRIXDataType, TOMBRIXSubType)
// and stored in a record as one null-indicator byte (0 = blank/NULL, 1 = has a value)
// followed by DataSize bytes of value:
//
//   type           DataType SubType DataSize        stored value
//   String             1      0     Length + 1      characters, zero-terminated, zero-filled,
//                                                   trailing blanks removed; Length 1..512
//   FixedChar          1     31     Length + 1      as String, trailing blanks kept
//   WideChar           1     32     2*Length + 1    the bytes given; Length 1..256
//   GUID               1     50     Length + 1      "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38)
//   Date               2      0     4               int32 day number, 0001-01-01 = 1
//   BLOB/Memo/Graphic  3  0/22/26   8               reference into the blob file
//   Boolean            4      0     2               uint16 0 or 1
//   SmallInt           5      0     2               int16
//   Integer/AutoInc    6   0/29     4               int32
//   Float/Currency     7   0/21     8               IEEE double
//   BCD                8      0     34              packed decimal (below)
//   Bytes              9      0     Length          bytes; Length 1..512
//   Time              10      0     4               int32 milliseconds since midnight
//   Timestamp         11      0     8               double: day number * 86400000 + ms
//   Word              12      0     2               uint16
//   VarBytes          15      0     Length          the bytes given; Length 1..512
//   LargeInt          18      0     8               int64
//
// Dates use the proleptic Gregorian calendar without a year 0 gap: astronomical year
// numbering, so year 0 is 1 BC and days before 0001-01-01 have day numbers 0, -1, ...
//
// BCD (34 bytes): byte 0 the precision (number of digits), byte 1 the sign in bit 7 (set =
// negative) and the number of decimal places in bits 0..5, bytes 2..33 the digits as 64
// nibbles, most significant first, only the first `precision` of them used. The engine
// writes a canonical form: the integer digits without leading zeros but at least one, then
// exactly the field's places, a zero never negative.
//
// Value texts (default, minimum and maximum of a field, and the literal forms below), blanks
// around the text ignored, keywords in any letter case:
//   date       [-]y{1,4} "-" m{1,2} "-" d{1,2}           e.g. 2024-02-29, -0044-03-15
//   time       h{1,2} ":" m{1,2} [":" s{1,2} ["." f{1,3}]]  24-hour; ".5" is 500 ms
//   timestamp  date, blanks, time  |  date  |  time (day 0)
//   boolean    TRUE | FALSE
//   integer    [+|-] digits, within the range of the type
//   float      [+|-] (digits ["." digits] | "." digits) [(e|E) [+|-] digits], finite
//   BCD        as float; the value must fit in 64 digits at the field's places
// Date fields also accept CURRENT_DATE; Time fields CURRENT_TIME; Timestamp fields
// CURRENT_TIMESTAMP, CURRENT_DATE and CURRENT_TIME. String, Bytes and VarBytes accept any
// text; BLOB fields accept only the empty text.
//
// Thread safety: pure functions over the caller's buffers, except the clock readers, which
// may be called from any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace ombrix {

class TOMBRIXExprToken;

// Type codes (DataType). Codes 13, 14, 16, 17 and 19 up are never created by the engine.
enum TOMBRIXDataType : uint8_t {
    dtUnknown = 0,
    dtString = 1,
    dtDate = 2,
    dtBlob = 3,
    dtBoolean = 4,
    dtSmallInt = 5,
    dtInteger = 6,
    dtFloat = 7,
    dtBCD = 8,
    dtBytes = 9,
    dtTime = 10,
    dtTimestamp = 11,
    dtWord = 12,
    dtVarBytes = 15,
    dtLargeInt = 18,
};

// Subtype codes (SubType). A BLOB field's subtype only labels its content.
enum TOMBRIXSubType : uint8_t {
    stPlain = 0,
    stMoney = 21,       // Float: Currency
    stMemo = 22,        // BLOB: text
    stGraphic = 26,     // BLOB: picture
    stAutoInc = 29,     // Integer: assigned from the table's last auto-increment value
    stFixedChar = 31,   // String: trailing blanks kept
    stWideChar = 32,    // String: two bytes per character
    stGUID = 50,        // String: a GUID as text
    stRecordHash = 100, // Bytes: the record hash pseudo-field
};

// How String values are cased when stored (CharCase).
enum TOMBRIXCharCase : uint8_t { ccNoChange = 0, ccLowerCase = 1, ccUpperCase = 2 };

// Status byte of a record slot.
enum TOMBRIXRecordStatus : uint8_t { rsActive = 0, rsFree = 1, rsCachedUpdate = 3 };

// Record slot header: status (1), record number or next free slot (4), record ID (4),
// record hash (16); the fields follow at their offsets.
inline constexpr uint32_t OMBRIX_RECORD_STATUS_OFFSET = 0;
inline constexpr uint32_t OMBRIX_RECORD_NUMBER_OFFSET = 1;
inline constexpr uint32_t OMBRIX_RECORD_ID_OFFSET = 5;
inline constexpr uint32_t OMBRIX_RECORD_HASH_OFFSET = 9;
inline constexpr uint32_t OMBRIX_RECORD_HEADER_SIZE = 25;
inline constexpr uint32_t OMBRIX_MAX_RECORD_LENGTH = 65534;

inline constexpr uint16_t OMBRIX_MAX_FIELDS = 1024;
inline constexpr uint16_t OMBRIX_MAX_BLOB_FIELDS = 256;
inline constexpr uint8_t OMBRIX_MAX_FIELD_NAME_LENGTH = 60;
inline constexpr uint8_t OMBRIX_MAX_DESCRIPTION_LENGTH = 100;
inline constexpr uint8_t OMBRIX_MAX_VALUE_TEXT_LENGTH = 100;
inline constexpr uint16_t OMBRIX_MAX_STRING_LENGTH = 512;
inline constexpr uint16_t OMBRIX_MAX_WIDE_STRING_LENGTH = 256;
inline constexpr uint16_t OMBRIX_GUID_LENGTH = 38;

// The pseudo-fields: field numbers -1 and -2 as 16-bit values.
inline constexpr uint16_t OMBRIX_RECORDID_FIELD_NUM = 65535;
inline constexpr uint16_t OMBRIX_RECORDHASH_FIELD_NUM = 65534;
inline constexpr const char* OMBRIX_RECORDID_FIELD_NAME = "RecordID";
inline constexpr const char* OMBRIX_RECORDHASH_FIELD_NAME = "RecordHash";

// Packed decimal.
inline constexpr uint32_t OMBRIX_BCD_SIZE = 34;
inline constexpr uint32_t OMBRIX_BCD_MAX_DIGITS = 64;
inline constexpr uint32_t OMBRIX_BCD_MAX_PLACES = 63;

// Calendar constants: the day number of 1899-12-30 (day 0 of the days-since-1899 form the
// header's LastUpdated uses) and the milliseconds of a day.
inline constexpr int32_t OMBRIX_DATETIME_DELTA = 693594;
inline constexpr int32_t OMBRIX_MSECS_PER_DAY = 86400000;

// ---------------------------------------------------------------------------------------
// Field definition

// The 768-byte field definition record. The on-disk definition has the same size and
// offsets; the in-memory record adds the computed-field mark and expression, moves Hidden
// from 485 to 489, and carries the result-set bookkeeping. Only the on-disk fields travel
// through LoadFromDisk/SaveToDisk; everything else is zero on disk.
class TOMBRIXFieldDefinition {
public:
    static constexpr uint32_t Size = 768;

    // Offsets shared by the on-disk and in-memory forms.
    static constexpr uint32_t OfsFieldNum = 0;      // uint16
    static constexpr uint32_t OfsFieldName = 2;     // string[60]
    static constexpr uint32_t OfsDescription = 63;  // string[100]
    static constexpr uint32_t OfsDataType = 164;    // uint8
    static constexpr uint32_t OfsSubType = 165;     // uint8
    static constexpr uint32_t OfsLength = 166;      // uint16
    static constexpr uint32_t OfsDecimals = 168;    // uint8
    static constexpr uint32_t OfsDataSize = 169;    // uint16
    static constexpr uint32_t OfsDataDecimals = 171;  // uint8
    static constexpr uint32_t OfsOffset = 172;      // uint16
    static constexpr uint32_t OfsRequired = 174;    // boolean
    static constexpr uint32_t OfsCharCase = 175;    // uint8
    static constexpr uint32_t OfsMinimum = 176;     // string[100]
    static constexpr uint32_t OfsMaximum = 277;     // string[100]
    static constexpr uint32_t OfsDefault = 378;     // string[100]
    static constexpr uint32_t OfsCompression = 479; // uint8
    static constexpr uint32_t DiskFieldsEnd = 480;  // bytes 0..479 are copied as they are
    static constexpr uint32_t OfsDiskHidden = 485;  // boolean, on disk
    // In memory only.
    static constexpr uint32_t OfsExpressionField = 480;  // boolean
    static constexpr uint32_t OfsExpression = 481;       // reference to the compiled expression
    static constexpr uint32_t OfsHidden = 489;           // boolean
    static constexpr uint32_t OfsFieldOrigin = 490;      // string[100]
    static constexpr uint32_t OfsOriginFieldNum = 591;   // uint16
    static constexpr uint32_t OfsFieldPos = 593;         // uint16
    static constexpr uint32_t OfsFieldDatabaseOrigin = 595;  // string[100]

    // A zero definition.
    TOMBRIXFieldDefinition() { Clear(); }
    // A definition with the given number, name and type; DataSize and DataDecimals are
    // computed, everything else is zero.
    TOMBRIXFieldDefinition(uint16_t FieldNum, std::string_view FieldName, uint8_t DataType, uint8_t SubType = stPlain,
                           uint16_t Length = 0, uint8_t Decimals = 0);

    void Clear() { std::memset(FBytes, 0, Size); }
    uint8_t* Bytes() { return FBytes; }
    const uint8_t* Bytes() const { return FBytes; }

    // Takes a definition as it lies on disk (Size bytes): the on-disk fields only, the rest
    // zero.
    void LoadFromDisk(const uint8_t* Disk);
    // Writes the on-disk image (Size bytes): zero-filled, then the on-disk fields.
    void SaveToDisk(uint8_t* Disk) const;

    uint16_t FieldNum() const;
    void SetFieldNum(uint16_t Value);
    // The name; a length byte above 60 (a damaged definition) gives the first 60 characters.
    std::string FieldName() const;
    // The stored length byte as it is, and the characters it announces (up to 255).
    uint8_t FieldNameLength() const { return FBytes[OfsFieldName]; }
    std::string RawFieldName() const;
    void SetFieldName(std::string_view Value);  // cut to 60 characters
    std::string Description() const;
    void SetDescription(std::string_view Value);
    uint8_t DataType() const { return FBytes[OfsDataType]; }
    void SetDataType(uint8_t Value) { FBytes[OfsDataType] = Value; }
    uint8_t SubType() const { return FBytes[OfsSubType]; }
    void SetSubType(uint8_t Value) { FBytes[OfsSubType] = Value; }
    uint16_t Length() const;
    void SetLength(uint16_t Value);
    uint8_t Decimals() const { return FBytes[OfsDecimals]; }
    void SetDecimals(uint8_t Value) { FBytes[OfsDecimals] = Value; }
    uint16_t DataSize() const;
    void SetDataSize(uint16_t Value);
    uint8_t DataDecimals() const { return FBytes[OfsDataDecimals]; }
    void SetDataDecimals(uint8_t Value) { FBytes[OfsDataDecimals] = Value; }
    uint16_t Offset() const;
    void SetOffset(uint16_t Value);
    bool Required() const { return FBytes[OfsRequired] != 0; }
    void SetRequired(bool Value) { FBytes[OfsRequired] = Value ? 1 : 0; }
    uint8_t CharCase() const { return FBytes[OfsCharCase]; }
    void SetCharCase(uint8_t Value) { FBytes[OfsCharCase] = Value; }
    std::string Minimum() const;
    void SetMinimum(std::string_view Value);
    std::string Maximum() const;
    void SetMaximum(std::string_view Value);
    std::string Default() const;
    void SetDefault(std::string_view Value);
    uint8_t Compression() const { return FBytes[OfsCompression]; }
    void SetCompression(uint8_t Value) { FBytes[OfsCompression] = Value; }
    bool ExpressionField() const { return FBytes[OfsExpressionField] != 0; }
    void SetExpressionField(bool Value) { FBytes[OfsExpressionField] = Value ? 1 : 0; }
    TOMBRIXExprToken* Expression() const;
    void SetExpression(TOMBRIXExprToken* Value);
    bool Hidden() const { return FBytes[OfsHidden] != 0; }
    void SetHidden(bool Value) { FBytes[OfsHidden] = Value ? 1 : 0; }
    std::string FieldOrigin() const;
    void SetFieldOrigin(std::string_view Value);
    uint16_t OriginFieldNum() const;
    void SetOriginFieldNum(uint16_t Value);
    uint16_t FieldPos() const;
    void SetFieldPos(uint16_t Value);
    std::string FieldDatabaseOrigin() const;
    void SetFieldDatabaseOrigin(std::string_view Value);

    // DataSize and DataDecimals from the type, subtype, length and decimals.
    void ComputeDataSize();
    bool IsBlob() const { return DataType() == dtBlob; }
    // RecordID or RecordHash: a value without indicator byte, never blank.
    bool IsPseudoField() const {
        return FieldNum() == OMBRIX_RECORDID_FIELD_NUM || FieldNum() == OMBRIX_RECORDHASH_FIELD_NUM;
    }

private:
    uint8_t FBytes[Size];
};
static_assert(sizeof(TOMBRIXFieldDefinition) == TOMBRIXFieldDefinition::Size, "a field definition is 768 bytes");
static_assert(std::is_trivially_copyable_v<TOMBRIXFieldDefinition>, "field definitions are copied as bytes");

using pOMBRIXFieldDefinition = TOMBRIXFieldDefinition*;

// The two pseudo-fields.
TOMBRIXFieldDefinition RecordIDFieldDefinition();
TOMBRIXFieldDefinition RecordHashFieldDefinition();

// Bytes of a stored value: Length + 1 for strings (2 * Length + 1 wide), Length for Bytes and
// VarBytes, the fixed size of every other known type, 0 for an unknown type code.
uint16_t ComputeDataSize(uint8_t DataType, uint8_t SubType, uint16_t Length);
// Whether the engine creates this type code.
bool IsKnownDataType(uint8_t DataType);
// Whether the type carries a declared length (String, Bytes, VarBytes).
inline bool HasDeclaredLength(uint8_t DataType) {
    return DataType == dtString || DataType == dtBytes || DataType == dtVarBytes;
}
// The longest declared length of a type with one (256 wide, 512 otherwise).
inline uint16_t MaxDeclaredLength(uint8_t SubType) {
    return SubType == stWideChar ? OMBRIX_MAX_WIDE_STRING_LENGTH : OMBRIX_MAX_STRING_LENGTH;
}
// The display name of a type ("String", "FixedChar", "AutoInc", "Memo", ...); empty when it
// has none (wide strings, unknown codes).
std::string DataTypeDisplayName(uint8_t DataType, uint8_t SubType);
// A record slot length: the end of the field area rounded up to a multiple of 8.
inline uint32_t RoundRecordLength(uint32_t FieldAreaEnd) { return (FieldAreaEnd + 7u) & ~7u; }

// Compares two names as the engine does for field and index names: ASCII letters without
// regard to case, surrounding blanks ignored.
bool SameName(std::string_view A, std::string_view B);

// ---------------------------------------------------------------------------------------
// Dates and times

bool IsLeapYear(int32_t Year);
bool IsValidDate(int32_t Year, uint32_t Month, uint32_t Day);
// The day number of a valid date (0001-01-01 = 1).
int32_t EncodeDayNumber(int32_t Year, uint32_t Month, uint32_t Day);
void DecodeDayNumber(int32_t DayNumber, int32_t& Year, uint32_t& Month, uint32_t& Day);
// Milliseconds since midnight; the parts must be in range.
int32_t EncodeTimeMs(uint32_t Hour, uint32_t Minute, uint32_t Second, uint32_t MSec);
// Decodes ms modulo one day (a negative value counts back from midnight).
void DecodeTimeMs(int32_t TimeMs, uint32_t& Hour, uint32_t& Minute, uint32_t& Second, uint32_t& MSec);
// Timestamp = DayNumber * 86400000 + TimeMs.
double EncodeTimestamp(int32_t DayNumber, int32_t TimeMs);
// Splits a timestamp, rounded to whole milliseconds; a value that is not finite or beyond
// the day range gives day 0, time 0.
void DecodeTimestamp(double Timestamp, int32_t& DayNumber, int32_t& TimeMs);
// Days since 1899-12-30 with the time of day as the fraction, and back.
double DayNumberToDateTime(int32_t DayNumber, int32_t TimeMs);
void DateTimeToDayNumber(double DateTime, int32_t& DayNumber, int32_t& TimeMs);

// The local clock: now as days since 1899-12-30, today's day number, the time of day in
// milliseconds, and now as a timestamp.
double LocalNowDateTime();
int32_t LocalTodayDayNumber();
int32_t LocalTimeOfDayMs();
double LocalNowTimestamp();

// Literal texts (grammar at the top of this file). Each answers false, leaving the result
// untouched, when the text is not a literal of its kind.
bool ParseDateLiteral(std::string_view Text, int32_t& DayNumber);
bool ParseTimeLiteral(std::string_view Text, int32_t& TimeMs);
bool ParseTimestampLiteral(std::string_view Text, double& Timestamp);
bool ParseBooleanLiteral(std::string_view Text, bool& Value);
bool ParseIntegerLiteral(std::string_view Text, int64_t Min, int64_t Max, int64_t& Value);
bool ParseFloatLiteral(std::string_view Text, double& Value);

// Text forms: "yyyy-mm-dd" (a year before 1 with a leading "-"), "hh:mm" with ":ss" and
// ".zzz" only when not zero, and the timestamp as date, one blank, time.
std::string FormatDate(int32_t DayNumber);
std::string FormatTime(int32_t TimeMs);
std::string FormatTimestamp(double Timestamp);

// Whether Text is a valid default, minimum or maximum for a field of the type (a BCD value
// must fit in 64 digits at the field's Decimals).
bool IsValidValueText(uint8_t DataType, uint8_t SubType, std::string_view Text, uint8_t Decimals = 0);

// ---------------------------------------------------------------------------------------
// BCD

// Converts a numeric literal (float grammar) to the canonical 34-byte form with Places
// decimals, rounding half away from zero. False when the text is not a number, Places is
// above 63 or the value needs more than 64 digits.
bool TextToBCD(std::string_view Text, uint8_t Places, uint8_t* BCD);
// The value with all its places, "." as decimal separator, "-" in front when negative.
// An invalid BCD (see IsValidBCD) gives "0".
std::string BCDToText(const uint8_t* BCD);
// Precision at most 64, places at most the precision and 63, every used nibble a digit.
bool IsValidBCD(const uint8_t* BCD);
uint8_t BCDPlaces(const uint8_t* BCD);
bool BCDToDouble(const uint8_t* BCD, double& Value);
bool DoubleToBCD(double Value, uint8_t Places, uint8_t* BCD);
// The canonical form of TenThousandths / 10^4 with Places decimals (fewer than four places
// round half away from zero). False when Places is above 63 or the value needs more than
// 64 digits. (BCDToKeyInteger in ombrix_index_keys.h is the way back.)
bool ScaledIntegerToBCD(int64_t TenThousandths, uint8_t Places, uint8_t* BCD);

// ---------------------------------------------------------------------------------------
// GUID text

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal, from the 16 bytes of
// the platform's GUID record (first three groups little-endian).
std::string GUIDToText(const uint8_t* GUID);
// The reverse; hexadecimal digits in either case.
bool TextToGUID(std::string_view Text, uint8_t* GUID);
std::string NewGUIDText();

// ---------------------------------------------------------------------------------------
// Values in a record buffer
//
// Record is the start of a record (slot or buffer); a field's indicator byte lies at its
// Offset and its value right behind it. The pseudo-fields have no indicator: their value
// lies at their Offset and they are never blank.

inline const uint8_t* FieldValuePtr(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record) {
    return Record + Definition.Offset() + (Definition.IsPseudoField() ? 0 : 1);
}
inline uint8_t* FieldValuePtr(const TOMBRIXFieldDefinition& Definition, uint8_t* Record) {
    return Record + Definition.Offset() + (Definition.IsPseudoField() ? 0 : 1);
}
inline bool FieldIsBlank(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record) {
    return !Definition.IsPseudoField() && Record[Definition.Offset()] == 0;
}

// Sets a field blank: indicator 0 and the value zeroed (a BLOB reference is left alone).
void PutFieldBlank(const TOMBRIXFieldDefinition& Definition, uint8_t* Record);
// Copies DataSize bytes of value as they are and sets the indicator.
void PutRawValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, const void* Value);

// String fields. The value is cut to DataSize - 1 bytes and zero-terminated; unless the
// field is FixedChar or wide, or SuppressTrimming is set, trailing blanks are removed; then
// CharCase is applied under the locale. An empty result leaves the field blank. Wide
// fields take the bytes given (no trimming, no casing); they are blank when empty.
void PutStringValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, std::string_view Value,
                    uint32_t LocaleID = 0, bool SuppressTrimming = false);
// The characters up to the terminator (wide: the DataSize - 1 bytes of value as stored,
// without trailing zero pairs).
std::string GetStringValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record);

void PutBooleanValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, int64_t Value);  // non-zero -> 1
bool GetBooleanValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record);
void PutSmallIntValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, int16_t Value);
int16_t GetSmallIntValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record);
void PutWordValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, uint16_t Value);
uint16_t GetWordValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record);
// Integer, AutoInc, Date (day number) and Time (milliseconds).
void PutInt32Value(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, int32_t Value);
int32_t GetInt32Value(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record);
void PutLargeIntValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, int64_t Value);
int64_t GetLargeIntValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record);
// Float, Currency and Timestamp.
void PutDoubleValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, double Value);
double GetDoubleValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record);
// Bytes and VarBytes: at most DataSize bytes copied, the rest zero-filled.
void PutBytesValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, const void* Value, uint32_t Size);

// Stores a literal text (grammar above) in the field's stored form: String the text itself
// (PutStringValue), Date/Time/Timestamp/Boolean/numbers their literal, BCD at the field's
// decimals, Bytes and VarBytes the text's bytes. The CURRENT_... keywords are not literals.
// False, leaving the record untouched, when the text is not valid for the type or the
// type is BLOB or unknown.
bool PutValueText(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, std::string_view Text,
                  uint32_t LocaleID = 0);

}  // namespace ombrix
