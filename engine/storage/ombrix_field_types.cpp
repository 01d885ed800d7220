// Engine data types, field definitions and stored value forms (see the header for the
// layouts and the literal grammar).
#include "engine/storage/ombrix_field_types.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/platform/platform_locale.h"
#include "engine/platform/platform_os.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/support/ombrix_text.h"

namespace ombrix {

namespace {

// Tests plain ASCII digits only, so the literal parsers below do not depend on the process locale,
// as isdigit could.
constexpr bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Strips only the space character; tabs and line breaks stay and make a literal invalid. The
// result is a view into the caller's text, so it lives no longer than that text.
std::string_view TrimBlanks(std::string_view Text) {
    while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
    while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
    return Text;
}

// Reads 1 to MaxDigits digits at Pos into Value; false when there is no digit. Stops
// before a digit beyond MaxDigits (the caller then sees a character it does not expect).
bool ReadDigits(std::string_view Text, size_t& Pos, size_t MaxDigits, uint32_t& Value) {
    // Start fixes the digit budget: Pos - Start counts the digits taken so far. With MaxDigits 2
    // and "123" the loop takes 12 and leaves Pos on "3", which the caller then rejects as a wrong
    // separator.
    size_t Start = Pos;
    Value = 0;
    while (Pos < Text.size() && IsDigit(Text[Pos]) && Pos - Start < MaxDigits) {
        Value = Value * 10 + static_cast<uint32_t>(Text[Pos] - '0');
        ++Pos;
    }
    return Pos > Start;
}

// Days since 1970-01-01 of a proleptic Gregorian date (astronomical years).
int64_t DaysFromCivil(int64_t Year, uint32_t Month, uint32_t Day) {
    // The calculation uses years that begin in March, so January and February belong to the year
    // before. This puts the leap day last in the year, where it shifts no other month. 1970-01-01
    // is therefore handled as month 10, counted from March as 0, of 1969.
    Year -= Month <= 2 ? 1 : 0;
    // Integer division truncates toward zero, so negative years are moved down by 399 first to get
    // a floor. Year -1 gives era -1 and YearOfEra 399; without the shift it would give era 0 and a
    // negative year that the unsigned cast wraps.
    const int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
    const uint32_t YearOfEra = static_cast<uint32_t>(Year - Era * 400);
    // (153 * m + 2) / 5 is the number of days before month m when March is 0: 0 for March, 31 for
    // April, 306 for January. It reproduces the pattern of 31- and 30-day months without a table.
    const uint32_t DayOfYear = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
    const uint32_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
    // An era of 400 years always has 146097 days, and 719468 is the distance from 0000-03-01 to
    // 1970-01-01. For 1970-01-01 the era is 4 and DayOfEra 135080: 584388 + 135080 - 719468 = 0.
    return Era * 146097 + static_cast<int64_t>(DayOfEra) - 719468;
}

// Inverse of DaysFromCivil. It goes back to a count from 0000-03-01, splits off the 400-year era,
// then the year, the day and the month, and finally moves January and February into the next
// calendar year.
void CivilFromDays(int64_t Days, int64_t& Year, uint32_t& Month, uint32_t& Day) {
    Days += 719468;
    // A floor division again: days before 0000-03-01 must land in a negative era so that DayOfEra
    // stays within 0 to 146096.
    const int64_t Era = (Days >= 0 ? Days : Days - 146096) / 146097;
    const uint32_t DayOfEra = static_cast<uint32_t>(Days - Era * 146097);
    // Takes out the leap days before dividing by 365, otherwise the last days of a long span would
    // count as a further year. The last day of an era, 146096, gives (146096 - 100 + 4 - 1) / 365
    // = 399 and not 400.
    const uint32_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
    const uint32_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
    // MonthPos counts from March as 0, so 0 to 9 are March to December and 10 and 11 are January
    // and February of the following calendar year.
    const uint32_t MonthPos = (5 * DayOfYear + 2) / 153;
    Day = DayOfYear - (153 * MonthPos + 2) / 5 + 1;
    Month = MonthPos < 10 ? MonthPos + 3 : MonthPos - 9;
    Year = static_cast<int64_t>(YearOfEra) + Era * 400 + (Month <= 2 ? 1 : 0);
}

// 1970-01-01 as a day number.
constexpr int64_t kUnixEpochDayNumber = 719163;

// Splits a float literal into its parts without converting it. Digits holds the mantissa
// digits (integer then fraction), FractionDigits how many of them follow the point, and
// Exponent the value after "e" (clamped to +-100000, far beyond any value the engine
// keeps). False when the text does not follow the grammar.
struct TNumberParts {
    // The digit members are views into the text given to SplitNumber, so that text must outlive
    // the parts. Either of the two may be empty, but not both after a successful split.
    bool Negative = false;
    std::string_view IntegerDigits;
    std::string_view FractionDigits;
    int32_t Exponent = 0;
    bool HasPointOrExponent = false;
};

// Walks the text once: sign, integer digits, optional point with fraction, optional exponent.
// Blanks are not skipped, so callers trim first. On false, Parts may be partly filled and must not
// be used.
bool SplitNumber(std::string_view Text, TNumberParts& Parts) {
    size_t Pos = 0;
    if (Pos < Text.size() && (Text[Pos] == '+' || Text[Pos] == '-')) {
        Parts.Negative = Text[Pos] == '-';
        ++Pos;
    }
    size_t Start = Pos;
    while (Pos < Text.size() && IsDigit(Text[Pos])) ++Pos;
    Parts.IntegerDigits = Text.substr(Start, Pos - Start);
    if (Pos < Text.size() && Text[Pos] == '.') {
        Parts.HasPointOrExponent = true;
        ++Pos;
        Start = Pos;
        while (Pos < Text.size() && IsDigit(Text[Pos])) ++Pos;
        Parts.FractionDigits = Text.substr(Start, Pos - Start);
    }
    // Accepts "5." and ".5" but refuses a lone sign, a lone point and text such as "e5", which
    // have no mantissa digit.
    if (Parts.IntegerDigits.empty() && Parts.FractionDigits.empty()) return false;
    if (Pos < Text.size() && (Text[Pos] == 'e' || Text[Pos] == 'E')) {
        Parts.HasPointOrExponent = true;
        ++Pos;
        bool NegativeExponent = false;
        if (Pos < Text.size() && (Text[Pos] == '+' || Text[Pos] == '-')) {
            NegativeExponent = Text[Pos] == '-';
            ++Pos;
        }
        // An exponent marker needs at least one digit after its optional sign, so "1e" and "1e+"
        // are refused.
        if (Pos >= Text.size() || !IsDigit(Text[Pos])) return false;
        int64_t Exponent = 0;
        while (Pos < Text.size() && IsDigit(Text[Pos])) {
            // Stops accumulating once the value reaches 100000, so any number of exponent digits
            // is consumed without overflow. The last step can still reach 999999, which the clamp
            // after the loop brings down.
            if (Exponent < 100000) Exponent = Exponent * 10 + (Text[Pos] - '0');
            ++Pos;
        }
        if (Exponent > 100000) Exponent = 100000;
        Parts.Exponent = static_cast<int32_t>(NegativeExponent ? -Exponent : Exponent);
    }
    // Anything left over, such as a second point or a unit, makes the text invalid.
    return Pos == Text.size();
}

// Compares the whole text, not a prefix. It trims by itself because callers pass the text as they
// received it.
bool IsKeyword(std::string_view Text, const char* Keyword) { return SameTextIgnoringCase(TrimBlanks(Text), Keyword); }

// BCD nibble access.
uint8_t BCDDigit(const uint8_t* BCD, uint32_t Index) {
    // The digits start at byte 2, after the digit count and the sign/places byte. An even index is
    // the high nibble: digits 0 and 1 are in byte 2, digits 2 and 3 in byte 3.
    uint8_t Byte = BCD[2 + Index / 2];
    return (Index % 2 == 0) ? static_cast<uint8_t>(Byte >> 4) : static_cast<uint8_t>(Byte & 0x0F);
}

// Replaces one nibble and keeps its neighbour. Digit must be 0 to 9; a larger value would spill
// into the other nibble or be refused by IsValidBCD.
void SetBCDDigit(uint8_t* BCD, uint32_t Index, uint8_t Digit) {
    uint8_t& Byte = BCD[2 + Index / 2];
    if (Index % 2 == 0)
        Byte = static_cast<uint8_t>((Byte & 0x0F) | (Digit << 4));
    else
        Byte = static_cast<uint8_t>((Byte & 0xF0) | Digit);
}

// The local calendar date and time of day now.
void LocalNow(int32_t& DayNumber, int32_t& TimeMs) {
    // Date and time come from a single clock reading, so they belong to the same moment even at
    // midnight.
    const platform::TPlatformLocalTime Local = platform::PlatformLocalNow();
    DayNumber = EncodeDayNumber(Local.Year, static_cast<uint32_t>(Local.Month), static_cast<uint32_t>(Local.Day));
    TimeMs = ((Local.Hour * 60 + Local.Minute) * 60 + Local.Second) * 1000 + Local.Millisecond;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TOMBRIXFieldDefinition

TOMBRIXFieldDefinition::TOMBRIXFieldDefinition(uint16_t FieldNum, std::string_view FieldName, uint8_t DataType,
                                               uint8_t SubType, uint16_t Length, uint8_t Decimals) {
    // ComputeDataSize must stay last: it derives the data size from type, subtype and length and
    // copies the decimals, so these have to be set before it.
    Clear();
    SetFieldNum(FieldNum);
    SetFieldName(FieldName);
    SetDataType(DataType);
    SetSubType(SubType);
    SetLength(Length);
    SetDecimals(Decimals);
    ComputeDataSize();
}

// The stored form is a prefix of the in-memory form, except that Hidden sits at a different offset
// on disk and is moved separately. Members that are neither in the prefix nor Hidden stay as
// Clear() left them, so nothing survives from an earlier use of the object.
void TOMBRIXFieldDefinition::LoadFromDisk(const uint8_t* Disk) {
    Clear();
    std::memcpy(FBytes, Disk, DiskFieldsEnd);
    FBytes[OfsHidden] = Disk[OfsDiskHidden];
}

// Disk must have room for Size bytes. The buffer is zeroed first, so the bytes that no stored
// member covers are always zero and the same definition always gives the same stored bytes.
void TOMBRIXFieldDefinition::SaveToDisk(uint8_t* Disk) const {
    std::memset(Disk, 0, Size);
    std::memcpy(Disk, FBytes, DiskFieldsEnd);
    Disk[OfsDiskHidden] = FBytes[OfsHidden];
}

uint16_t TOMBRIXFieldDefinition::FieldNum() const { return LoadLE16(FBytes + OfsFieldNum); }
void TOMBRIXFieldDefinition::SetFieldNum(uint16_t Value) { StoreLE16(FBytes + OfsFieldNum, Value); }

std::string TOMBRIXFieldDefinition::FieldName() const {
    return LoadShortString(FBytes + OfsFieldName, OMBRIX_MAX_FIELD_NAME_LENGTH);
}

// Takes the stored length byte as it stands, so the result can be longer than
// OMBRIX_MAX_FIELD_NAME_LENGTH and may hold any byte values. FieldName hands that maximum to the
// string loader instead.
std::string TOMBRIXFieldDefinition::RawFieldName() const {
    return std::string(reinterpret_cast<const char*>(FBytes + OfsFieldName + 1), FBytes[OfsFieldName]);
}

void TOMBRIXFieldDefinition::SetFieldName(std::string_view Value) {
    StoreShortString(FBytes + OfsFieldName, OMBRIX_MAX_FIELD_NAME_LENGTH, Value);
}

std::string TOMBRIXFieldDefinition::Description() const {
    return LoadShortString(FBytes + OfsDescription, OMBRIX_MAX_DESCRIPTION_LENGTH);
}
void TOMBRIXFieldDefinition::SetDescription(std::string_view Value) {
    StoreShortString(FBytes + OfsDescription, OMBRIX_MAX_DESCRIPTION_LENGTH, Value);
}

uint16_t TOMBRIXFieldDefinition::Length() const { return LoadLE16(FBytes + OfsLength); }
// Changes only the length. DataSize keeps its old value until ComputeDataSize is called, so the
// two disagree in between.
void TOMBRIXFieldDefinition::SetLength(uint16_t Value) { StoreLE16(FBytes + OfsLength, Value); }
uint16_t TOMBRIXFieldDefinition::DataSize() const { return LoadLE16(FBytes + OfsDataSize); }
void TOMBRIXFieldDefinition::SetDataSize(uint16_t Value) { StoreLE16(FBytes + OfsDataSize, Value); }
uint16_t TOMBRIXFieldDefinition::Offset() const { return LoadLE16(FBytes + OfsOffset); }
void TOMBRIXFieldDefinition::SetOffset(uint16_t Value) { StoreLE16(FBytes + OfsOffset, Value); }

std::string TOMBRIXFieldDefinition::Minimum() const {
    return LoadShortString(FBytes + OfsMinimum, OMBRIX_MAX_VALUE_TEXT_LENGTH);
}
void TOMBRIXFieldDefinition::SetMinimum(std::string_view Value) {
    StoreShortString(FBytes + OfsMinimum, OMBRIX_MAX_VALUE_TEXT_LENGTH, Value);
}
std::string TOMBRIXFieldDefinition::Maximum() const {
    return LoadShortString(FBytes + OfsMaximum, OMBRIX_MAX_VALUE_TEXT_LENGTH);
}
void TOMBRIXFieldDefinition::SetMaximum(std::string_view Value) {
    StoreShortString(FBytes + OfsMaximum, OMBRIX_MAX_VALUE_TEXT_LENGTH, Value);
}
std::string TOMBRIXFieldDefinition::Default() const {
    return LoadShortString(FBytes + OfsDefault, OMBRIX_MAX_VALUE_TEXT_LENGTH);
}
void TOMBRIXFieldDefinition::SetDefault(std::string_view Value) {
    StoreShortString(FBytes + OfsDefault, OMBRIX_MAX_VALUE_TEXT_LENGTH, Value);
}

// The pointer is kept as raw bytes inside FBytes and is copied out with memcpy, because its offset
// need not be aligned for a pointer. Its value has meaning only inside the running process.
TOMBRIXExprToken* TOMBRIXFieldDefinition::Expression() const {
    TOMBRIXExprToken* Value = nullptr;
    std::memcpy(&Value, FBytes + OfsExpression, sizeof(Value));
    return Value;
}

// Overwrites the earlier reference without freeing it; whoever created the token stays responsible
// for it. The assertion guards against a pointer size that would run into the Hidden byte.
void TOMBRIXFieldDefinition::SetExpression(TOMBRIXExprToken* Value) {
    static_assert(OfsExpression + sizeof(Value) <= OfsHidden, "the expression reference fits before Hidden");
    std::memcpy(FBytes + OfsExpression, &Value, sizeof(Value));
}

std::string TOMBRIXFieldDefinition::FieldOrigin() const {
    return LoadShortString(FBytes + OfsFieldOrigin, OMBRIX_MAX_DESCRIPTION_LENGTH);
}
void TOMBRIXFieldDefinition::SetFieldOrigin(std::string_view Value) {
    StoreShortString(FBytes + OfsFieldOrigin, OMBRIX_MAX_DESCRIPTION_LENGTH, Value);
}
uint16_t TOMBRIXFieldDefinition::OriginFieldNum() const { return LoadLE16(FBytes + OfsOriginFieldNum); }
void TOMBRIXFieldDefinition::SetOriginFieldNum(uint16_t Value) { StoreLE16(FBytes + OfsOriginFieldNum, Value); }
uint16_t TOMBRIXFieldDefinition::FieldPos() const { return LoadLE16(FBytes + OfsFieldPos); }
void TOMBRIXFieldDefinition::SetFieldPos(uint16_t Value) { StoreLE16(FBytes + OfsFieldPos, Value); }
std::string TOMBRIXFieldDefinition::FieldDatabaseOrigin() const {
    return LoadShortString(FBytes + OfsFieldDatabaseOrigin, OMBRIX_MAX_DESCRIPTION_LENGTH);
}
void TOMBRIXFieldDefinition::SetFieldDatabaseOrigin(std::string_view Value) {
    StoreShortString(FBytes + OfsFieldDatabaseOrigin, OMBRIX_MAX_DESCRIPTION_LENGTH, Value);
}

// Must be called again after a change of type, subtype, length or decimals, since record offsets
// and every Put and Get function rely on DataSize.
void TOMBRIXFieldDefinition::ComputeDataSize() {
    SetDataSize(ombrix::ComputeDataSize(DataType(), SubType(), Length()));
    SetDataDecimals(Decimals());
}

// Describes the record ID in the slot header as if it were an ordinary integer field, so the value
// functions can read and write it. Its offset points at the value itself, with no indicator byte
// in front.
TOMBRIXFieldDefinition RecordIDFieldDefinition() {
    TOMBRIXFieldDefinition Definition(OMBRIX_RECORDID_FIELD_NUM, OMBRIX_RECORDID_FIELD_NAME, dtInteger);
    Definition.SetOffset(OMBRIX_RECORD_ID_OFFSET);
    return Definition;
}

// The counterpart for the 16-byte hash in the slot header. Like the record ID it has no indicator
// byte, which is why the byte and integer writers test IsPseudoField before they set one.
TOMBRIXFieldDefinition RecordHashFieldDefinition() {
    TOMBRIXFieldDefinition Definition(OMBRIX_RECORDHASH_FIELD_NUM, OMBRIX_RECORDHASH_FIELD_NAME, dtBytes, stRecordHash,
                                      16);
    Definition.SetOffset(OMBRIX_RECORD_HASH_OFFSET);
    return Definition;
}

// ---------------------------------------------------------------------------------------
// Types

uint16_t ComputeDataSize(uint8_t DataType, uint8_t SubType, uint16_t Length) {
    switch (DataType) {
        case dtString: {
            // The extra byte is room for a terminating zero: length 20 takes 21 bytes, or 41 with
            // two-byte characters. The sum is formed in 32 bits because a wide length of 40000
            // needs 80001, which would wrap to 14465 in 16 bits; it is held at 65535 instead.
            uint32_t Size = SubType == stWideChar ? 2u * Length + 1u : Length + 1u;
            return static_cast<uint16_t>(Size > 65535u ? 65535u : Size);
        }
        case dtDate:
        case dtInteger:
        case dtTime:
            return 4;
        case dtBlob:
        case dtFloat:
        case dtTimestamp:
        case dtLargeInt:
            return 8;
        case dtBoolean:
        case dtSmallInt:
        case dtWord:
            return 2;
        case dtBCD:
            return static_cast<uint16_t>(OMBRIX_BCD_SIZE);
        case dtBytes:
        case dtVarBytes:
            return Length;
        default:
            return 0;
    }
}

// Lists the types explicitly, as the values need not be contiguous. A new type must also be added
// to ComputeDataSize, DataTypeDisplayName, IsValidValueText and PutValueText, whose default
// branches treat it as unknown.
bool IsKnownDataType(uint8_t DataType) {
    switch (DataType) {
        case dtString:
        case dtDate:
        case dtBlob:
        case dtBoolean:
        case dtSmallInt:
        case dtInteger:
        case dtFloat:
        case dtBCD:
        case dtBytes:
        case dtTime:
        case dtTimestamp:
        case dtWord:
        case dtVarBytes:
        case dtLargeInt:
            return true;
        default:
            return false;
    }
}

// An empty result means that there is no display name. That covers unknown types but also wide
// strings, which IsKnownDataType accepts, so it is no test for a valid type.
std::string DataTypeDisplayName(uint8_t DataType, uint8_t SubType) {
    switch (DataType) {
        case dtString:
            if (SubType == stFixedChar) return "FixedChar";
            if (SubType == stGUID) return "GUID";
            if (SubType == stWideChar) return std::string();
            return "String";
        case dtDate:
            return "Date";
        case dtBlob:
            if (SubType == stMemo) return "Memo";
            if (SubType == stGraphic) return "Graphic";
            return "BLOB";
        case dtBoolean:
            return "Boolean";
        case dtSmallInt:
            return "SmallInt";
        case dtInteger:
            return SubType == stAutoInc ? "AutoInc" : "Integer";
        case dtFloat:
            return SubType == stMoney ? "Currency" : "Float";
        case dtBCD:
            return "BCD";
        case dtBytes:
            return "Bytes";
        case dtTime:
            return "Time";
        case dtTimestamp:
            return "Timestamp";
        case dtWord:
            return "Word";
        case dtVarBytes:
            return "VarBytes";
        case dtLargeInt:
            return "LargeInt";
        default:
            return std::string();
    }
}

// Ignores blanks at both ends as well as case, so " Name" and "NAME " are the same name.
bool SameName(std::string_view A, std::string_view B) { return SameTextIgnoringCase(TrimBlanks(A), TrimBlanks(B)); }

// ---------------------------------------------------------------------------------------
// Dates and times

bool IsLeapYear(int32_t Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// Year 0 is accepted and is a leap year, since years are counted astronomically: year 0 is the one
// before year 1. The month is checked before it is used as an index into the table.
bool IsValidDate(int32_t Year, uint32_t Month, uint32_t Day) {
    static constexpr uint8_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (Year < -9999 || Year > 9999 || Month < 1 || Month > 12 || Day < 1) return false;
    uint32_t Days = kDaysInMonth[Month - 1] + ((Month == 2 && IsLeapYear(Year)) ? 1 : 0);
    return Day <= Days;
}

// Day 1 is 0001-01-01, so 1970-01-01 is 719163. The date is not checked here; callers with outside
// input go through IsValidDate first, as ParseDateLiteral does.
int32_t EncodeDayNumber(int32_t Year, uint32_t Month, uint32_t Day) {
    return static_cast<int32_t>(DaysFromCivil(Year, Month, Day) + kUnixEpochDayNumber);
}

// Accepts any 32-bit day number, including those whose year lies outside the -9999 to 9999 that
// IsValidDate allows.
void DecodeDayNumber(int32_t DayNumber, int32_t& Year, uint32_t& Month, uint32_t& Day) {
    int64_t FullYear = 0;
    CivilFromDays(static_cast<int64_t>(DayNumber) - kUnixEpochDayNumber, FullYear, Month, Day);
    Year = static_cast<int32_t>(FullYear);
}

// Does no range check. For a valid time of day the result runs from 0 to 86399999.
int32_t EncodeTimeMs(uint32_t Hour, uint32_t Minute, uint32_t Second, uint32_t MSec) {
    return static_cast<int32_t>(((Hour * 60 + Minute) * 60 + Second) * 1000 + MSec);
}

void DecodeTimeMs(int32_t TimeMs, uint32_t& Hour, uint32_t& Minute, uint32_t& Second, uint32_t& MSec) {
    // A value outside one day is wrapped into it. The remainder of a negative number is negative
    // in C++, so a day is added: -1 becomes 86399999, which is 23:59:59.999.
    int32_t Value = TimeMs % OMBRIX_MSECS_PER_DAY;
    if (Value < 0) Value += OMBRIX_MSECS_PER_DAY;
    uint32_t Ms = static_cast<uint32_t>(Value);
    MSec = Ms % 1000;
    Ms /= 1000;
    Second = Ms % 60;
    Ms /= 60;
    Minute = Ms % 60;
    Hour = Ms / 60;
}

// A timestamp is one running count of milliseconds held in a double. For years up to 9999 the
// count stays near 3.2e14, well below 2^53, so whole milliseconds are kept exactly.
double EncodeTimestamp(int32_t DayNumber, int32_t TimeMs) {
    return static_cast<double>(DayNumber) * OMBRIX_MSECS_PER_DAY + TimeMs;
}

// Results in day 0, time 0 for a value that is not finite or whose day does not fit 32 bits. The
// caller cannot tell this from a real zero timestamp.
void DecodeTimestamp(double Timestamp, int32_t& DayNumber, int32_t& TimeMs) {
    DayNumber = 0;
    TimeMs = 0;
    if (!std::isfinite(Timestamp)) return;
    double Ms = std::round(Timestamp);
    // Uses floor, not truncation, so that the time of day is never negative. A timestamp of -1
    // gives day -1 with a rest of 86399999, not day 0 with -1.
    double Days = std::floor(Ms / OMBRIX_MSECS_PER_DAY);
    if (Days < -2147483648.0 || Days > 2147483647.0) return;
    double Rest = Ms - Days * OMBRIX_MSECS_PER_DAY;
    // The quotient is itself rounded, so for very large values the floor can be one day off. These
    // branches bring the rest back into 0 to just below one day and move the day with it.
    if (Rest >= OMBRIX_MSECS_PER_DAY) {
        Rest -= OMBRIX_MSECS_PER_DAY;
        Days += 1;
    } else if (Rest < 0) {
        Rest += OMBRIX_MSECS_PER_DAY;
        Days -= 1;
    }
    // The correction may have pushed the day past the 32-bit limits, and converting such a double
    // to int32_t would be undefined behaviour.
    if (Days < -2147483648.0 || Days > 2147483647.0) return;
    DayNumber = static_cast<int32_t>(Days);
    TimeMs = static_cast<int32_t>(Rest);
}

// Converts to days since 1899-12-30 with the time as a fraction of a day: 1970-01-01 at noon is
// 719163 - 693594 + 0.5 = 25569.5. The subtraction is done in 64 bits so that day numbers near the
// lower limit do not overflow.
double DayNumberToDateTime(int32_t DayNumber, int32_t TimeMs) {
    return static_cast<double>(DayNumber - static_cast<int64_t>(OMBRIX_DATETIME_DELTA)) +
           static_cast<double>(TimeMs) / OMBRIX_MSECS_PER_DAY;
}

// Goes through DecodeTimestamp, which rounds to the nearest millisecond. This removes the small
// error of a day fraction, where one millisecond has no exact binary form.
void DateTimeToDayNumber(double DateTime, int32_t& DayNumber, int32_t& TimeMs) {
    DecodeTimestamp((DateTime + OMBRIX_DATETIME_DELTA) * OMBRIX_MSECS_PER_DAY, DayNumber, TimeMs);
}

double LocalNowDateTime() {
    int32_t DayNumber = 0;
    int32_t TimeMs = 0;
    LocalNow(DayNumber, TimeMs);
    return DayNumberToDateTime(DayNumber, TimeMs);
}

// Reads the clock anew. Combining this with a separate call of LocalTimeOfDayMs can pair a date
// with the time of the next day around midnight; LocalNowTimestamp takes both from one reading.
int32_t LocalTodayDayNumber() {
    int32_t DayNumber = 0;
    int32_t TimeMs = 0;
    LocalNow(DayNumber, TimeMs);
    return DayNumber;
}

int32_t LocalTimeOfDayMs() {
    int32_t DayNumber = 0;
    int32_t TimeMs = 0;
    LocalNow(DayNumber, TimeMs);
    return TimeMs;
}

double LocalNowTimestamp() {
    int32_t DayNumber = 0;
    int32_t TimeMs = 0;
    LocalNow(DayNumber, TimeMs);
    return EncodeTimestamp(DayNumber, TimeMs);
}

// ---------------------------------------------------------------------------------------
// Literals

bool ParseDateLiteral(std::string_view Text, int32_t& DayNumber) {
    Text = TrimBlanks(Text);
    size_t Pos = 0;
    bool Negative = false;
    // A leading minus belongs to the year: "-44-03-15" is year -44. It is consumed here so that
    // the dashes looked for below are just the separators.
    if (Pos < Text.size() && Text[Pos] == '-') {
        Negative = true;
        ++Pos;
    }
    uint32_t Year = 0;
    uint32_t Month = 0;
    uint32_t Day = 0;
    if (!ReadDigits(Text, Pos, 4, Year) || Pos >= Text.size() || Text[Pos] != '-') return false;
    ++Pos;
    if (!ReadDigits(Text, Pos, 2, Month) || Pos >= Text.size() || Text[Pos] != '-') return false;
    ++Pos;
    if (!ReadDigits(Text, Pos, 2, Day) || Pos != Text.size()) return false;
    int32_t SignedYear = Negative ? -static_cast<int32_t>(Year) : static_cast<int32_t>(Year);
    // The digits only fix the form; this check refuses "2023-02-29" or month 13 before the date is
    // encoded.
    if (!IsValidDate(SignedYear, Month, Day)) return false;
    DayNumber = EncodeDayNumber(SignedYear, Month, Day);
    return true;
}

// Hour and minute are required, seconds optional, and milliseconds are possible only after
// seconds. TimeMs is written only on success.
bool ParseTimeLiteral(std::string_view Text, int32_t& TimeMs) {
    Text = TrimBlanks(Text);
    size_t Pos = 0;
    uint32_t Hour = 0;
    uint32_t Minute = 0;
    uint32_t Second = 0;
    uint32_t MSec = 0;
    if (!ReadDigits(Text, Pos, 2, Hour) || Pos >= Text.size() || Text[Pos] != ':') return false;
    ++Pos;
    if (!ReadDigits(Text, Pos, 2, Minute)) return false;
    if (Pos < Text.size() && Text[Pos] == ':') {
        ++Pos;
        if (!ReadDigits(Text, Pos, 2, Second)) return false;
        if (Pos < Text.size() && Text[Pos] == '.') {
            ++Pos;
            size_t Start = Pos;
            if (!ReadDigits(Text, Pos, 3, MSec)) return false;
            // The digits are a decimal fraction of a second, so missing places count as zeros:
            // ".5" is 500 ms and ".05" is 50 ms. A fourth digit is left unread and fails the end
            // check.
            for (size_t Digits = Pos - Start; Digits < 3; ++Digits) MSec *= 10;
        }
    }
    if (Pos != Text.size() || Hour > 23 || Minute > 59 || Second > 59) return false;
    TimeMs = EncodeTimeMs(Hour, Minute, Second, MSec);
    return true;
}

// Takes a date with a time, a date alone (midnight) or a time alone, which is combined with day
// number 0. Timestamp is written only on success.
bool ParseTimestampLiteral(std::string_view Text, double& Timestamp) {
    Text = TrimBlanks(Text);
    size_t Blank = Text.find(' ');
    int32_t DayNumber = 0;
    int32_t TimeMs = 0;
    if (Blank != std::string_view::npos) {
        // The split is at the first blank. The second part still starts with that blank and
        // perhaps more, which ParseTimeLiteral trims, so several blanks between date and time are
        // allowed.
        if (!ParseDateLiteral(Text.substr(0, Blank), DayNumber) || !ParseTimeLiteral(Text.substr(Blank), TimeMs))
            return false;
    } else if (!ParseDateLiteral(Text, DayNumber)) {
        DayNumber = 0;
        if (!ParseTimeLiteral(Text, TimeMs)) return false;
    }
    Timestamp = EncodeTimestamp(DayNumber, TimeMs);
    return true;
}

bool ParseBooleanLiteral(std::string_view Text, bool& Value) {
    if (IsKeyword(Text, "TRUE")) {
        Value = true;
        return true;
    }
    if (IsKeyword(Text, "FALSE")) {
        Value = false;
        return true;
    }
    return false;
}

// Parses the digits as an unsigned 64-bit magnitude and applies the sign and the caller's range
// afterwards. Value is untouched on failure. A point or an exponent is refused, even in "1.0".
bool ParseIntegerLiteral(std::string_view Text, int64_t Min, int64_t Max, int64_t& Value) {
    Text = TrimBlanks(Text);
    bool Negative = false;
    if (!Text.empty() && (Text.front() == '+' || Text.front() == '-')) {
        Negative = Text.front() == '-';
        Text.remove_prefix(1);
    }
    if (Text.empty()) return false;
    // Rejects a second sign and blanks between the sign and the number, since only one leading
    // sign has been removed.
    for (char C : Text)
        if (!IsDigit(C)) return false;
    uint64_t Magnitude = 0;
    auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Magnitude);
    if (Error != std::errc() || End != Text.data() + Text.size()) return false;
    int64_t Result = 0;
    if (Negative) {
        // The negative side reaches one further than the positive. The magnitude
        // 9223372036854775808 is valid only with a minus and is mapped to INT64_MIN directly,
        // because it cannot first be held as a positive int64_t.
        if (Magnitude > static_cast<uint64_t>(INT64_MAX) + 1u) return false;
        Result = Magnitude == static_cast<uint64_t>(INT64_MAX) + 1u ? INT64_MIN : -static_cast<int64_t>(Magnitude);
    } else {
        if (Magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
        Result = static_cast<int64_t>(Magnitude);
    }
    if (Result < Min || Result > Max) return false;
    Value = Result;
    return true;
}

bool ParseFloatLiteral(std::string_view Text, double& Value) {
    Text = TrimBlanks(Text);
    TNumberParts Parts;
    // The grammar check comes before from_chars, which would otherwise accept words such as "inf"
    // and "nan".
    if (!SplitNumber(Text, Parts)) return false;
    // from_chars takes no leading "+" and needs a digit before an exponent marker only in the
    // mantissa, which the grammar check above already guarantees.
    std::string_view Number = Text;
    if (!Number.empty() && Number.front() == '+') Number.remove_prefix(1);
    double Result = 0;
    auto [End, Error] = std::from_chars(Number.data(), Number.data() + Number.size(), Result);
    if (End != Number.data() + Number.size()) return false;
    if (Error == std::errc::result_out_of_range) {
        // Underflow counts as zero; overflow is no value. The decimal order of the first
        // significant digit tells them apart.
        size_t IntegerStart = Parts.IntegerDigits.find_first_not_of('0');
        int64_t Order = 0;
        // Order is the exponent of the number written as 0.d... * 10^Order. "1e400" gives 1 + 400
        // = 401, which is an overflow; "0.001e-400" gives -400 - 2 = -402, which is an underflow.
        if (IntegerStart != std::string_view::npos) {
            Order = static_cast<int64_t>(Parts.IntegerDigits.size() - IntegerStart) + Parts.Exponent;
        } else {
            size_t FractionStart = Parts.FractionDigits.find_first_not_of('0');
            if (FractionStart == std::string_view::npos) FractionStart = Parts.FractionDigits.size();
            Order = Parts.Exponent - static_cast<int64_t>(FractionStart);
        }
        // An out-of-range value with a positive order is at least 1 and so can only be too large.
        // The rest is too small and becomes zero with the sign of the text.
        if (Order > 0) return false;
        Result = Parts.Negative ? -0.0 : 0.0;
    } else if (Error != std::errc()) {
        return false;
    }
    if (!std::isfinite(Result)) return false;
    Value = Result;
    return true;
}

// Pads the year to four digits and puts the minus in front of the padding: year -44 prints as
// "-0044-03-15". ParseDateLiteral reads the result back for years of up to four digits.
std::string FormatDate(int32_t DayNumber) {
    int32_t Year = 0;
    uint32_t Month = 0;
    uint32_t Day = 0;
    DecodeDayNumber(DayNumber, Year, Month, Day);
    char Buffer[32];
    int64_t AbsYear = Year < 0 ? -static_cast<int64_t>(Year) : Year;
    std::snprintf(Buffer, sizeof(Buffer), "%s%04lld-%02u-%02u", Year < 0 ? "-" : "", static_cast<long long>(AbsYear),
                  Month, Day);
    return Buffer;
}

std::string FormatTime(int32_t TimeMs) {
    uint32_t Hour = 0;
    uint32_t Minute = 0;
    uint32_t Second = 0;
    uint32_t MSec = 0;
    DecodeTimeMs(TimeMs, Hour, Minute, Second, MSec);
    char Buffer[32];
    // Prints the shortest form that loses nothing: 45000000 is "12:30", 45005000 is "12:30:05" and
    // 45005500 is "12:30:05.500". ParseTimeLiteral reads all three.
    if (MSec != 0)
        std::snprintf(Buffer, sizeof(Buffer), "%02u:%02u:%02u.%03u", Hour, Minute, Second, MSec);
    else if (Second != 0)
        std::snprintf(Buffer, sizeof(Buffer), "%02u:%02u:%02u", Hour, Minute, Second);
    else
        std::snprintf(Buffer, sizeof(Buffer), "%02u:%02u", Hour, Minute);
    return Buffer;
}

// Always prints both parts, so midnight appears as "00:00". A value that DecodeTimestamp cannot
// represent prints as day number 0 at midnight.
std::string FormatTimestamp(double Timestamp) {
    int32_t DayNumber = 0;
    int32_t TimeMs = 0;
    DecodeTimestamp(Timestamp, DayNumber, TimeMs);
    return FormatDate(DayNumber) + " " + FormatTime(TimeMs);
}

// Checks a text by running the same parsers that PutValueText uses and dropping the result. An
// empty text passes for every type, even an unknown one, since that test comes first.
bool IsValidValueText(uint8_t DataType, uint8_t SubType, std::string_view Text, uint8_t Decimals) {
    if (Text.empty()) return true;
    int32_t DayNumber = 0;
    int32_t TimeMs = 0;
    double Real = 0;
    bool Flag = false;
    int64_t Integer = 0;
    switch (DataType) {
        case dtString:
        case dtBytes:
        case dtVarBytes:
            return true;
        case dtBlob:
            return false;
        case dtDate:
            // The CURRENT_ words pass here, but PutValueText parses literals only and returns
            // false for them. A caller has to replace such a word by its value before storing it.
            return IsKeyword(Text, "CURRENT_DATE") || ParseDateLiteral(Text, DayNumber);
        case dtTime:
            return IsKeyword(Text, "CURRENT_TIME") || ParseTimeLiteral(Text, TimeMs);
        case dtTimestamp:
            // A timestamp also accepts the date and the time word, just as ParseTimestampLiteral
            // accepts a date or a time alone.
            return IsKeyword(Text, "CURRENT_TIMESTAMP") || IsKeyword(Text, "CURRENT_DATE") ||
                   IsKeyword(Text, "CURRENT_TIME") || ParseTimestampLiteral(Text, Real);
        case dtBoolean:
            return ParseBooleanLiteral(Text, Flag);
        case dtSmallInt:
            return ParseIntegerLiteral(Text, INT16_MIN, INT16_MAX, Integer);
        case dtWord:
            return ParseIntegerLiteral(Text, 0, UINT16_MAX, Integer);
        case dtInteger:
            return ParseIntegerLiteral(Text, INT32_MIN, INT32_MAX, Integer);
        case dtLargeInt:
            return ParseIntegerLiteral(Text, INT64_MIN, INT64_MAX, Integer);
        case dtFloat:
            return ParseFloatLiteral(Text, Real);
        case dtBCD: {
            uint8_t BCD[OMBRIX_BCD_SIZE];
            return TextToBCD(Text, Decimals, BCD);
        }
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------------------
// BCD

bool TextToBCD(std::string_view Text, uint8_t Places, uint8_t* BCD) {
    if (Places > OMBRIX_BCD_MAX_PLACES) return false;
    Text = TrimBlanks(Text);
    TNumberParts Parts;
    if (!SplitNumber(Text, Parts)) return false;
    // Mantissa digits without leading zeros; the value is Digits * 10^Scale.
    std::string Digits;
    Digits.reserve(Parts.IntegerDigits.size() + Parts.FractionDigits.size());
    Digits.append(Parts.IntegerDigits);
    Digits.append(Parts.FractionDigits);
    size_t FirstNonZero = Digits.find_first_not_of('0');
    if (FirstNonZero == std::string::npos)
        Digits.clear();
    else
        Digits.erase(0, FirstNonZero);
    // Joining integer and fraction digits multiplied the value by 10 for each fraction digit; the
    // shift takes that back, applies the exponent and adds the wanted places.
    int64_t Shift = static_cast<int64_t>(Parts.Exponent) - static_cast<int64_t>(Parts.FractionDigits.size()) + Places;
    // Digits * 10^Shift is the value scaled by 10^Places.
    if (!Digits.empty()) {
        if (Shift >= 0) {
            // Checked before the zeros are appended, so a large exponent such as "1e100000" is
            // refused without building a huge string.
            if (static_cast<int64_t>(Digits.size()) + Shift > static_cast<int64_t>(OMBRIX_BCD_MAX_DIGITS)) return false;
            Digits.append(static_cast<size_t>(Shift), '0');
        } else {
            int64_t Drop = -Shift;
            // If more digits are dropped than exist, the value is below a tenth of the last place
            // and becomes zero. If just as many are dropped, the first digit still decides the
            // rounding: "0.5" with 0 places becomes 1.
            if (Drop > static_cast<int64_t>(Digits.size())) {
                Digits.clear();
            } else {
                // Only the first dropped digit is looked at: 5 or more raises the magnitude, so
                // halves round away from zero for both signs.
                bool RoundUp = Digits[Digits.size() - static_cast<size_t>(Drop)] >= '5';
                Digits.erase(Digits.size() - static_cast<size_t>(Drop));
                if (RoundUp) {
                    // Propagate the carry from the last kept digit.
                    size_t I = Digits.size();
                    while (I > 0 && Digits[I - 1] == '9') {
                        Digits[I - 1] = '0';
                        --I;
                    }
                    // All kept digits were nines, or none were kept. A new leading 1 is needed:
                    // "9.99" with 1 place goes from 99 to 00 and then to 100, which is 10.0.
                    if (I == 0)
                        Digits.insert(Digits.begin(), '1');
                    else
                        ++Digits[I - 1];
                }
                size_t NonZero = Digits.find_first_not_of('0');
                if (NonZero == std::string::npos)
                    Digits.clear();
                else
                    Digits.erase(0, NonZero);
            }
        }
    }
    // A value that is zero or was rounded to zero loses its minus, so zero has only one stored
    // form for a given number of places.
    bool Negative = Parts.Negative && !Digits.empty();
    // At least one integer digit before the places.
    if (Digits.size() < static_cast<size_t>(Places) + 1) Digits.insert(0, static_cast<size_t>(Places) + 1 - Digits.size(), '0');
    // Repeats the limit for the paths that skipped the earlier one: a long mantissa whose shift
    // was negative, and the padding with zeros.
    if (Digits.size() > OMBRIX_BCD_MAX_DIGITS) return false;
    std::memset(BCD, 0, OMBRIX_BCD_SIZE);
    BCD[0] = static_cast<uint8_t>(Digits.size());
    // The top bit is the sign and the low six bits are the number of places, which is why readers
    // mask this byte with 0x3F.
    BCD[1] = static_cast<uint8_t>((Negative ? 0x80 : 0) | Places);
    for (uint32_t I = 0; I < Digits.size(); ++I) SetBCDDigit(BCD, I, static_cast<uint8_t>(Digits[I] - '0'));
    return true;
}

// Must hold before the digits are used: the count limits the nibbles that are read, and Precision
// - Places would wrap if there were more places than digits. A buffer of zero bytes is valid and
// stands for 0.
bool IsValidBCD(const uint8_t* BCD) {
    uint8_t Precision = BCD[0];
    uint8_t Places = BCD[1] & 0x3F;
    if (Precision > OMBRIX_BCD_MAX_DIGITS || Places > Precision) return false;
    for (uint32_t I = 0; I < Precision; ++I)
        if (BCDDigit(BCD, I) > 9) return false;
    return true;
}

uint8_t BCDPlaces(const uint8_t* BCD) { return BCD[1] & 0x3F; }

std::string BCDToText(const uint8_t* BCD) {
    // An invalid value also reads as "0", so a caller that must tell the two apart checks
    // IsValidBCD itself, as BCDToDouble does.
    if (!IsValidBCD(BCD) || BCD[0] == 0) return "0";
    uint32_t Precision = BCD[0];
    uint32_t Places = BCD[1] & 0x3F;
    uint32_t IntegerDigits = Precision - Places;
    std::string Text;
    Text.reserve(Precision + 3);
    bool NonZero = false;
    // A set sign bit on a value with only zero digits is ignored, so "-0" is never printed.
    for (uint32_t I = 0; I < Precision; ++I) NonZero = NonZero || BCDDigit(BCD, I) != 0;
    if ((BCD[1] & 0x80) != 0 && NonZero) Text += '-';
    // Integer digits without leading zeros, but at least one.
    uint32_t I = 0;
    while (I + 1 < IntegerDigits && BCDDigit(BCD, I) == 0) ++I;
    // Needed when every digit is a decimal place, as with count 2 and places 2, so that the text
    // starts with "0." and not with the point.
    if (IntegerDigits == 0) Text += '0';
    for (; I < IntegerDigits; ++I) Text += static_cast<char>('0' + BCDDigit(BCD, I));
    if (Places > 0) {
        Text += '.';
        for (uint32_t J = IntegerDigits; J < Precision; ++J) Text += static_cast<char>('0' + BCDDigit(BCD, J));
    }
    return Text;
}

// Converts through the text form, so the result is the double nearest to the decimal value. Value
// is untouched on failure.
bool BCDToDouble(const uint8_t* BCD, double& Value) {
    if (!IsValidBCD(BCD)) return false;
    std::string Text = BCDToText(BCD);
    double Result = 0;
    auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Result);
    if (Error != std::errc() || End != Text.data() + Text.size()) return false;
    Value = Result;
    return true;
}

// Takes an integer with four implied decimal places: 12345 is 1.2345. With 2 places the divisor is
// 100 and the rest 45, giving 1.23; -12350 leaves a rest of 50 and gives -1.24. With 6 places two
// zeros are appended, giving 1.234500.
bool ScaledIntegerToBCD(int64_t TenThousandths, uint8_t Places, uint8_t* BCD) {
    if (Places > OMBRIX_BCD_MAX_PLACES) return false;
    const bool Negative = TenThousandths < 0;
    // The negation is done on the unsigned value because -INT64_MIN does not fit an int64_t; the
    // wrap gives the right magnitude of 2^63.
    uint64_t Magnitude = Negative ? 0 - static_cast<uint64_t>(TenThousandths) : static_cast<uint64_t>(TenThousandths);
    if (Places < 4) {
        // Drop the extra places, rounding half away from zero.
        uint64_t Divisor = 1;
        for (uint32_t I = Places; I < 4; ++I) Divisor *= 10;
        const uint64_t Rest = Magnitude % Divisor;
        Magnitude = Magnitude / Divisor + (Rest * 2 >= Divisor ? 1 : 0);
    }
    char Digits[OMBRIX_BCD_MAX_DIGITS + 1];
    uint32_t Count = 0;
    if (Magnitude != 0) {
        // Division yields the last digit first, so the digits are collected backwards and then
        // turned round. A 64-bit number has at most 20 digits.
        char Reversed[24];
        uint32_t ReversedCount = 0;
        while (Magnitude != 0) {
            Reversed[ReversedCount++] = static_cast<char>('0' + Magnitude % 10);
            Magnitude /= 10;
        }
        while (ReversedCount > 0) Digits[Count++] = Reversed[--ReversedCount];
        // Places beyond four are zeros.
        for (uint32_t I = 4; I < Places; ++I) {
            if (Count >= OMBRIX_BCD_MAX_DIGITS) return false;
            Digits[Count++] = '0';
        }
    }
    // Taken before the padding, which makes Count positive for zero as well. It keeps the sign off
    // a value that was rounded to zero, such as -1 with 2 places.
    const bool Zero = Count == 0;
    // At least one integer digit before the places.
    const uint32_t Needed = static_cast<uint32_t>(Places) + 1;
    if (Needed > OMBRIX_BCD_MAX_DIGITS) return false;
    if (Count < Needed) {
        const uint32_t Pad = Needed - Count;
        // The source and target ranges can overlap, so memmove is needed and not memcpy.
        std::memmove(Digits + Pad, Digits, Count);
        std::memset(Digits, '0', Pad);
        Count = Needed;
    }
    std::memset(BCD, 0, OMBRIX_BCD_SIZE);
    BCD[0] = static_cast<uint8_t>(Count);
    BCD[1] = static_cast<uint8_t>((Negative && !Zero ? 0x80 : 0) | Places);
    for (uint32_t I = 0; I < Count; ++I) SetBCDDigit(BCD, I, static_cast<uint8_t>(Digits[I] - '0'));
    return true;
}

// Rounds the exact binary value. 1.005 is held as slightly less than that, so with 2 places it
// becomes 1.00, while TextToBCD turns the text "1.005" into 1.01.
bool DoubleToBCD(double Value, uint8_t Places, uint8_t* BCD) {
    if (!std::isfinite(Value) || Places > OMBRIX_BCD_MAX_PLACES) return false;
    // A double has at most 309 integer digits in fixed form, which with sign and point leaves 89
    // characters for the places. If the text did not fit, to_chars would report an error and the
    // function returns false.
    char Buffer[400];
    auto [End, Error] = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value, std::chars_format::fixed, Places);
    if (Error != std::errc()) return false;
    // The text already has the wanted number of places, so TextToBCD rounds nothing further. It
    // still refuses values with too many digits and removes the sign of "-0.00".
    return TextToBCD(std::string_view(Buffer, static_cast<size_t>(End - Buffer)), Places, BCD);
}

// ---------------------------------------------------------------------------------------
// GUID text

std::string GUIDToText(const uint8_t* GUID) {
    // The format yields 38 characters: 32 hexadecimal digits, four dashes and two braces. The
    // first three groups are loaded as numbers, so the stored bytes 78 56 34 12 print as 12345678;
    // the last eight bytes print in stored order.
    char Buffer[40];
    std::snprintf(Buffer, sizeof(Buffer), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", LoadLE32(GUID),
                  LoadLE16(GUID + 4), LoadLE16(GUID + 6), GUID[8], GUID[9], GUID[10], GUID[11], GUID[12], GUID[13],
                  GUID[14], GUID[15]);
    return std::string(Buffer, OMBRIX_GUID_LENGTH);
}

// Inverse of GUIDToText; it takes digits in either case but needs the braces and the exact length,
// with no blanks around. The length check also keeps the digit and dash positions below within the
// text.
bool TextToGUID(std::string_view Text, uint8_t* GUID) {
    if (Text.size() != OMBRIX_GUID_LENGTH || Text.front() != '{' || Text.back() != '}') return false;
    // Positions of the hexadecimal digits between the dashes.
    uint8_t Bytes[16];
    size_t Pos = 1;
    auto HexValue = [](char C) -> int {
        if (C >= '0' && C <= '9') return C - '0';
        if (C >= 'A' && C <= 'F') return C - 'A' + 10;
        if (C >= 'a' && C <= 'f') return C - 'a' + 10;
        return -1;
    };
    static constexpr size_t kGroupBytes[5] = {4, 2, 2, 2, 6};
    size_t ByteIndex = 0;
    for (size_t Group = 0; Group < 5; ++Group) {
        if (Group > 0) {
            if (Text[Pos] != '-') return false;
            ++Pos;
        }
        for (size_t B = 0; B < kGroupBytes[Group]; ++B) {
            int High = HexValue(Text[Pos]);
            int Low = HexValue(Text[Pos + 1]);
            if (High < 0 || Low < 0) return false;
            Bytes[ByteIndex++] = static_cast<uint8_t>(High * 16 + Low);
            Pos += 2;
        }
    }
    // The first three groups are little-endian numbers in the record.
    std::memcpy(GUID, Bytes, 16);
    StoreLE32(GUID, static_cast<uint32_t>(Bytes[0]) << 24 | static_cast<uint32_t>(Bytes[1]) << 16 |
                        static_cast<uint32_t>(Bytes[2]) << 8 | Bytes[3]);
    StoreLE16(GUID + 4, static_cast<uint16_t>(Bytes[4] << 8 | Bytes[5]));
    StoreLE16(GUID + 6, static_cast<uint16_t>(Bytes[6] << 8 | Bytes[7]));
    return true;
}

std::string NewGUIDText() {
    uint8_t GUID[16];
    platform::PlatformNewGUID(GUID);
    return GUIDToText(GUID);
}

// ---------------------------------------------------------------------------------------
// Values in a record buffer

void PutFieldBlank(const TOMBRIXFieldDefinition& Definition, uint8_t* Record) {
    // A pseudo-field has no indicator byte; clearing the byte at its offset would damage the
    // record ID or hash.
    if (Definition.IsPseudoField()) return;
    uint8_t* Indicator = Record + Definition.Offset();
    // A BLOB field keeps its eight value bytes and loses only the indicator. For other types the
    // value is zeroed too, so blank fields have the same bytes and hash alike.
    if (!Definition.IsBlob()) std::memset(Indicator + 1, 0, Definition.DataSize());
    *Indicator = 0;
}

// Copies DataSize bytes unchanged, so Value must point to at least that many, already in stored
// form.
void PutRawValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, const void* Value) {
    std::memcpy(FieldValuePtr(Definition, Record), Value, Definition.DataSize());
    if (!Definition.IsPseudoField()) Record[Definition.Offset()] = 1;
}

void PutStringValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, std::string_view Value,
                    uint32_t LocaleID, bool SuppressTrimming) {
    uint8_t* Indicator = Record + Definition.Offset();
    uint8_t* Target = Indicator + 1;
    uint16_t Size = Definition.DataSize();
    // The whole value area is cleared first. The bytes behind a shorter text are then zero, which
    // ends the text and keeps remains of the old value out of the record and its hash.
    if (Size > 0) std::memset(Target, 0, Size);
    size_t Length = Size > 0 ? Value.size() : 0;
    // One byte stays free for the terminating zero; a longer value is cut without an error.
    if (Length > static_cast<size_t>(Size > 0 ? Size - 1 : 0)) Length = Size > 0 ? Size - 1u : 0u;
    // Two-byte text is stored as it is: it can contain zero bytes inside a character, so the
    // search for a zero, the trimming and the case change below do not apply to it.
    if (Definition.SubType() == stWideChar) {
        std::memcpy(Target, Value.data(), Length);
        *Indicator = Length > 0 ? 1 : 0;
        return;
    }
    // The stored text ends at its first zero character.
    size_t Zero = Value.substr(0, Length).find('\0');
    if (Zero != std::string_view::npos) Length = Zero;
    // Trimming follows the cut, so blanks that the cut exposes go as well: "abc  def" in a field
    // of 5 is cut to "abc  " and stored as "abc". A text of blanks alone becomes a blank field,
    // except for fixed-length fields or when trimming is suppressed.
    if (Definition.SubType() != stFixedChar && !SuppressTrimming)
        while (Length > 0 && Value[Length - 1] == ' ') --Length;
    if (Length > 0) std::memcpy(Target, Value.data(), Length);
    uint8_t CharCase = Definition.CharCase();
    if (Length > 0 && (CharCase == ccLowerCase || CharCase == ccUpperCase)) {
        std::string Text(reinterpret_cast<const char*>(Target), Length);
        if (CharCase == ccLowerCase)
            platform::PlatformLowerCase(LocaleID, Text);
        else
            platform::PlatformUpperCase(LocaleID, Text);
        std::memcpy(Target, Text.data(), Text.size() < Length ? Text.size() : Length);
    }
    *Indicator = Length > 0 ? 1 : 0;
}

// Ignores the indicator, as the other Get functions do; a field cleared by PutFieldBlank reads as
// an empty string.
std::string GetStringValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record) {
    const uint8_t* Source = FieldValuePtr(Definition, Record);
    size_t Size = Definition.DataSize() > 0 ? Definition.DataSize() - 1u : 0u;
    if (Definition.SubType() == stWideChar) {
        while (Size >= 2 && Source[Size - 1] == 0 && Source[Size - 2] == 0) Size -= 2;
        // Removes whole pairs of zero bytes from the end and does not stop at the first zero,
        // because a Latin letter has a zero as its second byte: "A" is 41 00 in hex and must keep
        // both.
        if (Size % 2 == 1 && Source[Size - 1] == 0) --Size;
        return std::string(reinterpret_cast<const char*>(Source), Size);
    }
    // The length is bounded by the field size, so a value without a terminating zero cannot lead
    // the read into the next field.
    size_t Length = 0;
    while (Length < Size && Source[Length] != 0) ++Length;
    return std::string(reinterpret_cast<const char*>(Source), Length);
}

void PutBooleanValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, int64_t Value) {
    // Any nonzero input is stored as 1, so that true has a single stored form and equal records
    // have equal bytes.
    StoreLE16(FieldValuePtr(Definition, Record), Value != 0 ? 1 : 0);
    Record[Definition.Offset()] = 1;
}

