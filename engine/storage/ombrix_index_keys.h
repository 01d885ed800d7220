// Index keys: how the value of every field type becomes key bytes, how a record's key is
// built, and how two keys compare.
//
// A key of an index is KeySize bytes. It starts zero-filled; then, for each key field in
// order, one indicator byte (1 when the field has a value, 0 when it is blank, the value
// bytes then staying zero) followed by the field's key value in the field's key length. A
// non-unique index ends with 4 more bytes: the record ID as an Integer key value, which makes
// every entry of the index unique.
//
//   type                           key length   key value
//   String, FixedChar, GUID        DataSize     the characters, zero-terminated, zero-padded;
//                                               upper-cased in the table's locale when the
//                                               index ignores case (locale 0: ASCII letters)
//   WideChar                       DataSize     the stored bytes
//   Date, Integer, AutoInc, Time   4            32-bit value big-endian, top bit flipped
//   SmallInt                       2            16-bit value big-endian, top bit flipped
//   Word, Boolean                  2            16-bit value big-endian
//   LargeInt                       8            64-bit value big-endian, top bit flipped
//   Float, Currency, Timestamp     8            IEEE double big-endian: a negative value has
//                                               every bit inverted, any other value has the
//                                               sign bit set (so -0 and 0 are one key)
//   BCD                            8            the value in ten-thousandths (rounded half
//                                               away from zero, held to the 64-bit range) as
//                                               a LargeInt key value
//   Bytes, VarBytes                DataSize     the stored bytes
//   RecordID pseudo-field          4            as Integer (indicator always 1)
//   RecordHash pseudo-field        16           the stored bytes (indicator always 1)
//
// With these forms an unsigned byte-by-byte comparison of two keys gives the order of their
// values, field by field. Two things are left to the comparison instead of the bytes: a
// descending field reverses the order of its segment (each field by its own flag, see
// TOMBRIXIndexDefinition::KeyFieldDescends), and in a table whose locale is not 0 the
// characters of a String segment compare by the locale's collation. The low and high
// fills follow the same directions. TOMBRIXKeyLayout::CompareKeys applies both; for every
// other index it is a plain memcmp.
//
// The full-text index (slot 31) has 68-byte keys of its own:
//   0       1 (indicator)
//   1..2    the field number as a Word key value
//   3..63   the word, upper-cased in the table's locale, zero-padded
//   64..67  the record ID as an Integer key value
// and compares the first 3 bytes as bytes, the word as a string by the table's locale and
// the record ID as bytes.
//
// Thread safety: the encoders are pure functions; a built layout is read-only and may be
// shared between threads.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/storage/ombrix_field_types.h"

