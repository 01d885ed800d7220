// Key encodings, record keys and key comparison (formats in the header file).
#include "engine/storage/ombrix_index_keys.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "engine/platform/platform_locale.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/storage/ombrix_index_file.h"

namespace ombrix {

namespace {

// Reduces a result to -1, 0 or 1, so CompareSegmented can negate it for a descending field
// whatever int memcmp or the platform compare returned.
inline int Sign(int Value) { return (Value > 0) - (Value < 0); }

// Bytes compare as unsigned values, which is the order the encoders below aim for. A zero length
// counts as equal and skips memcmp.
inline int CompareBytes(const uint8_t* A, const uint8_t* B, uint32_t Length) {
    return Length == 0 ? 0 : Sign(std::memcmp(A, B, Length));
}

// The characters of a zero-padded string area: up to the first zero byte.
inline uint32_t StringLength(const uint8_t* S, uint32_t Max) {
    // An area with no zero byte is full, so its length is Max and nothing past Max is read.
    const void* Zero = std::memchr(S, 0, Max);
    return Zero == nullptr ? Max : static_cast<uint32_t>(static_cast<const uint8_t*>(Zero) - S);
}

// Both lengths stop at the first zero byte, so the padding of a key's string area never reaches
// the collation.
inline int CompareCollated(uint32_t LocaleID, const uint8_t* A, const uint8_t* B, uint32_t Max) {
    return Sign(platform::PlatformCompareStrings(LocaleID, reinterpret_cast<const char*>(A), StringLength(A, Max),
                                                 reinterpret_cast<const char*>(B), StringLength(B, Max), false, false));
}

// The high byte goes first so that memcmp on the stored bytes gives numeric order: 0x0100 is
// stored as 01 00 and sorts above 0x00FF, stored as 00 FF.
inline void StoreBE16(uint8_t* P, uint16_t V) {
    P[0] = static_cast<uint8_t>(V >> 8);
    P[1] = static_cast<uint8_t>(V);
}

inline void StoreBE32(uint8_t* P, uint32_t V) {
    P[0] = static_cast<uint8_t>(V >> 24);
    P[1] = static_cast<uint8_t>(V >> 16);
    P[2] = static_cast<uint8_t>(V >> 8);
    P[3] = static_cast<uint8_t>(V);
}

inline void StoreBE64(uint8_t* P, uint64_t V) {
    StoreBE32(P, static_cast<uint32_t>(V >> 32));
    StoreBE32(P + 4, static_cast<uint32_t>(V));
}

inline uint32_t LoadBE32(const uint8_t* P) {
    return (static_cast<uint32_t>(P[0]) << 24) | (static_cast<uint32_t>(P[1]) << 16) |
           (static_cast<uint32_t>(P[2]) << 8) | static_cast<uint32_t>(P[3]);
}

inline uint64_t LoadBE64(const uint8_t* P) {
    return (static_cast<uint64_t>(LoadBE32(P)) << 32) | LoadBE32(P + 4);
}

inline uint8_t BCDNibble(const uint8_t* BCD, uint32_t I) {
    uint8_t Byte = BCD[2 + I / 2];
    return (I % 2 == 0) ? static_cast<uint8_t>(Byte >> 4) : static_cast<uint8_t>(Byte & 0x0F);
}

bool IsWideString(uint8_t DataType, uint8_t SubType) { return DataType == dtString && SubType == stWideChar; }

// The key value of a segment from the stored value.
void EncodeSegment(uint8_t DataType, uint8_t SubType, uint16_t DataSize, const uint8_t* Stored, uint8_t* Key,
                   uint16_t KeyLength, const uint8_t* UpperMap) {
    switch (DataType) {
        case dtString:
            if (IsWideString(DataType, SubType)) {
                // Wide strings are copied as raw bytes, with neither case mapping nor a forced
                // terminator.
                std::memcpy(Key, Stored, std::min(DataSize, KeyLength));
            } else {
                EncodeKeyString(Stored, DataSize, Key, KeyLength, UpperMap);
            }
            return;
        case dtDate:
        case dtInteger:
        case dtTime:
            // The integer cases read little-endian record values and write big-endian key values.
            // They write a fixed width and ignore KeyLength, so the key area must already be large
            // enough for the type.
            EncodeKeyInt32(LoadLEInt32(Stored), Key);
            return;
        case dtSmallInt:
            EncodeKeyInt16(LoadLEInt16(Stored), Key);
            return;
        case dtWord:
        case dtBoolean:
            // Unsigned 16-bit values need no sign-bit flip; they already sort correctly once the
            // high byte comes first.
            EncodeKeyWord(LoadLE16(Stored), Key);
            return;
        case dtLargeInt:
            EncodeKeyInt64(LoadLEInt64(Stored), Key);
            return;
        case dtFloat:
        case dtTimestamp:
            EncodeKeyDouble(LoadLEDouble(Stored), Key);
            return;
        case dtBCD:
            EncodeKeyBCD(Stored, Key);
            return;
        case dtBytes:
        case dtVarBytes:
        default:
            // If KeyLength exceeds DataSize, the remaining key bytes are not written here.
            // GetKeyValues clears the whole key beforehand, so there they are zero.
            std::memcpy(Key, Stored, std::min(DataSize, KeyLength));
            return;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Key values

void EncodeKeyInt32(int32_t Value, uint8_t* Key) { StoreBE32(Key, static_cast<uint32_t>(Value) ^ 0x80000000u); }

// Flipping the same bit again undoes EncodeKeyInt32. The flip moves negatives below positives in
// byte order: -1 is stored as 7F FF FF FF, 0 as 80 00 00 00 and 1 as 80 00 00 01.
int32_t DecodeKeyInt32(const uint8_t* Key) { return static_cast<int32_t>(LoadBE32(Key) ^ 0x80000000u); }

void EncodeKeyInt16(int16_t Value, uint8_t* Key) {
    StoreBE16(Key, static_cast<uint16_t>(static_cast<uint16_t>(Value) ^ 0x8000u));
}

void EncodeKeyWord(uint16_t Value, uint8_t* Key) { StoreBE16(Key, Value); }

uint16_t DecodeKeyWord(const uint8_t* Key) { return static_cast<uint16_t>((Key[0] << 8) | Key[1]); }

// Flips the sign bit as the 32-bit form does, so the smallest value becomes eight zero bytes and
// the largest eight FF bytes.
void EncodeKeyInt64(int64_t Value, uint8_t* Key) {
    StoreBE64(Key, static_cast<uint64_t>(Value) ^ 0x8000000000000000ull);
}

int64_t DecodeKeyInt64(const uint8_t* Key) { return static_cast<int64_t>(LoadBE64(Key) ^ 0x8000000000000000ull); }

// Makes IEEE doubles sort as unsigned bytes. Positive values already grow with their bit pattern
// and just need the top bit set; negative ones grow the wrong way, so all their bits are inverted.
// For example, -2.0 becomes 3F FF FF..., -1.0 becomes 40 0F FF... and 1.0 becomes BF F0 00....
void EncodeKeyDouble(double Value, uint8_t* Key) {
    uint64_t Bits = std::bit_cast<uint64_t>(Value);
    // -0 is not below 0: it takes the sign bit like 0 and gets the same key.
    if (Value < 0) {
        Bits = ~Bits;
    } else {
        // A NaN also takes this branch because it fails the < 0 test. Its key loses the sign and
        // sorts above positive infinity.
        Bits = (Bits & ~0x8000000000000000ull) | 0x8000000000000000ull;
    }
    StoreBE64(Key, Bits);
}

double DecodeKeyDouble(const uint8_t* Key) {
    uint64_t Bits = LoadBE64(Key);
    // A set top bit marks a value that was not negative, so clearing it is enough; otherwise every
    // bit is inverted back. A -0 that was encoded comes back as +0.
    Bits = (Bits & 0x8000000000000000ull) != 0 ? (Bits & ~0x8000000000000000ull) : ~Bits;
    return std::bit_cast<double>(Bits);
}

// Turns a packed decimal into an integer scaled by 10,000, so that it can share the 64-bit integer
// key. 1.5 (precision 2, places 1) becomes 15000. Decimals past the fourth are rounded, so values
// that differ only there can get the same key.
int64_t BCDToKeyInteger(const uint8_t* BCD) {
    const uint32_t Precision = BCD[0];
    const uint32_t Places = BCD[1] & 0x3F;
    const bool Negative = (BCD[1] & 0x80) != 0;
    // Malformed input gives 0, the same result as a real zero: no digits, too many digits, more
    // places than digits, or, in the loop below, a nibble above 9.
    if (Precision == 0 || Precision > OMBRIX_BCD_MAX_DIGITS || Places > Precision) return 0;
    for (uint32_t I = 0; I < Precision; ++I)
        if (BCDNibble(BCD, I) > 9) return 0;

    // The magnitude in ten-thousandths, saturating at 2^63.
    constexpr uint64_t Limit = 0x8000000000000000ull;
    uint64_t Magnitude = 0;
    bool Saturated = false;
    auto Push = [&](uint32_t Digit) {
        if (Saturated) return;
        // Tests before multiplying, so the arithmetic cannot wrap. Dividing (Limit - Digit) by 10
        // gives the largest magnitude that can still take this digit without passing 2^63.
        if (Magnitude > (Limit - Digit) / 10) {
            Saturated = true;
            Magnitude = Limit;
            return;
        }
        Magnitude = Magnitude * 10 + Digit;
    };
    // Keeps the integer digits and up to four decimals. For 12.34567, precision 7 and places 5
    // give Kept = 2 + 4 = 6, which leaves 123456.
    const uint32_t Kept = Precision - Places + std::min<uint32_t>(Places, 4);
    for (uint32_t I = 0; I < Kept; ++I) Push(BCDNibble(BCD, I));
    // Pads short fractions to four places so that every value has the same scale: 1.5 takes three
    // zeros after 15.
    for (uint32_t I = Places; I < 4; ++I) Push(0);
    // The first dropped digit decides the rounding. In 12.34567 it is 7, so 123456 becomes 123457.
    // The step works on the magnitude, so a half rounds away from zero for either sign.
    if (Places > 4 && BCDNibble(BCD, Kept) >= 5 && !Saturated) {
        if (Magnitude < Limit) ++Magnitude;
    }
    // A magnitude of 2^63 does not fit int64_t, so it is mapped to the minimum directly instead of
    // being cast and negated. The positive side below clamps to the maximum in the same way.
    if (Negative) return Magnitude >= Limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(Magnitude);
    return Magnitude >= Limit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(Magnitude);
}

void EncodeKeyBCD(const uint8_t* BCD, uint8_t* Key) { EncodeKeyInt64(BCDToKeyInteger(BCD), Key); }

// Upper-cases all 256 byte values in one platform call and keeps the result as a table, so that
// encoding a string costs one lookup per byte instead of a locale call.
std::array<uint8_t, 256> UpperCaseMap(uint32_t LocaleID) {
    std::string Chars(256, '\0');
    for (int I = 0; I < 256; ++I) Chars[static_cast<size_t>(I)] = static_cast<char>(I);
    platform::PlatformUpperCase(LocaleID, Chars);
    std::array<uint8_t, 256> Map{};
    for (int I = 0; I < 256; ++I) Map[static_cast<size_t>(I)] = static_cast<uint8_t>(Chars[static_cast<size_t>(I)]);
    Map[0] = 0;  // the terminator stays one
    return Map;
}

// KeyLength includes a terminator: at most KeyLength - 1 characters are kept and the rest is
// zeroed. With KeyLength 5 and an upper-case map, "ab" becomes 41 42 00 00 00. Clearing the tail
// gives equal strings equal bytes, whatever followed the terminator in the record. A null UpperMap
// keeps the case.
void EncodeKeyString(const uint8_t* Value, uint32_t ValueSize, uint8_t* Key, uint32_t KeyLength,
                     const uint8_t* UpperMap) {
    if (KeyLength == 0) return;
    const uint32_t Length = StringLength(Value, std::min(ValueSize, KeyLength - 1));
    if (UpperMap != nullptr) {
        for (uint32_t I = 0; I < Length; ++I) Key[I] = UpperMap[Value[I]];
    } else {
        std::memcpy(Key, Value, Length);
    }
    std::memset(Key + Length, 0, KeyLength - Length);
}

bool IsKeyableType(uint8_t DataType) { return IsKnownDataType(DataType) && DataType != dtBlob; }

// Counts the value bytes without the indicator byte, which ComputeKeySize and Build add
// themselves. The pseudo-fields are recognised by number before the type is looked at. BCD needs
// its own length because its key is a 64-bit integer, however many digits the field holds.
uint16_t FieldKeyLength(const TOMBRIXFieldDefinition& Definition) {
    if (Definition.FieldNum() == OMBRIX_RECORDID_FIELD_NUM) return 4;
    if (Definition.FieldNum() == OMBRIX_RECORDHASH_FIELD_NUM) return 16;
    if (Definition.DataType() == dtBCD) return OMBRIX_BCD_KEY_LENGTH;
    return Definition.DataSize();
}

// Encodes one value without its indicator byte, through the same routine as GetKeyValues, so the
// bytes match those in a record's key if the caller passes the same case map. StoredValue must
// point at the value itself, past any indicator byte in the record.
void EncodeKeyValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* StoredValue, uint8_t* KeyValue,
                    const uint8_t* UpperMap) {
    const bool CaseMapped = Definition.DataType() == dtString && Definition.SubType() != stWideChar;
    EncodeSegment(Definition.DataType(), Definition.SubType(), Definition.DataSize(), StoredValue, KeyValue,
                  FieldKeyLength(Definition), CaseMapped ? UpperMap : nullptr);
}

// Lays out indicator, field number, word and record ID. Words longer than OMBRIX_TEXT_WORD_LENGTH
// are cut, so two long words with the same beginning share a word area and differ at most in the
// field number and record ID. The extra byte in the key length leaves room for the terminator.
void BuildTextIndexKey(uint16_t FieldNum, std::string_view Word, int32_t RecordID, const uint8_t* UpperMap,
                       uint8_t* Key) {
    std::memset(Key, 0, OMBRIX_TEXT_KEY_SIZE);
    Key[0] = 1;
    EncodeKeyWord(FieldNum, Key + OMBRIX_TEXT_FIELDNUM_OFFSET);
    EncodeKeyString(reinterpret_cast<const uint8_t*>(Word.data()),
                    static_cast<uint32_t>(std::min<size_t>(Word.size(), OMBRIX_TEXT_WORD_LENGTH)),
                    Key + OMBRIX_TEXT_WORD_OFFSET, OMBRIX_TEXT_WORD_LENGTH + 1, UpperMap);
    EncodeKeyInt32(RecordID, Key + OMBRIX_TEXT_RECORDID_OFFSET);
}

// ---------------------------------------------------------------------------------------
// Key sizes and layouts

namespace {

// The definition of key field FieldNum: the pseudo-fields from their own definitions.
const TOMBRIXFieldDefinition* KeyFieldDefinition(uint16_t FieldNum, const TOMBRIXFieldDefinition* Fields,
                                                 uint32_t FieldCount, TOMBRIXFieldDefinition& Scratch) {
    // Pseudo-fields are tested first because they have no entry in Fields. Their definition is
    // placed in Scratch, so the returned pointer holds only until Scratch is reused or goes out of
    // scope.
    if (FieldNum == OMBRIX_RECORDID_FIELD_NUM) {
        Scratch = RecordIDFieldDefinition();
        return &Scratch;
    }
    if (FieldNum == OMBRIX_RECORDHASH_FIELD_NUM) {
        Scratch = RecordHashFieldDefinition();
        return &Scratch;
    }
    if (FieldNum == 0 || FieldNum > FieldCount || Fields == nullptr) return nullptr;
    // Field numbers start at 1, so field 1 is Fields[0]; 0 was rejected above.
    return &Fields[FieldNum - 1u];
}

}  // namespace

// Adds one indicator byte to each field's key length. Key lengths 4 and 21 give 5 + 22 = 27, plus
// the record-ID suffix if the index is not unique. KeySize stays 0 on a field error but holds the
// computed size on klKeySize. BadField is written only when a particular field is at fault.
TOMBRIXKeyLayoutError ComputeKeySize(const TOMBRIXIndexDefinition& Definition, const TOMBRIXFieldDefinition* Fields,
                                     uint32_t FieldCount, uint32_t& KeySize, uint16_t* BadField) {
    KeySize = 0;
    const uint32_t Count = Definition.KeyFieldCount();
    if (Count == 0 || Count > OMBRIX_MAX_KEY_FIELDS) return klFieldCount;
    TOMBRIXFieldDefinition Scratch;
    uint32_t Size = 0;
    for (uint32_t I = 0; I < Count; ++I) {
        const uint16_t FieldNum = Definition.KeyField(I);
        const TOMBRIXFieldDefinition* Field = KeyFieldDefinition(FieldNum, Fields, FieldCount, Scratch);
        if (Field == nullptr || !IsKnownDataType(Field->DataType())) {
            if (BadField != nullptr) *BadField = FieldNum;
            return klUnknownField;
        }
        if (Field->IsBlob()) {
            if (BadField != nullptr) *BadField = FieldNum;
            return klBlobField;
        }
        Size += FieldKeyLength(*Field) + 1u;
    }
    if (!Definition.KeyUnique()) Size += OMBRIX_KEY_SUFFIX_SIZE;
    KeySize = Size;
    if (Size < 1 || Size > OMBRIX_MAX_KEY_SIZE) return klKeySize;
    return klOK;
}

// Sets up plain byte comparison with no knowledge of fields; Build also falls back to it when a
// definition can't be used. With FHasFields false, GetKeyValues produces just zeros. The locale
// and the case map are left as they were.
void TOMBRIXKeyLayout::BuildBytewise(uint16_t KeySize, bool Unique) {
    FSegments.clear();
    FKeySize = KeySize;
    FFieldsEnd = 0;
    FUnique = Unique;
    FCaseInsensitive = false;
    FWordIndex = false;
    FBytewise = true;
    FHasFields = false;
}

void TOMBRIXKeyLayout::BuildTextIndex(uint32_t LocaleID) {
    // Must come first: it resets the flags that the lines below then set for a text index.
    // FHasFields stays false, as these keys come from BuildTextIndexKey and not from GetKeyValues.
    BuildBytewise(OMBRIX_TEXT_KEY_SIZE, false);
    FLocaleID = LocaleID;
    FUpperMap = UpperCaseMap(LocaleID);
    FCaseInsensitive = true;
    FWordIndex = true;
    FBytewise = LocaleID == 0;
    FFieldsEnd = OMBRIX_TEXT_RECORDID_OFFSET;
}

TOMBRIXKeyLayoutError TOMBRIXKeyLayout::Build(const TOMBRIXIndexDefinition& Definition, uint8_t IndexPos,
                                              const TOMBRIXFieldDefinition* Fields, uint32_t FieldCount,
                                              uint32_t LocaleID) {
    FLocaleID = LocaleID;
    FUpperMap = UpperCaseMap(LocaleID);
    if (IndexPos == OMBRIX_TEXT_INDEX_POS) {
        if (Definition.IsEmpty()) {
            BuildBytewise(0, false);
            return klFieldCount;
        }
        if (Definition.KeySize() != OMBRIX_TEXT_KEY_SIZE) {
            BuildBytewise(Definition.KeySize(), false);
            return klKeySize;
        }
        BuildTextIndex(LocaleID);
        if (Definition.KeyFieldCount() > OMBRIX_MAX_KEY_FIELDS) return klFieldCount;
        for (uint32_t I = 0; I < Definition.KeyFieldCount(); ++I) {
            const uint16_t FieldNum = Definition.KeyField(I);
            if (FieldNum == 0 || FieldNum > FieldCount || Fields == nullptr) return klUnknownField;
            const TOMBRIXFieldDefinition& Field = Fields[FieldNum - 1u];
            const bool Text = Field.DataType() == dtString || (Field.DataType() == dtBlob && Field.SubType() == stMemo);
            if (!Text) return klUnknownField;
        }
        return klOK;
    }

    uint32_t Computed = 0;
    const TOMBRIXKeyLayoutError Error = ComputeKeySize(Definition, Fields, FieldCount, Computed);
    if (Error != klOK || Computed != Definition.KeySize()) {
        BuildBytewise(Definition.KeySize(), Definition.KeyUnique());
        return Error != klOK ? Error : klKeySize;
    }

    FSegments.clear();
    FSegments.reserve(Definition.KeyFieldCount());
    FKeySize = Definition.KeySize();
    FUnique = Definition.KeyUnique();
    FCaseInsensitive = Definition.KeyCaseInsensitive();
    FWordIndex = false;
    FHasFields = true;
    FBytewise = true;
    TOMBRIXFieldDefinition Scratch;
    uint16_t Offset = 0;
    for (uint32_t I = 0; I < Definition.KeyFieldCount(); ++I) {
        const TOMBRIXFieldDefinition* Field = KeyFieldDefinition(Definition.KeyField(I), Fields, FieldCount, Scratch);
        TOMBRIXKeySegment Segment;
        Segment.FieldNum = Definition.KeyField(I);
        Segment.DataType = Field->DataType();
        Segment.SubType = Field->SubType();
        Segment.DataSize = Field->DataSize();
        Segment.RecordOffset = Field->Offset();
        Segment.KeyOffset = Offset;
        Segment.KeyLength = FieldKeyLength(*Field);
        Segment.Descending = Definition.KeyFieldDescends(I);
        const bool Narrow = Segment.DataType == dtString && Segment.SubType != stWideChar;
        Segment.Collated = Narrow && LocaleID != 0;
        Segment.CaseMapped = Narrow && FCaseInsensitive;
        if (Segment.Descending || Segment.Collated) FBytewise = false;
        Offset = static_cast<uint16_t>(Offset + 1u + Segment.KeyLength);
        FSegments.push_back(Segment);
    }
    FFieldsEnd = Offset;
    return klOK;
}

// Builds the key for a whole record; Key must have room for FKeySize bytes. Clearing it first
// matters, because blank fields are skipped and would otherwise leave old bytes that take part in
// comparisons.
void TOMBRIXKeyLayout::GetKeyValues(const uint8_t* Record, uint8_t* Key) const {
    std::memset(Key, 0, FKeySize);
    if (!FHasFields) return;
    for (const TOMBRIXKeySegment& Segment : FSegments) {
        const bool Pseudo =
            Segment.FieldNum == OMBRIX_RECORDID_FIELD_NUM || Segment.FieldNum == OMBRIX_RECORDHASH_FIELD_NUM;
        const uint8_t* Stored = Record + Segment.RecordOffset;
        // Ordinary fields have an indicator byte in front of the stored value. Pseudo-fields are
        // read straight from their offset and count as never blank.
        if (!Pseudo) {
            if (Stored[0] == 0) continue;  // blank: indicator and value stay zero
            ++Stored;
        }
        // The 1 puts a filled field above a blank one, whose indicator is 0, even when the value
        // itself encodes to zeros.
        Key[Segment.KeyOffset] = 1;
        EncodeSegment(Segment.DataType, Segment.SubType, Segment.DataSize, Stored, Key + Segment.KeyOffset + 1,
                      Segment.KeyLength, Segment.CaseMapped ? FUpperMap.data() : nullptr);
    }
    // Ends the key with the record ID, so that records with equal field values still get distinct
    // keys in an index that is not unique.
    if (!FUnique && FKeySize >= OMBRIX_KEY_SUFFIX_SIZE)
        EncodeKeyInt32(LoadLEInt32(Record + OMBRIX_RECORD_ID_OFFSET), Key + FKeySize - OMBRIX_KEY_SUFFIX_SIZE);
}

// Length may cover just a prefix, as CompareLengthFor returns for a partial search; zero makes any
// two keys equal. Lengths past the key are clamped. The bytewise test comes first, so a text index
// with locale 0 skips CompareWords.
int TOMBRIXKeyLayout::CompareKeys(const uint8_t* A, const uint8_t* B, uint32_t Length) const {
    if (Length > FKeySize) Length = FKeySize;
    if (FBytewise) return CompareBytes(A, B, Length);
    if (FWordIndex) return CompareWords(A, B, Length);
    return CompareSegmented(A, B, Length);
}

int TOMBRIXKeyLayout::CompareSegmented(const uint8_t* A, const uint8_t* B, uint32_t Length) const {
    uint32_t Pos = 0;
    for (const TOMBRIXKeySegment& Segment : FSegments) {
        if (Pos >= Length) return 0;
        // The last segment may be cut by Length. With a key length of 21 and 4 bytes left, the
        // indicator and three characters are compared.
        const uint32_t Bytes = std::min<uint32_t>(1u + Segment.KeyLength, Length - Pos);
        int Result;
        if (Segment.Collated) {
            // The indicator is compared on its own, since it is not text and must not reach the
            // collation. Blank against filled is decided here.
            Result = Sign(static_cast<int>(A[Pos]) - static_cast<int>(B[Pos]));
            if (Result == 0 && Bytes > 1) Result = CompareCollated(FLocaleID, A + Pos + 1, B + Pos + 1, Bytes - 1);
        } else {
            Result = CompareBytes(A + Pos, B + Pos, Bytes);
        }
        // The reversal covers the indicator too, so blanks come last in a descending field. A tie
        // moves on to the next segment, even when collation treats different bytes as equal.
        if (Result != 0) return Segment.Descending ? -Result : Result;
        Pos += Bytes;
    }
    // The record-ID suffix: ascending bytes.
    return Pos < Length ? CompareBytes(A + Pos, B + Pos, Length - Pos) : 0;
}

// Compares in three steps: indicator and field number as bytes, the word by locale, then the
// record ID as bytes. Each step runs only if the earlier ones tie and Length reaches that far.
int TOMBRIXKeyLayout::CompareWords(const uint8_t* A, const uint8_t* B, uint32_t Length) const {
    const uint32_t Head = std::min<uint32_t>(Length, OMBRIX_TEXT_WORD_OFFSET);
    int Result = CompareBytes(A, B, Head);
    if (Result != 0 || Length <= OMBRIX_TEXT_WORD_OFFSET) return Result;
    const uint32_t WordBytes = std::min<uint32_t>(Length, OMBRIX_TEXT_RECORDID_OFFSET) - OMBRIX_TEXT_WORD_OFFSET;
    Result = CompareCollated(FLocaleID, A + OMBRIX_TEXT_WORD_OFFSET, B + OMBRIX_TEXT_WORD_OFFSET, WordBytes);
    if (Result != 0 || Length <= OMBRIX_TEXT_RECORDID_OFFSET) return Result;
    return CompareBytes(A + OMBRIX_TEXT_RECORDID_OFFSET, B + OMBRIX_TEXT_RECORDID_OFFSET,
                        Length - OMBRIX_TEXT_RECORDID_OFFSET);
}

// Overwrites the part of the key after CompareLength with the lowest or highest bytes and keeps
// the searched prefix. A length that covers the whole key changes nothing. CharMap replaces the
// extreme character values for narrow strings.
void TOMBRIXKeyLayout::Fill(uint8_t* Key, uint32_t CompareLength, bool High, const uint8_t* CharMap) const {
    if (CompareLength >= FKeySize) return;
    const uint8_t LowChar = CharMap != nullptr ? CharMap[0] : 0;
    const uint8_t HighChar = CharMap != nullptr ? CharMap[255] : 255;
    if (FWordIndex) {
        // A partial word's compare length counts its characters plus one.
        uint32_t Start = CompareLength > 0 ? OMBRIX_TEXT_WORD_OFFSET + CompareLength - 1 : OMBRIX_TEXT_WORD_OFFSET;
        if (Start < OMBRIX_TEXT_WORD_OFFSET) Start = OMBRIX_TEXT_WORD_OFFSET;
        // A compare length of 4 keeps three characters and fills from the fourth up to the record
        // ID.
        for (uint32_t I = Start; I < OMBRIX_TEXT_RECORDID_OFFSET && I < FKeySize; ++I) Key[I] = High ? HighChar : LowChar;
        for (uint32_t I = std::max<uint32_t>(CompareLength, OMBRIX_TEXT_RECORDID_OFFSET); I < FKeySize; ++I)
            Key[I] = High ? 0xFF : 0x00;
        return;
    }
    for (const TOMBRIXKeySegment& Segment : FSegments) {
        const uint32_t Start = Segment.KeyOffset;
        const uint32_t End = Start + 1u + Segment.KeyLength;
        if (End <= CompareLength) continue;
        const bool String = Segment.DataType == dtString && Segment.SubType != stWideChar;
        uint8_t Lowest = String ? LowChar : 0x00;
        uint8_t Highest = String ? HighChar : 0xFF;
        // Descending segments hold ordinary bytes and are reversed only when compared, so the key
        // that sorts lowest needs the highest bytes there.
        if (Segment.Descending) std::swap(Lowest, Highest);
        // A segment that CompareLength cuts through keeps its front. With offset 5, key length 21
        // and compare length 8, bytes 5 to 7 stay and 8 to 26 are filled. A segment wholly past
        // the length has its indicator filled as well.
        for (uint32_t I = std::max(Start, CompareLength); I < End && I < FKeySize; ++I) Key[I] = High ? Highest : Lowest;
    }
    // The record-ID suffix is ascending in any index, so its bytes are not swapped. In a layout
    // without segments FFieldsEnd is 0, and this loop does all the filling.
    for (uint32_t I = std::max<uint32_t>(CompareLength, FFieldsEnd); I < FKeySize; ++I) Key[I] = High ? 0xFF : 0x00;
}

void TOMBRIXKeyLayout::FillKeyLow(uint8_t* Key, uint32_t CompareLength, const uint8_t* CharMap) const {
    Fill(Key, CompareLength, false, CharMap);
}

void TOMBRIXKeyLayout::FillKeyHigh(uint8_t* Key, uint32_t CompareLength, const uint8_t* CharMap) const {
    Fill(Key, CompareLength, true, CharMap);
}

// FieldCount counts the complete fields and PartialLength the characters of the field after them,
// plus one for its indicator byte. With key lengths 4 and 21, one field and three characters give
// 5 + 4 = 9. A text index has no segments, so the result there is just the characters plus one,
// the form Fill expects.
uint32_t TOMBRIXKeyLayout::CompareLengthFor(uint32_t FieldCount, uint16_t PartialLength) const {
    uint32_t Length = PartialLength != 0 ? PartialLength + 1u : 0u;
    for (uint32_t I = 0; I < FieldCount && I < FSegments.size(); ++I) Length += FSegments[I].KeyLength + 1u;
    return std::min<uint32_t>(Length, FKeySize);
}

}  // namespace ombrix