bool GetBooleanValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record) {
    return LoadLE16(FieldValuePtr(Definition, Record)) != 0;
}

// Sets the indicator without testing for a pseudo-field, as do the boolean, word, large integer
// and double writers: the two pseudo-fields are an integer and a byte value and go through
// PutInt32Value and PutBytesValue.
void PutSmallIntValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, int16_t Value) {
    StoreLEInt16(FieldValuePtr(Definition, Record), Value);
    Record[Definition.Offset()] = 1;
}

int16_t GetSmallIntValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record) {
    return LoadLEInt16(FieldValuePtr(Definition, Record));
}

void PutWordValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, uint16_t Value) {
    StoreLE16(FieldValuePtr(Definition, Record), Value);
    Record[Definition.Offset()] = 1;
}

uint16_t GetWordValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record) {
    return LoadLE16(FieldValuePtr(Definition, Record));
}

void PutInt32Value(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, int32_t Value) {
    StoreLEInt32(FieldValuePtr(Definition, Record), Value);
    // For the record ID, Record[Offset] is the first byte of the value just stored, so an
    // indicator written there would corrupt it.
    if (!Definition.IsPseudoField()) Record[Definition.Offset()] = 1;
}

int32_t GetInt32Value(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record) {
    return LoadLEInt32(FieldValuePtr(Definition, Record));
}

void PutLargeIntValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, int64_t Value) {
    StoreLEInt64(FieldValuePtr(Definition, Record), Value);
    Record[Definition.Offset()] = 1;
}

int64_t GetLargeIntValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record) {
    return LoadLEInt64(FieldValuePtr(Definition, Record));
}

void PutDoubleValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, double Value) {
    StoreLEDouble(FieldValuePtr(Definition, Record), Value);
    Record[Definition.Offset()] = 1;
}

double GetDoubleValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record) {
    return LoadLEDouble(FieldValuePtr(Definition, Record));
}

// Longer input is cut and shorter input is filled with zeros. The original size is not stored, so
// a reader cannot tell given zeros from filling.
void PutBytesValue(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, const void* Value, uint32_t Size) {
    uint8_t* Target = FieldValuePtr(Definition, Record);
    uint32_t DataSize = Definition.DataSize();
    uint32_t Count = Size < DataSize ? Size : DataSize;
    if (Count > 0) std::memcpy(Target, Value, Count);
    if (Count < DataSize) std::memset(Target + Count, 0, DataSize - Count);
    if (!Definition.IsPseudoField()) Record[Definition.Offset()] = 1;
}

// Each branch parses before it writes, so the record is unchanged when the result is false. An
// empty text makes a string field blank and a byte field a set value of zeros; the other types
// refuse it, although IsValidValueText accepts it.
bool PutValueText(const TOMBRIXFieldDefinition& Definition, uint8_t* Record, std::string_view Text,
                  uint32_t LocaleID) {
    int32_t Int32 = 0;
    int64_t Integer = 0;
    double Real = 0;
    bool Flag = false;
    switch (Definition.DataType()) {
        case dtString:
            PutStringValue(Definition, Record, Text, LocaleID);
            return true;
        case dtBytes:
        case dtVarBytes:
            PutBytesValue(Definition, Record, Text.data(), static_cast<uint32_t>(Text.size()));
            return true;
        case dtDate:
            if (!ParseDateLiteral(Text, Int32)) return false;
            PutInt32Value(Definition, Record, Int32);
            return true;
        case dtTime:
            if (!ParseTimeLiteral(Text, Int32)) return false;
            PutInt32Value(Definition, Record, Int32);
            return true;
        case dtTimestamp:
            if (!ParseTimestampLiteral(Text, Real)) return false;
            PutDoubleValue(Definition, Record, Real);
            return true;
        case dtBoolean:
            if (!ParseBooleanLiteral(Text, Flag)) return false;
            PutBooleanValue(Definition, Record, Flag ? 1 : 0);
            return true;
        case dtSmallInt:
            if (!ParseIntegerLiteral(Text, INT16_MIN, INT16_MAX, Integer)) return false;
            PutSmallIntValue(Definition, Record, static_cast<int16_t>(Integer));
            return true;
        case dtWord:
            if (!ParseIntegerLiteral(Text, 0, UINT16_MAX, Integer)) return false;
            PutWordValue(Definition, Record, static_cast<uint16_t>(Integer));
            return true;
        case dtInteger:
            if (!ParseIntegerLiteral(Text, INT32_MIN, INT32_MAX, Integer)) return false;
            PutInt32Value(Definition, Record, static_cast<int32_t>(Integer));
            return true;
        case dtLargeInt:
            if (!ParseIntegerLiteral(Text, INT64_MIN, INT64_MAX, Integer)) return false;
            PutLargeIntValue(Definition, Record, Integer);
            return true;
        case dtFloat:
            if (!ParseFloatLiteral(Text, Real)) return false;
            PutDoubleValue(Definition, Record, Real);
            return true;
        case dtBCD: {
            uint8_t BCD[OMBRIX_BCD_SIZE];
            // Uses the decimals of the definition, so the text is rounded to the places of the
            // field before it is stored.
            if (!TextToBCD(Text, Definition.Decimals(), BCD)) return false;
            PutRawValue(Definition, Record, BCD);
            return true;
        }
        // BLOB fields end up here with the unknown types: their contents cannot be set from a text
        // through this function.
        default:
            return false;
    }
}

}  // namespace ombrix
