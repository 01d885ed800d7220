// The built-in functions at evaluation time, by group: aggregates, strings, conversion,
// dates and times, conditionals, numbers, text search, and the functions that ask the
// layers above (auto-increment values, sub-selects, custom functions).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/expr/ombrix_expr_evaluator.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/platform/platform_locale.h"
#include "engine/storage/ombrix_index_keys.h"
#include "engine/support/ombrix_bytes.h"

namespace ombrix {

namespace {

// The longest text a function builds (a memo can grow without a declared size).
constexpr size_t kMaxBuiltText = 16u << 20;
// A year of exactly 365 days (365 * 86400000), with no leap days. As it is a whole number of days,
// the smaller parts that the MSECS functions take do not depend on where the years are cut.
constexpr int64_t kMsecsPerYear = 31536000000LL;

// A NULL value reads as an empty text, so a caller for which the two differ must test FIsNull
// itself. The view owns no characters: use it before the argument is evaluated again.
inline std::string_view TextOf(const TOMBRIXExprToken& Token) {
    if (Token.FIsNull) return {};
    return ExprTextValue(Token.FDataType, Token.FSubType, Token.Value(), Token.FDataSize);
}

// NULL counts as not true, so an IF with a NULL condition takes its third argument and a CASE
// moves on to its next option.
inline bool Truth(const TOMBRIXExprToken& Token) {
    return !Token.FIsNull && ExprValueIsTrue(Token.FDataType, Token.Value());
}

// An integer argument; false when it is NULL.
inline bool IntegerOf(const TOMBRIXExprToken& Token, int64_t& Value) {
    if (Token.FIsNull) return false;
    // Reals are cut toward zero: 2.9 gives 2 and -2.9 gives -2. The test is written as a negated
    // "inside the range" so that NaN, for which both comparisons are false, is refused as well;
    // casting such values to int64_t would be undefined.
    if (Token.FDataType == dtFloat || Token.FDataType == dtTimestamp) {
        const double Real = std::trunc(LoadLEDouble(Token.Value()));
        if (!(Real > -9.2233720368547758e18 && Real < 9.2233720368547758e18)) return false;
        Value = static_cast<int64_t>(Real);
        return true;
    }
    Value = LoadExprInteger(Token.FDataType, Token.Value());
    return true;
}

// For a value that exists but cannot be worked with or represented. A NULL operand goes through
// SetNull alone, so the mark is what tells the two kinds of NULL apart.
void SetInvalid(TOMBRIXExprToken& Token) {
    Token.SetNull();
    Token.FInvalidValue = true;
}

// The day of the week with Monday 1 .. Sunday 7 (0001-01-01, day 1, was a Monday).
inline int32_t IsoDayOfWeek(int32_t DayNumber) {
    // Widened to 64 bits first, because subtracting 1 from the smallest 32-bit day number would
    // overflow.
    int64_t Rest = (static_cast<int64_t>(DayNumber) - 1) % 7;
    // The remainder takes the sign of the dividend, so days before day 1 need lifting: day 0 gives
    // -1, then 6, and is reported as 7, a Sunday.
    if (Rest < 0) Rest += 7;
    return static_cast<int32_t>(Rest) + 1;
}

// The ISO 8601 week of the year: weeks start on Monday and week 1 holds the year's first
// Thursday.
int32_t IsoWeek(int32_t DayNumber) {
    // The Thursday of the same Monday-to-Sunday week decides which year the week belongs to.
    // Monday, day 1, gives 1 - 1 + 4 = 4.
    const int64_t Thursday = static_cast<int64_t>(DayNumber) - IsoDayOfWeek(DayNumber) + 4;
    // At the very ends of the 32-bit range the Thursday can fall outside it; week 0 is answered
    // instead of narrowing to a wrong day.
    if (Thursday < INT32_MIN || Thursday > INT32_MAX) return 0;
    int32_t Year = 0;
    uint32_t Month = 0;
    uint32_t Day = 0;
    DecodeDayNumber(static_cast<int32_t>(Thursday), Year, Month, Day);
    // Counts whole weeks from January 1 of the Thursday's year. For Friday 2021-01-01 the Thursday
    // is 2020-12-31, 365 days after 2020-01-01, and 365 / 7 + 1 gives week 53.
    return static_cast<int32_t>((Thursday - EncodeDayNumber(Year, 1, 1)) / 7 + 1);
}

// The first character of a text (its bytes).
inline std::string_view FirstChar(uint32_t LocaleID, std::string_view Text) {
    // Returned early so that an empty text never reaches the character measuring, which reads at
    // the start pointer.
    if (Text.empty()) return Text;
    return Text.substr(0, ExprCharSize(LocaleID, Text.data(), Text.data() + Text.size()));
}

// The search words of TEXTSEARCH and TEXTOCCURS, kept while the searched text is the same.
class TSearchWords : public TOMBRIXBaseObject {
public:
    // The search text the words were built from. Together with LocaleID it is the key of the
    // cache: a change in either makes the evaluator build a new word list.
    std::string Text;
    uint32_t LocaleID = 0;
    bool Built = false;
    TOMBRIXLocaleStringList Words;
};

}  // namespace

// Each case evaluates the arguments it needs, then leaves its result in Token through SetNull,
// SetInvalid, a SetExpr function or ConvertExprValue; the few cases that write the value bytes
// themselves must also clear FIsNull. FScratch is shared with nested function calls, so a case
// must evaluate all its arguments before it puts anything there.
void TOMBRIXExprEvaluator::EvaluateFunction(TOMBRIXExprToken& Token, const uint8_t* RecordData) {
    // Evaluates an argument at the moment it is asked for and answers nullptr when the node has
    // none at that index. The conditionals depend on this: an argument that is not asked for is
    // not computed. Asking twice evaluates twice.
    auto Arg = [&](uint32_t Index) -> TOMBRIXExprToken* {
        TOMBRIXExprToken* Argument = Token.GetArgumentExpToken(Index);
        if (Argument != nullptr) Evaluate(*Argument, RecordData);
        return Argument;
    };
    const uint32_t Locale = FLocaleID;
    switch (Token.FTokenOperator) {
        // --- Aggregates: the value of the argument (the SQL layer accumulates it) -----
        case eoSUM:
        case eoRUNSUM:
        case eoAVG:
        case eoSTDDEV:
        case eoMIN:
        case eoMAX:
        case eoLIST: {
            TOMBRIXExprToken* Value = Arg(0);
            // The second argument of LIST is evaluated so that its own node holds the value for
            // this record; it takes no part in the result here.
            if (Token.FTokenOperator == eoLIST) Arg(1);
            if (Value == nullptr) return Token.SetNull();
            return ConvertExprValue(*Value, Token, Locale);
        }
        case eoCOUNT: {
            // The count of one record: 1 when the argument (or the record, for "*") is there.
            TOMBRIXExprToken* Value = Arg(0);
            // One record gives 1 or NULL, never 0.
            if (Value == nullptr || Value->FIsNull) return Token.SetNull();
            return SetExprInteger(Token, 1);
        }

        // --- Strings -------------------------------------------------------------------
        case eoUPPER:
        case eoLOWER: {
            TOMBRIXExprToken* Value = Arg(0);
            if (Value == nullptr || Value->FIsNull) return Token.SetNull();
            // The casing functions work in place, so they get a copy and the argument node keeps
            // its value.
            FScratch.assign(TextOf(*Value));
            if (Token.FTokenOperator == eoUPPER) platform::PlatformUpperCase(Locale, FScratch);
            else platform::PlatformLowerCase(Locale, FScratch);
            return SetExprText(Token, FScratch, Locale);
        }
        case eoSUBSTRING: {
            TOMBRIXExprToken* Value = Arg(0);
            TOMBRIXExprToken* Start = Arg(1);
            TOMBRIXExprToken* Length = Arg(2);
            int64_t From = 0;
            int64_t Count = -1;
            // A NULL start gives NULL, as a NULL text does. Without a length argument the rest of
            // the text is taken, and the initial -1 in Count is not used.
            if (Value == nullptr || Value->FIsNull || Start == nullptr || !IntegerOf(*Start, From))
                return Token.SetNull();
            if (Length != nullptr && !IntegerOf(*Length, Count)) return Token.SetNull();
            // A negative length gives NULL. A length of 0 goes on and yields an empty text, which
            // SetExprText also turns into NULL.
            if (Length != nullptr && Count < 0) return Token.SetNull();
            const std::string_view Text = TextOf(*Value);
            // A start below 1 counts as 1.
            const size_t Skip = ExprCharOffset(Locale, Text, static_cast<size_t>(std::max<int64_t>(From, 1) - 1));
            // Skip and the cut below are byte offsets found by counting characters. For "abcdef"
            // with start 3 and length 2, Skip is 2, Rest becomes "cdef" and is cut to "cd".
            // Raising a low start to 1 does not shorten the length: start -1 with length 2 still
            // gives "ab".
            std::string_view Rest = Text.substr(Skip);
            if (Length != nullptr) Rest = Rest.substr(0, ExprCharOffset(Locale, Rest, static_cast<size_t>(Count)));
            return SetExprText(Token, Rest, Locale);
        }
        case eoREPLACE: {
            TOMBRIXExprToken* Search = Arg(0);
            TOMBRIXExprToken* With = Arg(1);
            TOMBRIXExprToken* Value = Arg(2);
            // Only a NULL text gives NULL. A NULL search text counts as empty and changes nothing,
            // and a NULL replacement deletes the matches.
            if (Value == nullptr || Value->FIsNull) return Token.SetNull();
            const std::string_view Text = TextOf(*Value);
            const std::string_view Old = Search != nullptr ? TextOf(*Search) : std::string_view();
            const std::string_view New = With != nullptr ? TextOf(*With) : std::string_view();
            // Needed for the loop below: an empty search text is found at every position and Pos
            // would never advance.
            if (Old.empty()) return SetExprText(Token, Text, Locale);
            FScratch.clear();
            size_t Pos = 0;
            for (;;) {
                // Matches are taken byte for byte from left to right and the inserted text is not
                // searched again: replacing "aa" by "b" in "aaa" gives "ba".
                const size_t Found = Text.find(Old, Pos);
                if (Found == std::string_view::npos) break;
                FScratch.append(Text.substr(Pos, Found - Pos));
                FScratch.append(New);
                Pos = Found + Old.size();
                // Tested after every replacement, so a long replacement with many matches stops
                // growing here and the result is NULL with the invalid mark.
                if (FScratch.size() > kMaxBuiltText) return SetInvalid(Token);
            }
            FScratch.append(Text.substr(Pos));
            return SetExprText(Token, FScratch, Locale);
        }
        case eoPOS:
        case eoOCCURS: {
            TOMBRIXExprToken* Search = Arg(0);
            TOMBRIXExprToken* Value = Arg(1);
            const std::string_view Needle = Search != nullptr ? TextOf(*Search) : std::string_view();
            const std::string_view Text = Value != nullptr ? TextOf(*Value) : std::string_view();
            // These two answer 0 rather than NULL for missing, NULL or empty operands. The test
            // also protects the counting loop, which could not advance with an empty needle.
            if (Needle.empty() || Text.empty()) return SetExprInteger(Token, 0);
            if (Token.FTokenOperator == eoPOS) {
                const size_t Found = Text.find(Needle);
                if (Found == std::string_view::npos) return SetExprInteger(Token, 0);
                // The byte offset is turned into a character position counted from 1. In locale 0,
                // "a" in a text made of one two-byte character and "a" is found at byte 2, has one
                // character before it, and gives 2.
                return SetExprInteger(Token, static_cast<int64_t>(ExprCharCount(Locale, Text.substr(0, Found))) + 1);
            }
            int64_t Count = 0;
            // The search resumes behind each match, so overlapping ones are not counted: "aa"
            // occurs twice in "aaaa", at 0 and 2.
            for (size_t Pos = Text.find(Needle); Pos != std::string_view::npos; Pos = Text.find(Needle, Pos + Needle.size()))
                ++Count;
            return SetExprInteger(Token, Count);
        }
        case eoTRIMLEADING:
        case eoTRIMTRAILING:
        case eoTRIMBOTH: {
            TOMBRIXExprToken* Trimmed = Arg(0);
            TOMBRIXExprToken* Value = Arg(1);
            if (Value == nullptr || Value->FIsNull) return Token.SetNull();
            std::string_view Text = TextOf(*Value);
            const std::string_view Char = FirstChar(Locale, Trimmed != nullptr ? TextOf(*Trimmed) : std::string_view());
            // Only the first character of the trim argument is used, so trimming with "xy" strips
            // "x" alone. With a NULL or empty argument the text stays as it is; without this test
            // the loops would match an empty piece forever.
            if (!Char.empty()) {
                if (Token.FTokenOperator != eoTRIMTRAILING)
                    while (Text.substr(0, Char.size()) == Char) Text.remove_prefix(Char.size());
                // The size test in this loop must come first, since the unsigned subtraction would
                // wrap once the text is shorter than the character. A text made of nothing but the
                // trimmed character ends up empty and so becomes NULL.
                if (Token.FTokenOperator != eoTRIMLEADING)
                    while (Text.size() >= Char.size() && Text.substr(Text.size() - Char.size()) == Char)
                        Text.remove_suffix(Char.size());
            }
            return SetExprText(Token, Text, Locale);
        }
        case eoLENGTH: {
            TOMBRIXExprToken* Value = Arg(0);
            // The length of NULL is 0, in keeping with empty results being stored as NULL.
            if (Value == nullptr || Value->FIsNull) return SetExprInteger(Token, 0);
            return SetExprInteger(Token, static_cast<int64_t>(ExprCharCount(Locale, TextOf(*Value))));
        }
        case eoLEFT:
        case eoRIGHT: {
            TOMBRIXExprToken* Value = Arg(0);
            TOMBRIXExprToken* Count = Arg(1);
            int64_t N = 0;
            if (Value == nullptr || Value->FIsNull || Count == nullptr || !IntegerOf(*Count, N)) return Token.SetNull();
            const std::string_view Text = TextOf(*Value);
            // A negative count is treated as 0, which leaves an empty text and thus NULL.
            const size_t Chars = static_cast<size_t>(std::max<int64_t>(N, 0));
            if (Token.FTokenOperator == eoLEFT) return SetExprText(Token, Text.substr(0, ExprCharOffset(Locale, Text, Chars)), Locale);
            const size_t Total = ExprCharCount(Locale, Text);
            // RIGHT skips the characters in front of the wanted ones: "abcdef" with 2 has 6
            // characters, skips 4 and gives "ef". A count of at least the whole length skips
            // nothing, which also keeps Total - Chars from wrapping.
            const size_t Skip = Chars >= Total ? 0 : ExprCharOffset(Locale, Text, Total - Chars);
            return SetExprText(Token, Text.substr(Skip), Locale);
        }
        case eoREPEAT: {
            TOMBRIXExprToken* Value = Arg(0);
            TOMBRIXExprToken* Count = Arg(1);
            int64_t N = 0;
            if (Value == nullptr || Value->FIsNull || Count == nullptr || !IntegerOf(*Count, N) || N <= 0)
                return Token.SetNull();
            const std::string_view Text = TextOf(*Value);
            // A string result never grows past its size; a memo stops at the limit.
            const size_t Room = Token.FDataType == dtBlob ? kMaxBuiltText : std::max<uint32_t>(Token.FDataSize, 1) - 1;
            // Memos and other BLOBs that would pass the limit become invalid as a whole, before
            // anything is built, while a string result is cut to what its node can hold.
            if (Token.FDataType == dtBlob && Text.size() * static_cast<uint64_t>(N) > kMaxBuiltText)
                return SetInvalid(Token);
            FScratch.clear();
            // Stops as soon as the room is filled, so a huge count costs no more than the result
            // can hold. The last copy may overshoot: with a node size of 11 the room is 10, "abc"
            // grows to 12 bytes, and SetExprText cuts it.
            for (int64_t I = 0; I < N && FScratch.size() < Room; ++I) FScratch.append(Text);
            return SetExprText(Token, FScratch, Locale);
        }
        case eoCONCAT: {
            TOMBRIXExprToken* A = Arg(0);
            TOMBRIXExprToken* B = Arg(1);
            if (A == nullptr || B == nullptr) return Token.SetNull();
            // A NULL operand joins as an empty text, so "abc" with NULL gives "abc". The result is
            // NULL when both sides are empty or NULL.
            FScratch.assign(TextOf(*A));
            FScratch.append(TextOf(*B));
            return SetExprText(Token, FScratch, Locale);
        }

        // --- Conversion ----------------------------------------------------------------
        case eoCAST: {
            TOMBRIXExprToken* Value = Arg(0);
            if (Value == nullptr) return Token.SetNull();
            return ConvertExprValue(*Value, Token, Locale);
        }

        // --- Dates and times -----------------------------------------------------------
        case eoEXTRACTYEAR:
        case eoEXTRACTMONTH:
        case eoEXTRACTWEEK:
        case eoEXTRACTDAY:
        case eoEXTRACTDAYOFWEEK:
        case eoEXTRACTDAYOFYEAR:
        case eoEXTRACTHOUR:
        case eoEXTRACTMINUTE:
        case eoEXTRACTSECOND:
        case eoEXTRACTMSECOND: {
            TOMBRIXExprToken* Value = Arg(0);
            if (Value == nullptr || Value->FIsNull) return Token.SetNull();
            // Both parts start at 0 and each type fills what it has, so the code below can decode
            // one pair whatever the argument's type is.
            int32_t DayNumber = 0;
            int32_t TimeMs = 0;
            bool HasDate = true;
            switch (Value->FDataType) {
                case dtDate:
                    DayNumber = LoadLEInt32(Value->Value());
                    break;
                case dtTime:
                    TimeMs = LoadLEInt32(Value->Value());
                    // Keeps day number 0 from being decoded as a real date; the date parts then
                    // stay 0.
                    HasDate = false;
                    break;
                case dtTimestamp:
                    DecodeTimestamp(LoadLEDouble(Value->Value()), DayNumber, TimeMs);
                    break;
                default:
                    return SetInvalid(Token);
            }
            // A date has no time part and a time no date part: those parts are 0.
            int32_t Year = 0;
            uint32_t Month = 0;
            uint32_t Day = 0;
            if (HasDate) DecodeDayNumber(DayNumber, Year, Month, Day);
            uint32_t Hour = 0;
            uint32_t Minute = 0;
            uint32_t Second = 0;
            uint32_t MSec = 0;
            DecodeTimeMs(TimeMs, Hour, Minute, Second, MSec);
            int64_t Part = 0;
            switch (Token.FTokenOperator) {
                case eoEXTRACTYEAR: Part = Year; break;
                case eoEXTRACTMONTH: Part = Month; break;
                case eoEXTRACTDAY: Part = Day; break;
                // Sunday 1 .. Saturday 7, as ODBC's DAYOFWEEK counts.
                case eoEXTRACTDAYOFWEEK: Part = HasDate ? IsoDayOfWeek(DayNumber) % 7 + 1 : 0; break;
                // The distance from January 1 of the same year, counted from 1: February 1 is 31
                // days after it and gives 32.
                case eoEXTRACTDAYOFYEAR:
                    Part = HasDate ? static_cast<int64_t>(DayNumber) - EncodeDayNumber(Year, 1, 1) + 1 : 0;
                    break;
                // The week may belong to the neighbouring year, so it does not always pair with
                // the YEAR part: 2021-01-01 gives year 2021 and week 53.
                case eoEXTRACTWEEK: Part = HasDate ? IsoWeek(DayNumber) : 0; break;
                case eoEXTRACTHOUR: Part = Hour; break;
                case eoEXTRACTMINUTE: Part = Minute; break;
                case eoEXTRACTSECOND: Part = Second; break;
                default: Part = MSec; break;
            }
            return SetExprInteger(Token, Part);
        }
        case eoMSECSYEARS:
        case eoMSECSDAYS:
        case eoMSECSHOURS:
        case eoMSECSMINS:
        case eoMSECSSECS:
        case eoMSECSMSECS: {
            TOMBRIXExprToken* Value = Arg(0);
            int64_t M = 0;
            if (Value == nullptr || !IntegerOf(*Value, M)) return Token.SetNull();
            int64_t Part = 0;
            // Each operator gives one part of a duration, taken from what is left over by the next
            // larger unit. 90061001 ms has 0 years, 1 day, 1 hour, 1 minute, 1 second and 1 ms.
            // Division cuts toward zero, so the parts of a negative duration are negative or 0.
            switch (Token.FTokenOperator) {
                case eoMSECSYEARS: Part = M / kMsecsPerYear; break;
                case eoMSECSDAYS: Part = (M % kMsecsPerYear) / OMBRIX_MSECS_PER_DAY; break;
                case eoMSECSHOURS: Part = (M % OMBRIX_MSECS_PER_DAY) / 3600000; break;
                case eoMSECSMINS: Part = (M % 3600000) / 60000; break;
                case eoMSECSSECS: Part = (M % 60000) / 1000; break;
                default: Part = M % 1000; break;
            }
            return SetExprInteger(Token, Part);
        }
        // The clock is read whenever one of these cases runs, and none of them keeps the value for
        // the next record.
        case eoCURDATE:
            return SetExprInteger(Token, LocalTodayDayNumber());
        case eoCURTIME:
            return SetExprInteger(Token, LocalTimeOfDayMs());
        case eoCURTIMESTAMP:
            return SetExprFloat(Token, LocalNowTimestamp());
        case eoCURGUID:
            return SetExprText(Token, NewGUIDText(), Locale);

        // --- Conditionals: the chosen value, converted to the node's type ---------------
        case eoIF: {
            TOMBRIXExprToken* Condition = Arg(0);
            // Just the chosen branch is evaluated. A missing condition takes the third argument,
            // as a false or NULL one does.
            TOMBRIXExprToken* Chosen = Arg(Condition != nullptr && Truth(*Condition) ? 1 : 2);
            if (Chosen == nullptr) return Token.SetNull();
            return ConvertExprValue(*Chosen, Token, Locale);
        }
        case eoIFNULL: {
            TOMBRIXExprToken* Tested = Arg(0);
            // This function has three arguments: the second is the result when the first is NULL,
            // the third when it is not. The tested value itself is not returned.
            TOMBRIXExprToken* Chosen = Arg(Tested == nullptr || Tested->FIsNull ? 1 : 2);
            if (Chosen == nullptr) return Token.SetNull();
            return ConvertExprValue(*Chosen, Token, Locale);
        }
        case eoCOALESCE: {
            // Stops at the first value that is not NULL, so the arguments after it are not
            // evaluated for this record.
            for (uint32_t I = 0; I < Token.ArgumentCount(); ++I) {
                TOMBRIXExprToken* Value = Arg(I);
                if (Value != nullptr && !Value->FIsNull) return ConvertExprValue(*Value, Token, Locale);
            }
            return Token.SetNull();
        }
        case eoNULLIF: {
            TOMBRIXExprToken* A = Arg(0);
            TOMBRIXExprToken* B = Arg(1);
            if (A == nullptr || B == nullptr) return Token.SetNull();
            // The third argument is a work node that carries the way to compare the first two. It
            // is fetched without Arg because it is not to be evaluated; its value is set below.
            TOMBRIXExprToken* Work = Token.GetArgumentExpToken(2);
            // CompareValues orders non-NULL values only, so NULLs are settled first: two NULLs are
            // equal, and one NULL is unequal to a value. A NULL first argument gives NULL either
            // way.
            const bool Equal = (A->FIsNull || B->FIsNull) ? (A->FIsNull && B->FIsNull)
                                                          : CompareValues(*A, *B, Work != nullptr ? Work->FEvalKind : 0,
                                                                          Work) == 0;
            if (Work != nullptr) SetExprBoolean(*Work, Equal);
            if (Equal) return Token.SetNull();
            return ConvertExprValue(*A, Token, Locale);
        }
        case eoCASE: {
            // The two arguments are containers, one with the conditions and one with the results
            // at the same indexes. They are fetched without Arg, and their children are evaluated
            // one by one as needed.
            TOMBRIXExprToken* Options = Token.GetArgumentExpToken(0);
            TOMBRIXExprToken* Results = Token.GetArgumentExpToken(1);
            if (Options == nullptr || Results == nullptr) return Token.SetNull();
            // With two conditions the results at 0 and 1 belong to them and the one at 2 is the
            // ELSE. When there is no node at that index, the CASE is NULL.
            uint32_t Chosen = Options->ArgumentCount();  // the ELSE result
            for (uint32_t I = 0; I < Options->ArgumentCount(); ++I) {
                TOMBRIXExprToken* Option = Options->GetArgumentExpToken(I);
                if (Option == nullptr) continue;
                Evaluate(*Option, RecordData);
                // The first true condition wins; those after it are not evaluated.
                if (Truth(*Option)) {
                    Chosen = I;
                    break;
                }
            }
            TOMBRIXExprToken* Result = Results->GetArgumentExpToken(Chosen);
            if (Result == nullptr) return Token.SetNull();
            Evaluate(*Result, RecordData);
            return ConvertExprValue(*Result, Token, Locale);
        }
        // The containers of a CASE have no value of their own; eoCASE reads their children
        // directly.
        case eoCASEOPTION:
        case eoCASERESULT:
            return Token.SetNull();

        // --- Numbers -------------------------------------------------------------------
        case eoABS: {
            TOMBRIXExprToken* Value = Arg(0);
            if (Value == nullptr || Value->FIsNull) return Token.SetNull();
            // The argument's type picks the method, not the node's, so that a BCD is not passed
            // through a double and an integer keeps all its digits.
            switch (Value->FDataType) {
                case dtFloat:
                    return SetExprFloat(Token, std::fabs(LoadLEDouble(Value->Value())));
                case dtBCD:
                    // The size is set before the copy so that the node's buffer can take a whole
                    // BCD. Clearing the top bit of byte 1 drops the sign and leaves the other
                    // seven bits of that byte alone.
                    Token.SetDataSize(OMBRIX_BCD_SIZE);
                    std::memcpy(Token.Value(), Value->Value(), OMBRIX_BCD_SIZE);
                    Token.Value()[1] = static_cast<uint8_t>(Token.Value()[1] & 0x7F);
                    Token.FIsNull = false;
                    return;
                default: {
                    const int64_t N = LoadExprInteger(Value->FDataType, Value->Value());
                    // The smallest 64-bit integer has no positive counterpart, and negating it
                    // would overflow.
                    if (N == INT64_MIN) return SetInvalid(Token);
                    return SetExprInteger(Token, N < 0 ? -N : N);
                }
            }
        }
        case eoROUND:
        case eoTRUNCATE: {
            TOMBRIXExprToken* Value = Arg(0);
            TOMBRIXExprToken* Places = Arg(1);
            int64_t D = 0;
            if (Value == nullptr || Value->FIsNull) return Token.SetNull();
            // Without a second argument D stays 0 and the result is a whole number; a second
            // argument that is NULL makes the result NULL.
            if (Places != nullptr && !IntegerOf(*Places, D)) return Token.SetNull();
            const bool Round = Token.FTokenOperator == eoROUND;
            if (Value->FDataType == dtFloat) {
                const double X = LoadLEDouble(Value->Value());
                // A double carries about 15 to 17 significant digits, so more than 15 places would
                // bring nothing but rounding noise.
                if (D > 15) return SetExprFloat(Token, X);
                // Negative places round to tens, hundreds, ...: divide by the power of ten
                // and multiply back, which keeps whole results exact.
                const double Factor = std::pow(10.0, static_cast<double>(std::min<int64_t>(std::abs(D), 308)));
                // The wanted digits are moved in front of the point. 1234.5 with -2 places becomes
                // 12.345, then 12, and is multiplied back to 1200.
                const double Scaled = D >= 0 ? X * Factor : X / Factor;
                // When the scaling overflows, the number is too large to have digits at those
                // places, and it is returned unchanged.
                if (!std::isfinite(Scaled)) return SetExprFloat(Token, X);
                // Halves round away from zero, 2.5 to 3 and -2.5 to -3, which is also what the BCD
                // branch does.
                const double Whole = Round ? std::round(Scaled) : std::trunc(Scaled);
                return SetExprFloat(Token, D >= 0 ? Whole / Factor : Whole * Factor);
            }
            if (Value->FDataType == dtBCD) {
                // S counts ten-thousandths, so the work is done in exact integers. With four or
                // more places nothing is dropped and the value passes unchanged.
                int64_t S = 0;
                if (!LoadExprScaled(dtBCD, Value->Value(), S)) return SetInvalid(Token);
                if (D < 4) {
                    // The number of trailing digits of S to clear, between 1 and 18, so Unit is at
                    // most 10^18. For 12.3456 with 2 places, S is 123456, Unit 100, Whole 1234 and
                    // Rest 56; rounding makes Whole 1235 and S 123500, which is 12.35.
                    const int64_t Drop = 4 - std::max<int64_t>(D, -14);
                    __int128 Unit = 1;
                    for (int64_t I = 0; I < Drop; ++I) Unit *= 10;
                    __int128 Whole = static_cast<__int128>(S) / Unit;
                    const __int128 Rest = static_cast<__int128>(S) % Unit;
                    // Rest has the sign of S, hence one test for each direction. For -12.5 with 0
                    // places, Whole is -12 and Rest -5000; doubled it reaches -10000, so Whole
                    // becomes -13.
                    if (Round && Rest * 2 >= Unit) ++Whole;
                    if (Round && Rest * 2 <= -Unit) --Whole;
                    const __int128 Result = Whole * Unit;
                    // Rounding up can carry a value near the limit out of 64 bits. The 128-bit
                    // type holds it long enough to be refused here.
                    if (Result > INT64_MAX || Result < INT64_MIN) return SetInvalid(Token);
                    S = static_cast<int64_t>(Result);
                }
                return SetExprScaled(Token, S);
            }
            // Integer types are unchanged.
            return ConvertExprValue(*Value, Token, Locale);
        }
        case eoMOD: {
            TOMBRIXExprToken* A = Arg(0);
            TOMBRIXExprToken* B = Arg(1);
            int64_t X = 0;
            int64_t Y = 0;
            // A zero divisor gives NULL without the invalid mark. Float operands are cut to
            // integers first, so 7.9 modulo 3 is 7 modulo 3, which is 1.
            if (A == nullptr || B == nullptr || !IntegerOf(*A, X) || !IntegerOf(*B, Y) || Y == 0) return Token.SetNull();
            // Every integer is divisible by -1, and answering 0 directly avoids the overflow of
            // INT64_MIN % -1. Otherwise the result has the sign of the first operand: -7 modulo 3
            // is -1.
            return SetExprInteger(Token, Y == -1 ? 0 : X % Y);
        }
        case eoACOS:
        case eoASIN:
        case eoATAN:
        case eoCOS:
        case eoCOT:
        case eoDEGREES:
        case eoEXP:
        case eoLOG:
        case eoLOG10:
        case eoRADIANS:
        case eoSIN:
        case eoSQRT:
        case eoTAN:
        case eoCEILING:
        case eoFLOOR:
        case eoSIGN: {
            TOMBRIXExprToken* Value = Arg(0);
            if (Value == nullptr || Value->FIsNull) return Token.SetNull();
            // All these functions work on a double, whatever numeric type the argument has, and
            // the result is then stored in the node's type.
            const double X = LoadExprFloat(Value->FDataType, Value->Value());
            double Result = 0;
            switch (Token.FTokenOperator) {
                case eoACOS: Result = std::acos(X); break;
                case eoASIN: Result = std::asin(X); break;
                case eoATAN: Result = std::atan(X); break;
                case eoCOS: Result = std::cos(X); break;
                // The cotangent of 0 divides by zero, gives infinity and so ends as NULL.
                case eoCOT: Result = 1.0 / std::tan(X); break;
                case eoDEGREES: Result = X * 57.29577951308232; break;
                case eoEXP: Result = std::exp(X); break;
                // Arguments outside the domain are turned into NaN here, so that SetExprFloat is
                // the single place that makes them NULL.
                case eoLOG: Result = X > 0 ? std::log(X) : NAN; break;
                case eoLOG10: Result = X > 0 ? std::log10(X) : NAN; break;
                case eoRADIANS: Result = X * 0.017453292519943295; break;
                case eoSIN: Result = std::sin(X); break;
                case eoSQRT: Result = X >= 0 ? std::sqrt(X) : NAN; break;
                case eoTAN: Result = std::tan(X); break;
                case eoCEILING: Result = std::ceil(X); break;
                case eoFLOOR: Result = std::floor(X); break;
                default: Result = X > 0 ? 1 : (X < 0 ? -1 : 0); break;
            }
            // Domain and range errors (and any value that is not finite) give NULL.
            return SetExprFloat(Token, Result);
        }
        case eoATAN2:
        case eoPOWER: {
            TOMBRIXExprToken* A = Arg(0);
            TOMBRIXExprToken* B = Arg(1);
            if (A == nullptr || B == nullptr || A->FIsNull || B->FIsNull) return Token.SetNull();
            const double X = LoadExprFloat(A->FDataType, A->Value());
            const double Y = LoadExprFloat(B->FDataType, B->Value());
            // The first argument is the ordinate for ATAN2, so 1 and 0 give half of pi, and the
            // base for POWER. A negative base with a fractional exponent gives NaN and therefore
            // NULL.
            return SetExprFloat(Token, Token.FTokenOperator == eoATAN2 ? std::atan2(X, Y) : std::pow(X, Y));
        }
        case eoPI:
            return SetExprFloat(Token, 3.141592653589793);
        case eoRAND: {
            TOMBRIXExprToken* Range = Arg(0);
            int64_t N = 0;
            // A missing or NULL range, or a float that does not fit an integer, falls back to the
            // random float.
            if (Range == nullptr || !IntegerOf(*Range, N)) return SetExprFloat(Token, Engine().RandomFloat());
            // Clamped before the narrowing, so a negative range becomes 0 and an oversized one the
            // largest 32-bit value instead of wrapping.
            const uint32_t Limit = static_cast<uint32_t>(std::clamp<int64_t>(N, 0, UINT32_MAX));
            return SetExprFloat(Token, static_cast<double>(Engine().Random(Limit)));
        }

        // --- Text search ---------------------------------------------------------------
        case eoTEXTSEARCH:
        case eoTEXTOCCURS: {
            const bool Search = Token.FTokenOperator == eoTEXTSEARCH;
            TOMBRIXExprToken* Words = Arg(0);
            TOMBRIXExprToken* Column = Arg(1);
            // Both operators do the same search and differ only in what they report: TEXTSEARCH
            // whether all the words were found, TEXTOCCURS how often.
            auto Answer = [&](bool Found, int64_t Count) {
                return Search ? SetExprBoolean(Token, Found) : SetExprInteger(Token, Count);
            };
            TOMBRIXTextSearchParams Params;
            // Without words, a column value or search parameters the answer is false or 0, not
            // NULL. The handler is tested before it is called, and it fills Params for all that
            // follows.
            if (Words == nullptr || Column == nullptr || Words->FIsNull || Column->FIsNull || !OnTextSearchParams ||
                !OnTextSearchParams(*Column, Params))
                return Answer(false, 0);
            // The column's text passes through the engine's text filter first.
            std::string_view Text = TextOf(*Column);
            // Declared outside the condition because Text may view it until the word list is
            // built.
            std::string Filtered;
            if (Engine().TextIndexFilter(Params.TableName, Params.FieldName, Text, Filtered)) Text = Filtered;
            // The words are sorted and compared under the locale of the searched column, which may
            // differ from the evaluator's. This list is built for every record, unlike the search
            // words.
            TOMBRIXLocaleStringList ValueWords(Params.LocaleID);
            BuildWordList(Params.TableName, Params.FieldName, Text.data(), static_cast<uint32_t>(Text.size()),
                          ValueWords, Params.SpaceChars, Params.IncludeChars, true, false);
            // The cast gives nullptr both when the node has no cache yet and when it holds an
            // object of another kind; either way a new list is built.
            auto* Cache = dynamic_cast<TSearchWords*>(Token.FEvalCache.get());
            const std::string_view SearchText = TextOf(*Words);
            if (Cache == nullptr || Cache->Text != SearchText || Cache->LocaleID != Params.LocaleID) {
                auto Fresh = std::make_unique<TSearchWords>();
                Fresh->Text.assign(SearchText);
                Fresh->LocaleID = Params.LocaleID;
                Fresh->Words.SetLocaleID(Params.LocaleID);
                BuildWordList(Params.TableName, Params.FieldName, SearchText.data(),
                              static_cast<uint32_t>(SearchText.size()), Fresh->Words, Params.SpaceChars,
                              Params.IncludeChars, false, true);
                // The pointer is taken before ownership passes to the node. The move hands over
                // the object without relocating it, so Cache stays valid.
                Cache = Fresh.get();
                Token.FEvalCache = std::move(Fresh);
            }
            // Starts as true and falls at the first word not found, so all words are required. A
            // search text with no words, or with stop words alone, gives true with 0 occurrences.
            bool All = true;
            int64_t Occurrences = 0;
            for (int32_t I = 0; I < Cache->Words.Count(); ++I) {
                const std::string& Word = Cache->Words.Strings(I);
                if (Params.StopWords.IndexOf(Word) >= 0) continue;  // stop words are ignored
                bool Found = false;
                if (!Word.empty() && Word.back() == '*') {
                    // Any value word that begins with the part before the "*".
                    const std::string_view Prefix(Word.data(), Word.size() - 1);
                    const int32_t Chars = static_cast<int32_t>(Prefix.size());
                    int32_t Index = 0;
                    // FindPartial sets Index to where the scan starts, and matching words stand
                    // next to each other in the list. For "car*" over cab, car, card, cat the scan
                    // takes car and card and stops at cat. A lone "*" has an empty prefix and
                    // takes every word from index 0.
                    if (Prefix.empty() || ValueWords.FindPartial(Prefix, Index, Chars)) {
                        for (; Index < ValueWords.Count(); ++Index) {
                            const std::string_view Candidate = ValueWords.Strings(Index);
                            if (!Prefix.empty() &&
                                ValueWords.CompareStrings(Candidate.substr(0, Prefix.size()), Prefix) != 0)
                                break;
                            Found = true;
                            Occurrences += ValueWords.Numbers(Index);
                        }
                    }
                } else {
                    int32_t Index = 0;
                    if (ValueWords.Find(Word, Index)) {
                        Found = true;
                        Occurrences += ValueWords.Numbers(Index);
                    }
                }
                // The loop goes on after a miss, so TEXTOCCURS still adds up the other words even
                // when one is absent.
                All = All && Found;
            }
            return Answer(All, Occurrences);
        }

        // --- What the layers above answer -------------------------------------------------
        case eoLASTAUTOINC:
        case eoIDENTCURRENT: {
            TOMBRIXExprToken* Table = Arg(0);
            int32_t Value = 0;
            if (Table != nullptr && !Table->FIsNull && OnLastAutoInc &&
                OnLastAutoInc(std::string(TextOf(*Table)), Value))
                return SetExprInteger(Token, Value);
            // An unknown table, a NULL name or an unset handler gives 0 rather than NULL.
            return SetExprInteger(Token, 0);
        }
        case eoSUBEXISTS:
        case eoNOTSUBEXISTS: {
            // Without a handler no record counts as found, so EXISTS is false and NOT EXISTS is
            // true.
            const bool Found = OnSubSelect ? OnSubSelect(Token, RecordData) : false;
            return SetExprBoolean(Token, Token.FTokenOperator == eoSUBEXISTS ? Found : !Found);
        }
        case eoCUSTOMFUNC: {
            const TOMBRIXFunctionDefinition* Definition = Token.FFunctionDefinition;
            if (Definition == nullptr) return Token.SetNull();
            // A parameter record: one field per argument, laid out as a table record is.
            std::vector<TOMBRIXFieldDefinition> Fields;
            Fields.reserve(Token.ArgumentCount());
            // The first pass evaluates the arguments and lays out the fields, as the record's
            // length is known only when all of them have been seen. The second pass fills the
            // record.
            uint32_t Offset = OMBRIX_RECORD_HEADER_SIZE;
            for (uint32_t I = 0; I < Token.ArgumentCount(); ++I) {
                TOMBRIXExprToken* Value = Arg(I);
                std::string Name;
                if (Value != nullptr && Value->FTokenType == etFIELD) {
                    const std::string& Table = Value->FSourceAlias.empty() ? FTableName : Value->FSourceAlias;
                    // The position at the end keeps the names of a column passed twice apart, as
                    // in "Orders_Total_1" and "Orders_Total_2". The name is cut to the longest
                    // field name when the field is made, which can remove it.
                    Name = Table + "_" + Value->FFieldName + "_" + std::to_string(I + 1);
                } else {
                    Name = "Param_" + std::to_string(I + 1);
                }
                // BLOB values have no place in a record: they go as text or bytes.
                uint8_t Type = Value != nullptr ? Value->FDataType : uint8_t{dtString};
                uint8_t SubType = Value != nullptr ? Value->FSubType : uint8_t{stPlain};
                uint16_t Length = 0;
                // Memos and arguments without a type travel as strings, other BLOBs as bytes, both
                // with the longest length a string field may have.
                if (Type == dtBlob || Type == 0) {
                    Type = SubType == stMemo || Type == 0 ? dtString : dtVarBytes;
                    SubType = stPlain;
                    Length = OMBRIX_MAX_STRING_LENGTH;
                } else if (HasDeclaredLength(Type)) {
                    Length = static_cast<uint16_t>(std::clamp<uint32_t>(
                        Type == dtString ? Value->FDataSize - 1 : Value->FDataSize, 1, OMBRIX_MAX_STRING_LENGTH));
                }
                TOMBRIXFieldDefinition Field(static_cast<uint16_t>(I + 1), Name.substr(0, OMBRIX_MAX_FIELD_NAME_LENGTH),
                                             Type, SubType, Length, Type == dtBCD ? Value->FDataDecimals : 0);
                Field.SetOffset(static_cast<uint16_t>(Offset));
                // Each field takes its data plus one byte for its indicator, so a field with 4
                // data bytes moves the offset by 5.
                Offset += Field.DataSize() + 1u;
                Fields.push_back(Field);
            }
            std::vector<uint8_t> Record(RoundRecordLength(Offset), 0);
            for (uint32_t I = 0; I < Token.ArgumentCount(); ++I) {
                // Fetched without Arg, because the first pass has already evaluated the arguments
                // for this record.
                const TOMBRIXExprToken* Value = Token.GetArgumentExpToken(I);
                const TOMBRIXFieldDefinition& Field = Fields[I];
                // The field of a NULL argument keeps the zeros the record was created with.
                if (Value == nullptr || Value->FIsNull) continue;
                // Fixed-size values of an unchanged type are copied as they are. Strings, types
                // with a declared length and converted BLOBs go through their text or bytes, so
                // that the Put functions can fit them to the field.
                if (Field.DataType() == Value->FDataType && Value->FDataType != dtString &&
                    !HasDeclaredLength(Value->FDataType)) {
                    PutRawValue(Field, Record.data(), Value->Value());
                } else {
                    const std::string_view Text = TextOf(*Value);
                    if (Field.DataType() == dtString) PutStringValue(Field, Record.data(), Text, Locale, true);
                    else PutBytesValue(Field, Record.data(), Text.data(), static_cast<uint32_t>(Text.size()));
                }
            }
            // The function receives the definitions as one run of bytes, so each one's bytes are
            // copied out of its object.
            std::vector<uint8_t> Definitions(Fields.size() * TOMBRIXFieldDefinition::Size);
            for (size_t I = 0; I < Fields.size(); ++I)
                std::memcpy(Definitions.data() + I * TOMBRIXFieldDefinition::Size, Fields[I].Bytes(),
                            TOMBRIXFieldDefinition::Size);
            std::vector<uint8_t> Result;
            Engine().CustomFunction(Definition->Name(), static_cast<uint16_t>(Fields.size()), Definitions.data(),
                                    Record.data(), Token.FDataType, Token.FSubType, Token.FDataSize, Result);
            // An empty result stands for NULL.
            if (Result.empty()) return Token.SetNull();
            if (Token.FDataType == dtString || Token.FDataType == dtBlob) {
                // The text ends at its first zero byte or at the end of the result, so a result
                // without a terminator is not read past its end.
                const std::string_view Text(reinterpret_cast<const char*>(Result.data()),
                                            strnlen(reinterpret_cast<const char*>(Result.data()), Result.size()));
                // A BLOB that is not a memo takes every byte of the result, since zero bytes are
                // ordinary data there.
                return SetExprText(Token, Token.FDataType == dtBlob && Token.FSubType != stMemo
                                              ? std::string_view(reinterpret_cast<const char*>(Result.data()),
                                                                 Result.size())
                                              : Text,
                                   Locale);
            }
            const uint32_t Size = Token.FDataSize;
            // The node is cleared first because the result may be shorter than the value: 2 bytes
            // for a 4-byte node leave the last two 0. A longer result is cut to the node's size.
            std::memset(Token.Value(), 0, Size);
            std::memcpy(Token.Value(), Result.data(), std::min<size_t>(Size, Result.size()));
            Token.FIsNull = false;
            return;
        }
        default:
            // An operator with no case here gives NULL, so the node does not keep the value of an
            // earlier record.
            return Token.SetNull();
    }
}

}  // namespace ombrix