namespace ombrix {

class TOMBRIXIndexDefinition;

inline constexpr uint16_t OMBRIX_MAX_KEY_SIZE = 4106;
inline constexpr uint16_t OMBRIX_MAX_KEY_FIELDS = 128;
inline constexpr uint16_t OMBRIX_BCD_KEY_LENGTH = 8;
inline constexpr uint16_t OMBRIX_KEY_SUFFIX_SIZE = 4;  // the record-ID suffix of a non-unique index

// Index slots.
inline constexpr uint8_t OMBRIX_PRIMARY_INDEX_POS = 0;
inline constexpr uint8_t OMBRIX_MAX_SECONDARY_INDEXES = 30;
inline constexpr uint8_t OMBRIX_TEXT_INDEX_POS = 31;
inline constexpr uint32_t OMBRIX_INDEX_SLOTS = 32;
// Cursor positions that have no slot: no index selected yet, and physical record order.
inline constexpr uint8_t OMBRIX_NO_INDEX_POS = 128;
inline constexpr uint8_t OMBRIX_PHYSICAL_ORDER_POS = 255;

// Full-text keys.
inline constexpr uint16_t OMBRIX_TEXT_KEY_SIZE = 68;
inline constexpr uint16_t OMBRIX_TEXT_FIELDNUM_OFFSET = 1;
inline constexpr uint16_t OMBRIX_TEXT_WORD_OFFSET = 3;
inline constexpr uint16_t OMBRIX_TEXT_WORD_LENGTH = 61;
inline constexpr uint16_t OMBRIX_TEXT_RECORDID_OFFSET = 64;

// --- Key values ---------------------------------------------------------------------------

void EncodeKeyInt32(int32_t Value, uint8_t* Key);
int32_t DecodeKeyInt32(const uint8_t* Key);
void EncodeKeyInt16(int16_t Value, uint8_t* Key);
void EncodeKeyWord(uint16_t Value, uint8_t* Key);
uint16_t DecodeKeyWord(const uint8_t* Key);
void EncodeKeyInt64(int64_t Value, uint8_t* Key);
int64_t DecodeKeyInt64(const uint8_t* Key);
void EncodeKeyDouble(double Value, uint8_t* Key);
double DecodeKeyDouble(const uint8_t* Key);
// A packed decimal in ten-thousandths: extra places rounded half away from zero, values
// beyond the 64-bit range held at its ends; an empty or invalid value is 0.
int64_t BCDToKeyInteger(const uint8_t* BCD);
void EncodeKeyBCD(const uint8_t* BCD, uint8_t* Key);

// The upper-casing of 8-bit characters in a locale (locale 0: the ASCII letters only), as
// a table of 256 entries.
std::array<uint8_t, 256> UpperCaseMap(uint32_t LocaleID);

// The characters of Value (up to its first zero byte, at most KeyLength - 1 of them),
// mapped through UpperMap when it is given, then zeros up to KeyLength.
void EncodeKeyString(const uint8_t* Value, uint32_t ValueSize, uint8_t* Key, uint32_t KeyLength,
                     const uint8_t* UpperMap);

// Whether a field of this type can be a key field (every known type but BLOB).
bool IsKeyableType(uint8_t DataType);
// The key length of a field (without its indicator byte): DataSize, 8 for BCD; 4 for the
// record ID and 16 for the record hash.
uint16_t FieldKeyLength(const TOMBRIXFieldDefinition& Definition);
// The key value of a field from its stored value (KeyLength bytes written). UpperMap: the
// locale's upper-casing for a case-insensitive index, nil otherwise.
void EncodeKeyValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* StoredValue, uint8_t* KeyValue,
                    const uint8_t* UpperMap);

// The 68-byte key of a word in the full-text index. Word is cut to 61 characters and
// upper-cased through UpperMap (the table locale's map).
void BuildTextIndexKey(uint16_t FieldNum, std::string_view Word, int32_t RecordID, const uint8_t* UpperMap,
                       uint8_t* Key);

// --- The key layout of one index ----------------------------------------------------------

// One key field's place in the key.
struct TOMBRIXKeySegment {
    uint16_t FieldNum = 0;       // 65535 the record ID, 65534 the record hash
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint16_t DataSize = 0;       // stored value bytes
    uint16_t RecordOffset = 0;   // the field's Offset in a record buffer
    uint16_t KeyOffset = 0;      // where its indicator byte lies in the key
    uint16_t KeyLength = 0;      // key value bytes after the indicator
    bool Descending = false;
    bool Collated = false;       // a String segment compared by the table's collation
    bool CaseMapped = false;     // upper-cased when the key is built
};

// Answers why a definition has no usable layout (see TOMBRIXKeyLayout::Build).
enum TOMBRIXKeyLayoutError : uint8_t {
    klOK = 0,
    klFieldCount,    // KeyFieldCount is 0 or above 128
    klUnknownField,  // a key field number names no field of the table
    klBlobField,     // a key field is a BLOB field
    klKeySize,       // the computed key size differs from KeySize, or is out of range
};

// Everything needed to build, compare and fill the keys of one index: made once from the
// index definition and the table's field definitions when the index is selected or the
// file opened, then used on every comparison.
class TOMBRIXKeyLayout {
public:
    TOMBRIXKeyLayout() = default;

    // Builds the layout of the index in slot IndexPos. Fields[i] is the definition of field
    // i + 1 of the table. A layout that cannot be built from its definition falls back to a
    // byte-by-byte comparison over the definition's KeySize and answers the reason; keys
    // cannot be built from records with it (GetKeyValues leaves a zero key).
    TOMBRIXKeyLayoutError Build(const TOMBRIXIndexDefinition& Definition, uint8_t IndexPos,
                                const TOMBRIXFieldDefinition* Fields, uint32_t FieldCount, uint32_t LocaleID);
    // A layout without field structure: KeySize bytes compared as unsigned bytes.
    void BuildBytewise(uint16_t KeySize, bool Unique);
    // The word index layout of slot 31 in a table of LocaleID.
    void BuildTextIndex(uint32_t LocaleID);

    uint16_t KeySize() const { return FKeySize; }
    bool Unique() const { return FUnique; }
    bool CaseInsensitive() const { return FCaseInsensitive; }
    bool WordIndex() const { return FWordIndex; }
    uint32_t LocaleID() const { return FLocaleID; }
    // Whether memcmp gives the order of this index's keys.
    bool Bytewise() const { return FBytewise; }
    // Whether the layout was built from the field structure (keys can be built).
    bool HasFields() const { return FHasFields; }
    const std::vector<TOMBRIXKeySegment>& Segments() const { return FSegments; }
    const uint8_t* UpperMap() const { return FUpperMap.data(); }

    // The key of a record (KeySize bytes): indicator and key value of each key field, and
    // the record ID suffix of a non-unique index.
    void GetKeyValues(const uint8_t* Record, uint8_t* Key) const;

    // -1, 0 or 1: the order of two keys over their first Length bytes.
    int CompareKeys(const uint8_t* A, const uint8_t* B, uint32_t Length) const;
    int Compare(const uint8_t* A, const uint8_t* B) const { return CompareKeys(A, B, FKeySize); }

    // Fills the key after CompareLength with the lowest or the highest value of each
    // segment (CharMap: the table locale's 256-byte character map), for prefix searches.
    void FillKeyLow(uint8_t* Key, uint32_t CompareLength, const uint8_t* CharMap) const;
    void FillKeyHigh(uint8_t* Key, uint32_t CompareLength, const uint8_t* CharMap) const;

    // The compare length of a search on the first FieldCount key fields, followed by the
    // first PartialLength characters of the next one (PartialLength 0: none).
    uint32_t CompareLengthFor(uint32_t FieldCount, uint16_t PartialLength) const;

private:
    int CompareSegmented(const uint8_t* A, const uint8_t* B, uint32_t Length) const;
    int CompareWords(const uint8_t* A, const uint8_t* B, uint32_t Length) const;
    void Fill(uint8_t* Key, uint32_t CompareLength, bool High, const uint8_t* CharMap) const;

    std::vector<TOMBRIXKeySegment> FSegments;
    std::array<uint8_t, 256> FUpperMap{};
    uint32_t FLocaleID = 0;
    uint16_t FKeySize = 0;
    uint16_t FFieldsEnd = 0;  // bytes covered by the segments (the suffix follows)
    bool FUnique = true;
    bool FCaseInsensitive = false;
    bool FWordIndex = false;
    bool FBytewise = true;
    bool FHasFields = false;
};

// The key size an index definition asks for over the table's fields (Fields[i] is field
// i + 1), or the reason it has none.
TOMBRIXKeyLayoutError ComputeKeySize(const TOMBRIXIndexDefinition& Definition, const TOMBRIXFieldDefinition* Fields,
                                     uint32_t FieldCount, uint32_t& KeySize, uint16_t* BadField = nullptr);

}  // namespace ombrix
