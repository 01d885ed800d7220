/*
 * Computes the value of an expression tree for one record and leaves results in the tree's own
 * nodes, as typed bytes plus a NULL flag. EvaluateCondition serves filters and first tries a
 * shortcut on the record bytes; otherwise Evaluate recurses through operands into operators.
 * Columns come from slots that SetRecordFields must have prepared, or from the OnEvaluateField
 * callback. Numeric results pass through range-checking setters that turn a misfit into NULL
 * marked invalid. The locale is shared state: folded constants, LIKE patterns and collation keys
 * cached on nodes are tied to the locale they were made under.
 */
#include "engine/expr/ombrix_expr_evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/platform/platform_locale.h"
#include "engine/storage/ombrix_index_keys.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/support/ombrix_text.h"

namespace ombrix {

namespace {

// NULL counts as false, so callers get a plain two-valued answer and need no NULL test of their
// own.
inline bool Truth(const TOMBRIXExprToken& Token) {
    return !Token.FIsNull && ExprValueIsTrue(Token.FDataType, Token.Value());
}

// Needs nothing but "<" on the type. Comparing rather than subtracting keeps large 64-bit operands
// from overflowing: INT64_MIN against 1 gives -1.
template <typename T>
inline int Order(T A, T B) {
    return A < B ? -1 : (B < A ? 1 : 0);
}

// NULL becomes the empty text, which is what lets comparisons and concatenation take NULL texts
// without a special case. The result is a view that owns no bytes, so it must not be used after
// the token's value has been changed.
inline std::string_view TextOf(const TOMBRIXExprToken& Token) {
    if (Token.FIsNull) return {};
    return ExprTextValue(Token.FDataType, Token.FSubType, Token.Value(), Token.FDataSize);
}

inline bool IsText(const TOMBRIXExprToken& Token) { return IsExprTextType(Token.FDataType, Token.FSubType); }

// Compares two texts by bytes (the shorter of two agreeing texts first), optionally with
// the ASCII letters upper-cased.
int CompareBytewise(std::string_view A, std::string_view B, bool CaseInsensitive) {
    // Only the bytes both texts have are compared here; the lengths decide afterwards if those
    // agree.
    const size_t Common = std::min(A.size(), B.size());
    if (!CaseInsensitive) {
        // An empty view may carry a null data pointer, which memcmp must not be given, hence the
        // test for zero. The sign is reduced to -1 or 1 because memcmp promises no particular
        // magnitude.
        const int Result = Common == 0 ? 0 : std::memcmp(A.data(), B.data(), Common);
        if (Result != 0) return Result < 0 ? -1 : 1;
    } else {
        for (size_t I = 0; I < Common; ++I) {
            // The unsigned cast makes bytes of 128 and above sort after ASCII, the same order
            // memcmp gives in the other branch. With a signed char they would sort first.
            const uint8_t CA = static_cast<uint8_t>(AsciiUpper(A[I]));
            const uint8_t CB = static_cast<uint8_t>(AsciiUpper(B[I]));
            if (CA != CB) return CA < CB ? -1 : 1;
        }
    }
    // Reached when the common part agrees: "AB" against "ABC" compares 2 with 3 and gives -1.
    return Order(A.size(), B.size());
}

// The constant side of a locale comparison, prepared once.
class TCollatedConstant : public TOMBRIXBaseObject {
public:
    platform::PlatformCollationKey Key;
    uint32_t LocaleID = 0;
    bool CaseInsensitive = false;
    bool ConstantOnLeft = false;
};

// --- LIKE -------------------------------------------------------------------------------

enum TLikeElementKind : uint8_t { lkRun, lkOne, lkLiteral };

struct TLikeElement {
    TLikeElementKind Kind;
    // An offset rather than a pointer, because Literals may reallocate while the pattern is still
    // being compiled. It is 0 and unused for the two wildcard kinds.
    uint32_t Start;   // literal bytes in TLikePattern::Literals
    uint32_t Length;
};

// A compiled LIKE pattern: runs of literal characters, "_" and "%", with escapes resolved.
class TLikePattern : public TOMBRIXBaseObject {
public:
    // Copies, not views: EvaluateLike compares them with the current texts to notice that a
    // pattern taken from a column or other varying expression has changed.
    std::string Pattern;  // the pattern and escape it was compiled from
    std::string Escape;
    uint32_t LocaleID = 0;
    bool Compiled = false;
    std::vector<TLikeElement> Elements;
    std::string Literals;  // literal bytes (named locales: their character classes)

    // Splits the pattern into elements character by character. For example 'ab%c_' becomes the
    // literal at 0 with length 2, a run, the literal at 2 with length 1, and a one-character
    // element, with "abc" in Literals. Earlier contents are dropped, so one object can be compiled
    // again.
    void Compile(std::string_view Text, std::string_view EscapeText, uint32_t Locale, const uint8_t* Classes) {
        Pattern.assign(Text);
        Escape.assign(EscapeText);
        LocaleID = Locale;
        Elements.clear();
        Literals.clear();
        const char* P = Text.data();
        const char* End = P + Text.size();
        // Neighbouring characters are joined into one literal element, so Match can test a whole
        // stretch at once. A wildcard ends the stretch, and the next character then opens a new
        // element at the current end of Literals.
        auto AddLiteral = [&](const char* Char, size_t Size) {
            if (Elements.empty() || Elements.back().Kind != lkLiteral)
                Elements.push_back({lkLiteral, static_cast<uint32_t>(Literals.size()), 0});
            for (size_t I = 0; I < Size; ++I)
                Literals += Classes != nullptr ? static_cast<char>(Classes[static_cast<uint8_t>(Char[I])]) : Char[I];
            Elements.back().Length += static_cast<uint32_t>(Size);
        };
        while (P < End) {
            const size_t Size = ExprCharSize(Locale, P, End);
            // An escape counts only if a character follows it. As the last character of the
            // pattern it has nothing to protect and is handled below like any other character.
            if (!Escape.empty() && Size == Escape.size() && std::memcmp(P, Escape.data(), Size) == 0 &&
                P + Size < End) {
                P += Size;
                // Whatever follows the escape is taken literally, wildcards and the escape itself
                // included. With "!" as escape, 'a!%' compiles to the single literal "a%".
                // Stepping by the locale's character size keeps a multi-byte character whole.
                const size_t Next = ExprCharSize(Locale, P, End);
                AddLiteral(P, Next);
                P += Next;
                continue;
            }
            if (*P == '%') {
                // A run directly after a run adds nothing, so '%%' is stored as one element. This
                // also leaves Match fewer restart points.
                if (Elements.empty() || Elements.back().Kind != lkRun) Elements.push_back({lkRun, 0, 0});
            } else if (*P == '_') {
                Elements.push_back({lkOne, 0, 0});
            } else {
                AddLiteral(P, Size);
            }
            P += Size;
        }
        Compiled = true;
    }

    // Tells whether the literal stands at Value. The length is tested first because the comparison
    // reads Element.Length bytes and must not go past the end of the value.
    bool LiteralAt(const TLikeElement& Element, const char* Value, size_t Remaining, const uint8_t* Classes) const {
        if (Element.Length > Remaining) return false;
        const char* Wanted = Literals.data() + Element.Start;
        if (Classes == nullptr) return std::memcmp(Wanted, Value, Element.Length) == 0;
        for (uint32_t I = 0; I < Element.Length; ++I) {
            // Only the value byte is translated: Compile has already stored the wanted side as
            // classes. Two different bytes that the locale treats as equal therefore match.
            if (static_cast<uint8_t>(Wanted[I]) != Classes[static_cast<uint8_t>(Value[I])]) return false;
        }
        return true;
    }

    // Matches from the start; after a mismatch matching resumes after the last "%" with
    // the value one character further on than where that "%" last started.
    bool Match(std::string_view Value, const uint8_t* Classes) const {
        const size_t Count = Elements.size();
        const char* V = Value.data();
        const size_t Length = Value.size();
        size_t Pi = 0;
        size_t Vi = 0;
        // SIZE_MAX means that no run has been passed yet, so a mismatch is final.
        size_t StarPi = SIZE_MAX;
        size_t StarVi = 0;
        while (Vi < Length) {
            // If the pattern is used up while text remains, control drops to the retry below. In
            // '%a' against "aba" the first "a" fits too early, and the retries move on to the last
            // one.
            if (Pi < Count) {
                const TLikeElement& Element = Elements[Pi];
                if (Element.Kind == lkRun) {
                    if (Pi + 1 == Count) return true;  // a trailing "%" takes the rest
                    // The run first takes nothing. Its place and the value position are saved so
                    // that it can be widened if what follows does not fit.
                    StarPi = Pi;
                    StarVi = Vi;
                    ++Pi;
                    continue;
                }
                if (Element.Kind == lkOne) {
                    Vi += ExprCharSize(LocaleID, V + Vi, V + Length);
                    ++Pi;
                    continue;
                }
                if (LiteralAt(Element, V + Vi, Length - Vi, Classes)) {
                    Vi += Element.Length;
                    ++Pi;
                    continue;
                }
            }
            if (StarPi == SIZE_MAX) return false;
            Pi = StarPi + 1;
            // The run takes one more whole character, not one byte, so matching does not resume
            // inside a multi-byte character. StarVi grows on each retry, which makes the loop end.
            StarVi += ExprCharSize(LocaleID, V + StarVi, V + Length);
            Vi = StarVi;
        }
        // The value is used up: what is left of the pattern must be "%" runs only (several
        // "%" in a row match like one, so 'a' LIKE 'a%%' holds).
        while (Pi < Count && Elements[Pi].Kind == lkRun) ++Pi;
        return Pi == Count;
    }
};

[[noreturn]] void RaiseIllegalColumn(const TOMBRIXExprToken& Token) {
    Engine().RaiseError(OMBRIX_SQLPARSE, {.Message = "Internal error: Column \"" + Token.FFieldName +
                                                     "\" specified illegally",
                                          .Line = Token.FLine,
                                          .Column = Token.FColumn});
}

}  // namespace

// =======================================================================================
// Writing results

void SetExprText(TOMBRIXExprToken& Token, std::string_view Text, uint32_t LocaleID) {
    // An empty text is stored as NULL; the two are not told apart in results. The branches below
    // can thus rely on at least one byte of text.
    if (Text.empty()) {
        Token.SetNull();
        return;
    }
    if (Token.FDataType == dtBlob) {
        const bool Memo = Token.FSubType == stMemo;
        // A blob is resized to the text instead of cutting it. A memo gets one extra byte for a
        // closing zero, and that byte is counted in its data size.
        const uint32_t Size = static_cast<uint32_t>(Text.size()) + (Memo ? 1 : 0);
        Token.SetDataSize(Size);
        std::memcpy(Token.Value(), Text.data(), Text.size());
        if (Memo) Token.Value()[Text.size()] = 0;
        Token.FIsNull = false;
        return;
    }
    if (Token.FDataType == dtBytes || Token.FDataType == dtVarBytes) {
        // Byte columns keep their declared size: longer input is cut at a byte boundary and
        // shorter input is filled with zeros. Three bytes in a five-byte value are followed by two
        // zeros.
        const size_t Kept = std::min<size_t>(Text.size(), Token.FDataSize);
        std::memcpy(Token.Value(), Text.data(), Kept);
        std::memset(Token.Value() + Kept, 0, Token.FDataSize - Kept);
        Token.FIsNull = false;
        return;
    }
    // A string of size 0 has no declared length yet and takes that of the text plus its closing
    // zero.
    if (Token.FDataSize == 0) Token.SetDataSize(static_cast<uint32_t>(Text.size()) + 1);
    // The data size includes the closing zero, so size 11 holds at most 10 bytes. The cut is made
    // at a character boundary, which may keep fewer bytes than there is room for.
    const size_t Kept = ExprCutAtChar(LocaleID, Text, Token.FDataSize - 1);
    // Not even one character fits, for instance with a data size of 1, so the result is the same
    // NULL as for an empty text.
    if (Kept == 0) {
        Token.SetNull();
        return;
    }
    std::memcpy(Token.Value(), Text.data(), Kept);
    Token.Value()[Kept] = 0;
    Token.FIsNull = false;
}

// Booleans are 16-bit values of 0 or 1, and this is the form the logical operators read back with
// LoadLE16. The token must already have room for two bytes.
void SetExprBoolean(TOMBRIXExprToken& Token, bool Value) {
    StoreLE16(Token.Value(), Value ? 1 : 0);
    Token.FIsNull = false;
}

namespace {

// Marks a value that could not be represented. It reads as NULL, and the flag keeps it distinct
// from an ordinary NULL; Evaluate and ConvertExprValue clear the flag before producing a new
// value.
void SetInvalid(TOMBRIXExprToken& Token) {
    Token.SetNull();
    Token.FInvalidValue = true;
}

}  // namespace

// Stores a whole number in the token's own type. The range is tested before the narrowing cast, so
// 40000 sent to a dtSmallInt becomes an invalid NULL instead of a wrapped negative number. Dates
// and times share the 32-bit form of dtInteger.
void SetExprInteger(TOMBRIXExprToken& Token, int64_t Value) {
    uint8_t* Out = Token.Value();
    switch (Token.FDataType) {
        case dtSmallInt:
            if (Value < INT16_MIN || Value > INT16_MAX) return SetInvalid(Token);
            StoreLEInt16(Out, static_cast<int16_t>(Value));
            break;
        case dtWord:
            if (Value < 0 || Value > UINT16_MAX) return SetInvalid(Token);
            StoreLE16(Out, static_cast<uint16_t>(Value));
            break;
        case dtBoolean:
            StoreLE16(Out, Value != 0 ? 1 : 0);
            break;
        case dtInteger:
        case dtDate:
        case dtTime:
            if (Value < INT32_MIN || Value > INT32_MAX) return SetInvalid(Token);
            StoreLEInt32(Out, static_cast<int32_t>(Value));
            break;
        case dtLargeInt:
            StoreLEInt64(Out, Value);
            break;
        case dtFloat:
        case dtTimestamp:
            StoreLEDouble(Out, static_cast<double>(Value));
            break;
        case dtBCD: {
            int64_t Scaled = 0;
            // Packed decimals are built from ten-thousandths, so 12 is passed on as 120000. Both
            // the multiplication and the conversion to the token's number of decimals can fail.
            if (__builtin_mul_overflow(Value, int64_t{10000}, &Scaled) ||
                !ScaledIntegerToBCD(Scaled, Token.FDataDecimals, Out))
                return SetInvalid(Token);
            break;
        }
        default:
            return SetInvalid(Token);
    }
    Token.FIsNull = false;
}

// Stores a floating value in the token's type: packed decimals round to four places, whole-number
// types cut the fraction. Infinity and NaN are refused at the start, which is how an overflowing
// float operation ends up invalid.
void SetExprFloat(TOMBRIXExprToken& Token, double Value) {
    if (!std::isfinite(Value)) return SetInvalid(Token);
    switch (Token.FDataType) {
        case dtFloat:
        case dtTimestamp:
            // Negative zero equals 0 and is replaced by plain zero, so the two do not leave
            // different bytes behind.
            StoreLEDouble(Token.Value(), Value == 0 ? 0.0 : Value);
            Token.FIsNull = false;
            return;
        case dtBCD: {
            // Rounds half away from zero at the fourth decimal: 1.23456 becomes 12345.6 and then
            // 12346, that is 1.2346.
            const double Scaled = std::round(Value * 10000.0);
            // The bound is 2^63 as a double. A cast to int64_t from outside the range is
            // undefined, so the test has to come before it.
            if (!(Scaled > -9.2233720368547758e18 && Scaled < 9.2233720368547758e18)) return SetInvalid(Token);
            return SetExprScaled(Token, static_cast<int64_t>(Scaled));
        }
        default: {
            // Cuts toward zero, so -2.7 gives -2 and 2.7 gives 2. The range of the narrower target
            // is then checked by SetExprInteger.
            const double Whole = std::trunc(Value);
            if (!(Whole > -9.2233720368547758e18 && Whole < 9.2233720368547758e18)) return SetInvalid(Token);
            return SetExprInteger(Token, static_cast<int64_t>(Whole));
        }
    }
}

// Takes a number in ten-thousandths. For 25999 a float receives 2.5999, while a whole-number type
// receives 2 because the integer division drops the fraction.
void SetExprScaled(TOMBRIXExprToken& Token, int64_t Scaled) {
    switch (Token.FDataType) {
        case dtBCD:
            if (!ScaledIntegerToBCD(Scaled, Token.FDataDecimals, Token.Value())) return SetInvalid(Token);
            Token.FIsNull = false;
            return;
        case dtFloat:
        case dtTimestamp:
            return SetExprFloat(Token, static_cast<double>(Scaled) / 10000.0);
        default:
            return SetExprInteger(Token, Scaled / 10000);
    }
}

// Chooses the conversion by the target's type. Number, date and time sources are converted inside
// the switch; text and byte sources leave it by "break" for the fixed-form targets and are parsed
// at the end. A source without a data type is treated as NULL.
void ConvertExprValue(const TOMBRIXExprToken& Source, TOMBRIXExprToken& Dest, uint32_t LocaleID) {
    Dest.FInvalidValue = false;
    if (Source.FIsNull || Source.FDataType == 0) {
        Dest.SetNull();
        return;
    }
    const uint8_t From = Source.FDataType;
    const uint8_t* Value = Source.Value();
    const bool FromText = From == dtString || From == dtBlob || IsExprBytesType(From);
    switch (Dest.FDataType) {
        case dtString:
        case dtBlob:
        case dtBytes:
        case dtVarBytes: {
            if (FromText) {
                SetExprText(Dest, TextOf(Source), LocaleID);
            } else {
                // The text form of a number, date or time is never cut: one that does not
                // fit is no value of the target.
                std::string Text;
                FormatExprValue(From, Source.FSubType, Value, Source.FDataSize, Text);
                // The room left for the text: a string gives up one byte for its closing zero,
                // while an unsized string or a blob grows to fit. A five-character number does not
                // fit a string of data size 5, whose room is 4.
                const size_t Room = Dest.FDataType == dtString ? (Dest.FDataSize > 0 ? Dest.FDataSize - 1 : Text.size())
                                                                : (Dest.FDataType == dtBlob ? Text.size() : Dest.FDataSize);
                if (Text.size() > Room) return SetInvalid(Dest);
                SetExprText(Dest, Text, LocaleID);
            }
            return;
        }
        case dtBoolean:
            if (FromText) break;
            SetExprBoolean(Dest, Truth(Source));
            return;
        case dtSmallInt:
        case dtWord:
        case dtInteger:
        case dtLargeInt:
            if (FromText) break;
            // Fractions are cut off (toward zero), as the integer part of the number.
            if (From == dtFloat || From == dtTimestamp) return SetExprFloat(Dest, LoadLEDouble(Value));
            // The key integer counts ten-thousandths, so 2.5 arrives as 25000 and yields 2.
            if (From == dtBCD) return SetExprInteger(Dest, BCDToKeyInteger(Value) / 10000);
            return SetExprInteger(Dest, LoadExprInteger(From, Value));
        case dtFloat:
            if (FromText) break;
            return SetExprFloat(Dest, LoadExprFloat(From, Value));
        case dtBCD: {
            if (FromText) break;
            // A float goes through SetExprFloat, which rounds to four decimals and checks the
            // range. The other sources are loaded as exact ten-thousandths, without passing
            // through a double.
            if (From == dtFloat || From == dtTimestamp) return SetExprFloat(Dest, LoadLEDouble(Value));
            int64_t Scaled = 0;
            if (!LoadExprScaled(From, Value, Scaled)) return SetInvalid(Dest);
            return SetExprScaled(Dest, Scaled);
        }
        case dtDate:
            if (FromText) break;
            // A timestamp is split into day and milliseconds of the day; a date target keeps the
            // first part, and a time target, below, the second.
            if (From == dtTimestamp) {
                int32_t Day = 0;
                int32_t Ms = 0;
                DecodeTimestamp(LoadLEDouble(Value), Day, Ms);
                return SetExprInteger(Dest, Day);
            }
            return SetExprInteger(Dest, LoadExprInteger(From, Value));
        case dtTime:
            if (FromText) break;
            if (From == dtTimestamp) {
                int32_t Day = 0;
                int32_t Ms = 0;
                DecodeTimestamp(LoadLEDouble(Value), Day, Ms);
                return SetExprInteger(Dest, Ms);
            }
            return SetExprInteger(Dest, LoadExprInteger(From, Value));
        case dtTimestamp:
            if (FromText) break;
            // Dates and times are first expressed in milliseconds, the unit a timestamp counts in.
            if (From == dtDate || From == dtTime) return SetExprFloat(Dest, LoadExprMilliseconds(From, Value));
            return SetExprFloat(Dest, LoadExprFloat(From, Value));
        default:
            Dest.SetNull();
            return;
    }
    // From a text to a value of a fixed form: its literal.
    if (!ParseExprValue(TextOf(Source), Dest.FDataType, Dest.FSubType, Dest.FDataDecimals, Dest.Value(),
                        Dest.FDataSize, LocaleID)) {
        SetInvalid(Dest);
        return;
    }
    Dest.FIsNull = false;
}

// =======================================================================================
// Columns

bool ResolveExprField(const TOMBRIXFieldDefinition* Fields, uint32_t FieldCount, TOMBRIXExprToken& FieldToken) {
    TOMBRIXFieldDefinition Pseudo;
    const TOMBRIXFieldDefinition* Found = nullptr;
    for (uint32_t I = 0; I < FieldCount; ++I) {
        if (SameName(Fields[I].FieldName(), FieldToken.FFieldName)) {
            Found = &Fields[I];
            break;
        }
    }
    if (Found == nullptr) {
        if (SameName(FieldToken.FFieldName, OMBRIX_RECORDID_FIELD_NAME)) Pseudo = RecordIDFieldDefinition();
        else if (SameName(FieldToken.FFieldName, OMBRIX_RECORDHASH_FIELD_NAME)) Pseudo = RecordHashFieldDefinition();
        else return false;
        // Pseudo is declared at function level because Found points into it until the token has
        // been filled.
        Found = &Pseudo;
    }
    FieldToken.FFieldNumber = Found->FieldNum();
    FieldToken.FDataType = Found->DataType();
    FieldToken.FSubType = Found->SubType();
    FieldToken.FDataDecimals = Found->DataType() == dtBCD ? Found->Decimals() : 0;
    // A blob has no fixed size, so its token starts at 0. Decimals are likewise kept for packed
    // decimals only and are 0 for other types.
    FieldToken.SetDataSize(Found->DataType() == dtBlob ? 0 : Found->DataSize());
    return true;
}

TOMBRIXExprEvaluator::TOMBRIXExprEvaluator(uint32_t LocaleID) : FLocaleID(LocaleID) {}

TOMBRIXExprEvaluator::~TOMBRIXExprEvaluator() = default;

// Only the class table has to be dropped here. Folded constants, compiled patterns and collation
// keys carry the locale they were made for and are renewed when they are next used.
void TOMBRIXExprEvaluator::SetLocaleID(uint32_t Value) {
    if (Value == FLocaleID) return;
    FLocaleID = Value;
    FCharClasses.reset();
}

// Works out where a column lies in a record. An ordinary column starts with a one-byte NULL
// indicator and its value follows: at offset 20 the indicator is byte 20 and the value starts at
// 21. A pseudo column has no indicator, so its value starts at the offset itself.
TOMBRIXExprEvaluator::TFieldSlot TOMBRIXExprEvaluator::SlotOf(const TOMBRIXFieldDefinition& Definition) {
    TFieldSlot Slot;
    Slot.Pseudo = Definition.IsPseudoField();
    Slot.Indicator = Definition.Offset();
    Slot.Value = Definition.Offset() + (Slot.Pseudo ? 0u : 1u);
    Slot.Size = Definition.DataSize();
    // Blobs and expression columns cannot be copied from the record bytes; ReadField leaves them
    // to the callback.
    Slot.Direct = Definition.DataType() != dtBlob && !Definition.ExpressionField();
    return Slot;
}

// Must be called before columns can be read from record bytes. The definitions are kept by
// pointer, not copied, so they have to outlive their use here, and the column numbered N must
// stand at index N - 1. A null array leaves no slots, and column reads then go to the callback.
void TOMBRIXExprEvaluator::SetRecordFields(const TOMBRIXFieldDefinition* Fields, uint32_t FieldCount) {
    FFields = Fields;
    FFieldCount = Fields != nullptr ? FieldCount : 0;
    FSlots.clear();
    if (FFieldCount == 0) return;
    FSlots.reserve(FFieldCount + 2);
    for (uint32_t I = 0; I < FFieldCount; ++I) FSlots.push_back(SlotOf(Fields[I]));
    // The pseudo columns follow the real ones in this order, and ReadField finds them at
    // FFieldCount and FFieldCount + 1.
    FSlots.push_back(SlotOf(RecordIDFieldDefinition()));
    FSlots.push_back(SlotOf(RecordHashFieldDefinition()));
}

// Loads a column into its token, trying three ways in turn: a copy from the record, the
// OnEvaluateField callback, and finally an error for a column that neither can supply.
void TOMBRIXExprEvaluator::ReadField(TOMBRIXExprToken& Token, const uint8_t* RecordData) {
    const TFieldSlot* Slot = nullptr;
    const uint16_t Number = Token.FFieldNumber;
    if (FFieldCount != 0 && RecordData != nullptr) {
        if (Number >= 1 && Number <= FFieldCount) Slot = &FSlots[Number - 1];
        else if (Number == OMBRIX_RECORDID_FIELD_NUM) Slot = &FSlots[FFieldCount];
        else if (Number == OMBRIX_RECORDHASH_FIELD_NUM) Slot = &FSlots[FFieldCount + 1];
    }
    if (Slot != nullptr && Slot->Direct) {
        const uint32_t Size = Slot->Size;
        // The token follows the size in the current definitions, so the copy below has the room it
        // needs.
        if (Token.FDataSize != Size) Token.SetDataSize(Size);
        if (!Slot->Pseudo && RecordData[Slot->Indicator] == 0) {
            Token.FIsNull = true;
            // A NULL column also gets zeroed bytes, so that nothing of the previous record stays
            // in the token.
            std::memset(Token.Value(), 0, Size);
        } else {
            std::memcpy(Token.Value(), RecordData + Slot->Value, Size);
            Token.FIsNull = false;
        }
        return;
    }
    if (OnEvaluateField) {
        OnEvaluateField(RecordData, Token);
        return;
    }
    RaiseIllegalColumn(Token);
}

// =======================================================================================
// Strings

const uint8_t* TOMBRIXExprEvaluator::CharClasses() const {
    if (FLocaleID == 0) return nullptr;
    if (!FCharClasses) {
        // Sort the 255 characters by the locale's one-character comparison and number the
        // runs of equal ones.
        std::array<uint8_t, 255> Chars;
        std::iota(Chars.begin(), Chars.end(), uint8_t{1});
        const uint32_t Locale = FLocaleID;
        auto Compare = [Locale](uint8_t A, uint8_t B) {
            const char CA = static_cast<char>(A);
            const char CB = static_cast<char>(B);
            return platform::PlatformCompareStrings(Locale, &CA, 1, &CB, 1, false, true);
        };
        std::stable_sort(Chars.begin(), Chars.end(), [&](uint8_t A, uint8_t B) { return Compare(A, B) < 0; });
        auto Classes = std::make_unique<std::array<uint8_t, 256>>();
        (*Classes)[0] = 0;
        uint8_t Class = 1;
        for (size_t I = 0; I < Chars.size(); ++I) {
            // If three sorted characters compare as equal, equal, greater, they get the classes 1,
            // 1 and 2. Character 0 is not in the list and has class 0 to itself.
            if (I > 0 && Compare(Chars[I - 1], Chars[I]) != 0 && Class < 255) ++Class;
            (*Classes)[Chars[I]] = Class;
        }
        FCharClasses = std::move(Classes);
    }
    return FCharClasses->data();
}

// Without a locale only identical bytes are the same character; with one, bytes of the same class
// are too.
bool TOMBRIXExprEvaluator::SameCharacter(uint8_t A, uint8_t B) const {
    if (A == B) return true;
    const uint8_t* Classes = CharClasses();
    return Classes != nullptr && Classes[A] == Classes[B];
}

int TOMBRIXExprEvaluator::CompareStrings(std::string_view A, std::string_view B, uint32_t PartialLength,
                                         bool CaseInsensitive) const {
    // PartialLength counts characters, not bytes, and 0 means the whole text. With 3, "abcd" and
    // "abcz" are both reduced to "abc" and compare equal.
    if (PartialLength != 0) {
        A = A.substr(0, ExprCharOffset(FLocaleID, A, PartialLength));
        B = B.substr(0, ExprCharOffset(FLocaleID, B, PartialLength));
    }
    if (FLocaleID == 0) return CompareBytewise(A, B, CaseInsensitive);
    const int Result = platform::PlatformCompareStrings(FLocaleID, A.data(), A.size(), B.data(), B.size(),
                                                        CaseInsensitive, true);
    return Result < 0 ? -1 : (Result > 0 ? 1 : 0);
}

// Compares two text operands under the options of their comparison node. CompareNode may be null,
// as for BETWEEN; then there are no options and also no node to keep a prepared key on.
int TOMBRIXExprEvaluator::CompareTexts(const TOMBRIXExprToken& Left, const TOMBRIXExprToken& Right,
                                       const TOMBRIXExprToken* CompareNode) const {
    uint32_t Partial = 0;
    bool CaseInsensitive = false;
    // Only etCOMPARE nodes supply a partial length or case option; a plain binary comparison uses
    // whole texts and respects case.
    if (CompareNode != nullptr && CompareNode->FTokenType == etCOMPARE) {
        Partial = CompareNode->FPartialLength;
        CaseInsensitive = CompareNode->FCaseInsensitive;
    }
    const std::string_view A = TextOf(Left);
    const std::string_view B = TextOf(Right);
    if (FLocaleID == 0 || Partial != 0 || CompareNode == nullptr) return CompareStrings(A, B, Partial, CaseInsensitive);
    // A named locale with a constant on one side: prepare that side once.
    const bool LeftConstant = Left.FConstantTree && !Right.FConstantTree;
    const bool RightConstant = Right.FConstantTree && !Left.FConstantTree;
    // With no constant side there is nothing worth preparing. With two, the whole comparison is
    // itself constant and Evaluate folds it.
    if (!LeftConstant && !RightConstant) return CompareStrings(A, B, 0, CaseInsensitive);
    auto* Node = const_cast<TOMBRIXExprToken*>(CompareNode);
    // The cast yields null both for an empty cache and for an object of another kind; either way a
    // fresh key is built. The constant's text itself needs no check, because it stays the same
    // within one locale.
    auto* Cache = dynamic_cast<TCollatedConstant*>(Node->FEvalCache.get());
    if (Cache == nullptr || Cache->LocaleID != FLocaleID || Cache->CaseInsensitive != CaseInsensitive ||
        Cache->ConstantOnLeft != LeftConstant) {
        auto Fresh = std::make_unique<TCollatedConstant>();
        const std::string_view Constant = LeftConstant ? A : B;
        Fresh->Key.Assign(FLocaleID, Constant.data(), Constant.size(), CaseInsensitive, true);
        Fresh->LocaleID = FLocaleID;
        Fresh->CaseInsensitive = CaseInsensitive;
        Fresh->ConstantOnLeft = LeftConstant;
        Cache = Fresh.get();
        Node->FEvalCache = std::move(Fresh);
    }
    if (LeftConstant) {
        // CompareWith reports how its argument stands to the constant. Here the argument is the
        // right operand, so the sign is turned round: a right side below the constant means that
        // the left side is greater.
        const int Result = Cache->Key.CompareWith(B.data(), B.size());
        return Result < 0 ? 1 : (Result > 0 ? -1 : 0);
    }
    const int Result = Cache->Key.CompareWith(A.data(), A.size());
    return Result < 0 ? -1 : (Result > 0 ? 1 : 0);
}

// =======================================================================================
// Comparisons

int TOMBRIXExprEvaluator::CompareValues(const TOMBRIXExprToken& Left, const TOMBRIXExprToken& Right, uint8_t Kind,
                                        const TOMBRIXExprToken* CompareNode) const {
    if (Kind == ekDynamic) Kind = ExprCompareKind(Left.FDataType, Left.FSubType, Right.FDataType, Right.FSubType);
    const uint8_t* A = Left.Value();
    const uint8_t* B = Right.Value();
    switch (Kind) {
        case ekCompareInteger:
            return Order(LoadExprInteger(Left.FDataType, A), LoadExprInteger(Right.FDataType, B));
        case ekCompareTruth:
            return Order(Truth(Left) ? 1 : 0, Truth(Right) ? 1 : 0);
        case ekCompareFloat:
            return Order(LoadExprFloat(Left.FDataType, A), LoadExprFloat(Right.FDataType, B));
        case ekCompareScaled: {
            int64_t SA = 0;
            int64_t SB = 0;
            // Ten-thousandths compare exactly. If either operand cannot be expressed that way,
            // both are compared as floats instead.
            if (LoadExprScaled(Left.FDataType, A, SA) && LoadExprScaled(Right.FDataType, B, SB)) return Order(SA, SB);
            return Order(LoadExprFloat(Left.FDataType, A), LoadExprFloat(Right.FDataType, B));
        }
        case ekCompareMilliseconds:
            return Order(LoadExprMilliseconds(Left.FDataType, A), LoadExprMilliseconds(Right.FDataType, B));
        case ekCompareText:
            return CompareTexts(Left, Right, CompareNode);
        case ekCompareBytes:
            return CompareBytewise(TextOf(Left), TextOf(Right), false);
        default:
            return 0;
    }
}

// Used for IN lists. Two NULLs are equal and a NULL differs from any value, the same rule that
// EvaluateBinary applies to "=".
bool TOMBRIXExprEvaluator::ValuesEqual(const TOMBRIXExprToken& Left, const TOMBRIXExprToken& Right,
                                       uint8_t Kind) const {
    if (Left.FIsNull || Right.FIsNull) return Left.FIsNull && Right.FIsNull;
    return CompareValues(Left, Right, Kind, nullptr) == 0;
}

bool TOMBRIXExprEvaluator::ValuesOrdered(TOMBRIXExprOperator Operator, const TOMBRIXExprToken& Left,
                                         const TOMBRIXExprToken& Right, uint8_t Kind,
                                         const TOMBRIXExprToken* CompareNode) const {
    int Result = 0;
    if (IsText(Left) || IsText(Right)) {
        // Strings and memos compare even when NULL: a NULL text is the empty text.
        Result = CompareTexts(Left, Right, CompareNode);
    } else if (Left.FIsNull || Right.FIsNull) {
        // Without a text operand, a strict comparison with NULL is false on either side. "<=" and
        // ">=" hold only when both are NULL, by their equality part.
        if (Operator == eoLT || Operator == eoGT) return false;
        return Left.FIsNull && Right.FIsNull;
    } else {
        Result = CompareValues(Left, Right, Kind, CompareNode);
    }
    switch (Operator) {
        case eoLT: return Result < 0;
        case eoGT: return Result > 0;
        case eoLE: return Result <= 0;
        default: return Result >= 0;
    }
}

// =======================================================================================
// Evaluation

void TOMBRIXExprEvaluator::Evaluate(TOMBRIXExprToken& Token, const uint8_t* RecordData) {
    // A constant subtree is computed once per locale and then left alone. The marker is the locale
    // plus one, so that locale 0 also leaves a mark different from 0.
    if (Token.FConstantTree && Token.FFoldedLocale == FLocaleID + 1) return;
    Token.FInvalidValue = false;
    switch (Token.FTokenType) {
        // A constant already holds its value in the node.
        case etCONST:
            break;
        case etFIELD:
            if (Token.IsAllFields()) {
                Token.FIsNull = false;  // stands for the whole record
                break;
            }
            ReadField(Token, RecordData);
            break;
        case etUNARY:
            EvaluateUnary(Token, RecordData);
            break;
        case etBINARY:
        case etCOMPARE:
            EvaluateBinary(Token, RecordData);
            break;
        case etEXTBINARY:
            EvaluateExtended(Token, RecordData);
            break;
        case etFUNC:
            EvaluateFunction(Token, RecordData);
            break;
        default:
            Token.SetNull();
            break;
    }
    // Set only after the value is in place. Later calls under the same locale then return at the
    // top with value, NULL flag and invalid flag unchanged.
    if (Token.FConstantTree) Token.FFoldedLocale = FLocaleID + 1;
}

namespace {

// Booleans, dates and times also load as integers but are left out, so the shortcut below deals
// with numbers only.
bool IsPlainInteger(uint8_t DataType) {
    return DataType == dtSmallInt || DataType == dtWord || DataType == dtInteger || DataType == dtLargeInt;
}

}  // namespace

// Answers "column operator constant" from the record. False means that the shape does not qualify
// and Result was not set; the caller then evaluates normally. The outcome has to agree with
// EvaluateBinary for the same operands, including NULL, so a change to the rules there must be
// made here too.
bool TOMBRIXExprEvaluator::CompareColumnDirectly(TOMBRIXExprToken& Root, const uint8_t* RecordData, bool& Result) const {
    const TOMBRIXExprOperator Operator = Root.FTokenOperator;
    if (Operator != eoEQ && Operator != eoNE && Operator != eoLT && Operator != eoGT && Operator != eoLE &&
        Operator != eoGE)
        return false;
    // Another kind chosen for the node means that these operands are to be compared in some other
    // way, so the shortcut stays out.
    if (Root.FEvalKind != ekDynamic && Root.FEvalKind != ekCompareInteger) return false;
    const TOMBRIXExprToken* Column = Root.FLeftExpToken.get();
    const TOMBRIXExprToken* Constant = Root.FRightExpToken.get();
    if (Column == nullptr || Constant == nullptr || Column->FTokenType != etFIELD || Constant->FTokenType != etCONST)
        return false;
    // The narrowest integer types take two bytes, so a constant with less has no complete value to
    // load.
    if (Constant->FIsNull || !IsPlainInteger(Constant->FDataType) || Constant->FDataSize < 2) return false;
    const uint16_t Number = Column->FFieldNumber;
    if (RecordData == nullptr || Number < 1 || Number > FFieldCount) return false;
    const TFieldSlot& Slot = FSlots[Number - 1u];
    // The type comes from the definition, not the token, because the bytes about to be read are
    // laid out by the definition.
    const uint8_t Type = FFields[Number - 1u].DataType();
    if (!Slot.Direct || Slot.Pseudo || !IsPlainInteger(Type)) return false;
    if (RecordData[Slot.Indicator] == 0) {
        // A NULL column against a value: unequal, and neither below nor above it.
        Result = Operator == eoNE;
        return true;
    }
    const int64_t Left = LoadExprInteger(Type, RecordData + Slot.Value);
    const int64_t Right = LoadExprInteger(Constant->FDataType, Constant->Value());
    switch (Operator) {
        case eoEQ: Result = Left == Right; break;
        case eoNE: Result = Left != Right; break;
        case eoLT: Result = Left < Right; break;
        case eoGT: Result = Left > Right; break;
        case eoLE: Result = Left <= Right; break;
        default: Result = Left >= Right; break;
    }
    return true;
}

// Returns whether the record passes, with NULL counting as no. Both paths leave the boolean in
// Root as well, but the shortcut does not update the operand nodes.
bool TOMBRIXExprEvaluator::EvaluateCondition(TOMBRIXExprToken& Root, const uint8_t* RecordData) {
    // An integer column compared with an integer value, the commonest filter, is answered
    // from the record bytes without loading the operands into their nodes.
    bool Direct = false;
    if (Root.FTokenType == etBINARY && CompareColumnDirectly(Root, RecordData, Direct)) {
        SetExprBoolean(Root, Direct);
        return Direct;
    }
    Evaluate(Root, RecordData);
    return !Root.FIsNull && LoadLE16(Root.Value()) != 0;
}

void TOMBRIXExprEvaluator::EvaluateUnary(TOMBRIXExprToken& Token, const uint8_t* RecordData) {
    TOMBRIXExprToken* Operand = Token.FLeftExpToken.get();
    if (Operand == nullptr) {
        Token.SetNull();
        return;
    }
    Evaluate(*Operand, RecordData);
    if (Token.FTokenOperator == eoNOT) {
        // A NULL operand has the value 0, so NOT NULL is true.
        SetExprBoolean(Token, Operand->FIsNull || LoadLE16(Operand->Value()) == 0);
        return;
    }
    if (Operand->FIsNull) {
        Token.SetNull();
        return;
    }
    // The result node grows to the operand's size where needed, since the copies below write that
    // many bytes. It is not shrunk.
    if (Token.FDataSize < Operand->FDataSize) Token.SetDataSize(Operand->FDataSize);
    if (Token.FTokenOperator == eoPLUS) {
        std::memcpy(Token.Value(), Operand->Value(), Operand->FDataSize);
        Token.FIsNull = false;
        return;
    }
    // Minus: the negated value in the operand's type.
    switch (Operand->FDataType) {
        case dtFloat:
        case dtTimestamp:
            SetExprFloat(Token, -LoadLEDouble(Operand->Value()));
            return;
        case dtBCD:
            // Exact: the packed digits stay, the sign flips (a zero never turns negative).
            std::memcpy(Token.Value(), Operand->Value(), OMBRIX_BCD_SIZE);
            // The sign bit is flipped for a nonzero number, and for a zero that carries the bit,
            // which clears it. A zero without the bit is left alone.
            if (BCDToKeyInteger(Operand->Value()) != 0 || (Operand->Value()[1] & 0x80) != 0)
                Token.Value()[1] = static_cast<uint8_t>(Token.Value()[1] ^ 0x80);
            Token.FIsNull = false;
            return;
        default: {
            const int64_t Value = LoadExprInteger(Operand->FDataType, Operand->Value());
            // INT64_MIN has no positive counterpart in 64 bits, and negating it would overflow.
            // Narrower limits, such as -32768 in a dtSmallInt, are caught by SetExprInteger.
            if (Value == INT64_MIN) {
                SetInvalid(Token);
                return;
            }
            SetExprInteger(Token, -Value);
            return;
        }
    }
}

void TOMBRIXExprEvaluator::EvaluateBinary(TOMBRIXExprToken& Token, const uint8_t* RecordData) {
    TOMBRIXExprToken* Left = Token.FLeftExpToken.get();
    TOMBRIXExprToken* Right = Token.FRightExpToken.get();
    if (Left == nullptr || Right == nullptr) {
        Token.SetNull();
        return;
    }
    const TOMBRIXExprOperator Operator = Token.FTokenOperator;
    if (Operator == eoAND || Operator == eoOR) {
        // The right operand is evaluated only when the left one leaves the answer open.
        Evaluate(*Left, RecordData);
        const bool LeftTrue = !Left->FIsNull && LoadLE16(Left->Value()) != 0;
        // One test serves both operators: a true left side settles OR, and a false left side
        // settles AND. In each case the answer equals the left side. A NULL operand has already
        // become false here.
        if (LeftTrue == (Operator == eoOR)) {
            SetExprBoolean(Token, LeftTrue);
            return;
        }
        Evaluate(*Right, RecordData);
        // Once the left side has not decided, the answer is simply the truth of the right one.
        SetExprBoolean(Token, !Right->FIsNull && LoadLE16(Right->Value()) != 0);
        return;
    }
    Evaluate(*Left, RecordData);
    Evaluate(*Right, RecordData);
    switch (Operator) {
        case eoEQ:
        case eoNE: {
            // Both NULL: equal; one NULL: unequal.
            const bool Equal = (Left->FIsNull || Right->FIsNull)
                                   ? (Left->FIsNull && Right->FIsNull)
                                   : CompareValues(*Left, *Right, Token.FEvalKind, &Token) == 0;
            SetExprBoolean(Token, Operator == eoEQ ? Equal : !Equal);
            return;
        }
        case eoLT:
        case eoGT:
        case eoLE:
        case eoGE:
            SetExprBoolean(Token, ValuesOrdered(Operator, *Left, *Right, Token.FEvalKind, &Token));
            return;
        default:
            // Operators other than the logical and comparing ones go on with both operands already
            // evaluated.
            EvaluateArithmetic(Token, *Left, *Right);
            return;
    }
}

// Applies an operator to two evaluated operands and stores the result in Token's type. A NULL
// operand gives NULL except in concatenation, and a zero divisor gives plain NULL, not an invalid
// value.
void TOMBRIXExprEvaluator::EvaluateArithmetic(TOMBRIXExprToken& Token, TOMBRIXExprToken& Left,
                                              TOMBRIXExprToken& Right) {
    const TOMBRIXExprOperator Operator = Token.FTokenOperator;
    uint8_t Kind = Token.FEvalKind;
    if (Kind == ekDynamic) Kind = ExprArithmeticKind(Left.FDataType, Right.FDataType, Token.FDataType, Token.FSubType);
    if (Kind == ekConcat) {
        // Text "+": a NULL operand counts as the empty text.
        const std::string_view A = TextOf(Left);
        const std::string_view B = TextOf(Right);
        if (Token.FDataType == dtBlob) {
            const uint32_t Size = static_cast<uint32_t>(A.size() + B.size());
            if (Size == 0) {
                Token.SetNull();
                return;
            }
            Token.SetDataSize(Size + 1);
            CopyExprBytes(Token.Value(), A.data(), A.size());
            CopyExprBytes(Token.Value() + A.size(), B.data(), B.size());
            Token.Value()[Size] = 0;
            Token.FIsNull = false;
            return;
        }
        if (Token.FDataSize == 0) {
            Token.SetNull();
            return;
        }
        // The left text is placed first and the right one gets what is left. With a data size of 6
        // the room is 5, so "abc" plus "def" gives "abcde". Both cuts fall on character
        // boundaries.
        const size_t Room = Token.FDataSize - 1;
        const size_t First = ExprCutAtChar(FLocaleID, A, Room);
        const size_t Second = ExprCutAtChar(FLocaleID, B, Room - First);
        if (First + Second == 0) {
            Token.SetNull();
            return;
        }
        CopyExprBytes(Token.Value(), A.data(), First);
        CopyExprBytes(Token.Value() + First, B.data(), Second);
        Token.Value()[First + Second] = 0;
        Token.FIsNull = false;
        return;
    }
    if (Left.FIsNull || Right.FIsNull) {
        Token.SetNull();
        return;
    }
    const uint8_t* A = Left.Value();
    const uint8_t* B = Right.Value();
    // A result beyond its type's range is no value: NULL, marked invalid, never a wrapped
    // number.
    switch (Kind) {
        case ekInteger: {
            const int64_t X = LoadExprInteger(Left.FDataType, A);
            const int64_t Y = LoadExprInteger(Right.FDataType, B);
            int64_t Result = 0;
            bool Overflow = false;
            switch (Operator) {
                case eoADD: Overflow = __builtin_add_overflow(X, Y, &Result); break;
                case eoSUB: Overflow = __builtin_sub_overflow(X, Y, &Result); break;
                case eoMUL: Overflow = __builtin_mul_overflow(X, Y, &Result); break;
                case eoMOD:
                case eoDIV:
                    if (Y == 0) {
                        Token.SetNull();
                        return;
                    }
                    // The remainder by -1 is 0 for any number and is answered without dividing,
                    // because INT64_MIN % -1 overflows. Otherwise division cuts toward zero and
                    // the remainder takes the dividend's sign: -7 / 2 is -3 and -7 % 2 is -1.
                    if (Operator == eoMOD) Result = Y == -1 ? 0 : X % Y;
                    else if (X == INT64_MIN && Y == -1) Overflow = true;
                    else Result = X / Y;
                    break;
                default: Overflow = true; break;
            }
            if (Overflow) return SetInvalid(Token);
            return SetExprInteger(Token, Result);
        }
        case ekFloat: {
            const double X = LoadExprFloat(Left.FDataType, A);
            const double Y = LoadExprFloat(Right.FDataType, B);
            double Result = 0;
            switch (Operator) {
                case eoADD: Result = X + Y; break;
                case eoSUB: Result = X - Y; break;
                case eoMUL: Result = X * Y; break;
                case eoDIV:
                    if (Y == 0) {
                        Token.SetNull();
                        return;
                    }
                    Result = X / Y;
                    break;
                case eoMOD:
                    if (Y == 0) {
                        Token.SetNull();
                        return;
                    }
                    Result = std::fmod(X, Y);
                    break;
                default: return SetInvalid(Token);
            }
            // A result grown to infinity is turned into an invalid NULL by SetExprFloat.
            return SetExprFloat(Token, Result);
        }
        case ekScaled: {
            int64_t X = 0;
            int64_t Y = 0;
            if (!LoadExprScaled(Left.FDataType, A, X) || !LoadExprScaled(Right.FDataType, B, Y))
                return SetInvalid(Token);
            // 128 bits hold any sum or product of two 64-bit numbers, so nothing can wrap before
            // the range test at the end.
            __int128 Result = 0;
            switch (Operator) {
                case eoADD: Result = static_cast<__int128>(X) + Y; break;
                case eoSUB: Result = static_cast<__int128>(X) - Y; break;
                case eoMUL: {
                    // Ten-thousandths times ten-thousandths: divide once, rounding half away.
                    const __int128 Product = static_cast<__int128>(X) * Y;
                    Result = (Product + (Product < 0 ? -5000 : 5000)) / 10000;
                    break;
                }
                case eoDIV: {
                    if (Y == 0) {
                        Token.SetNull();
                        return;
                    }
                    // Doubling the numerator keeps one extra binary digit for rounding. For 2 / 3
                    // it is 20000 * 10000 * 2 = 400000000; divided by 30000 that gives 13333, and
                    // (13333 + 1) / 2 is 6667, that is 0.6667.
                    const __int128 Numerator = static_cast<__int128>(X) * 10000 * 2;
                    __int128 Quotient = Numerator / Y;
                    Result = (Quotient + (Quotient < 0 ? -1 : 1)) / 2;
                    break;
                }
                default: return SetInvalid(Token);
            }
            // Must stand before the cast, which would silently drop the upper half of a larger
            // result.
            if (Result > INT64_MAX || Result < INT64_MIN) return SetInvalid(Token);
            return SetExprScaled(Token, static_cast<int64_t>(Result));
        }
        case ekShift: {
            // The date or time may be on either side of the operator; the other operand is the
            // whole-number amount. It counts days for a date and milliseconds for a time or
            // timestamp.
            const bool LeftTime = IsExprDateTimeType(Left.FDataType);
            const TOMBRIXExprToken& When = LeftTime ? Left : Right;
            const TOMBRIXExprToken& By = LeftTime ? Right : Left;
            int64_t Amount = LoadExprInteger(By.FDataType, By.Value());
            if (Operator == eoSUB) {
                if (Amount == INT64_MIN) return SetInvalid(Token);
                Amount = -Amount;
            }
            switch (When.FDataType) {
                case dtDate: {
                    int64_t Day = 0;
                    if (__builtin_add_overflow(static_cast<int64_t>(LoadLEInt32(When.Value())), Amount, &Day))
                        return SetInvalid(Token);
                    return SetExprInteger(Token, Day);
                }
                case dtTime: {
                    // Time of day arithmetic: the clock wraps at midnight.
                    int64_t Ms = (static_cast<int64_t>(LoadLEInt32(When.Value())) + Amount % OMBRIX_MSECS_PER_DAY) %
                                 OMBRIX_MSECS_PER_DAY;
                    // The remainder keeps the sign of a negative sum: 1000 less 2000 is -1000, and
                    // adding a day gives 86399000, or 23:59:59.
                    if (Ms < 0) Ms += OMBRIX_MSECS_PER_DAY;
                    return SetExprInteger(Token, Ms);
                }
                default:
                    return SetExprFloat(Token, LoadLEDouble(When.Value()) + static_cast<double>(Amount));
            }
        }
        case ekDifference: {
            // A timestamp less another moment is a float number of milliseconds. Otherwise the
            // stored integers are subtracted, which gives days for dates and milliseconds for
            // times.
            if (Left.FDataType == dtTimestamp)
                return SetExprFloat(Token, LoadLEDouble(A) - LoadExprMilliseconds(Right.FDataType, B));
            return SetExprInteger(Token, LoadExprInteger(Left.FDataType, A) - LoadExprInteger(Right.FDataType, B));
        }
        default:
            Token.SetNull();
            return;
    }
}

// Handles the operators that take an argument list, with the tested value as argument 0. The NOT
// forms are the exact opposite of the plain ones, so where NULL makes LIKE false it makes NOT LIKE
// true.
void TOMBRIXExprEvaluator::EvaluateExtended(TOMBRIXExprToken& Token, const uint8_t* RecordData) {
    TOMBRIXExprToken* Tested = Token.GetArgumentExpToken(0);
    if (Tested == nullptr) {
        Token.SetNull();
        return;
    }
    switch (Token.FTokenOperator) {
        case eoLIKE:
        case eoNOTLIKE: {
            const bool Matched = EvaluateLike(Token, RecordData);
            SetExprBoolean(Token, Token.FTokenOperator == eoLIKE ? Matched : !Matched);
            return;
        }
        case eoBETWEEN:
        case eoNOTBETWEEN: {
            TOMBRIXExprToken* Low = Token.GetArgumentExpToken(1);
            TOMBRIXExprToken* High = Token.GetArgumentExpToken(2);
            bool Inside = false;
            if (Low != nullptr && High != nullptr) {
                Evaluate(*Tested, RecordData);
                Evaluate(*Low, RecordData);
                // The bounds are taken in the order written and are not swapped: 5 BETWEEN 10 AND
                // 1 already fails at the lower one, and the upper one is then not evaluated.
                Inside = ValuesOrdered(eoGE, *Tested, *Low, ekDynamic, nullptr);
                if (Inside) {
                    Evaluate(*High, RecordData);
                    Inside = ValuesOrdered(eoLE, *Tested, *High, ekDynamic, nullptr);
                }
            }
            SetExprBoolean(Token, Token.FTokenOperator == eoBETWEEN ? Inside : !Inside);
            return;
        }
        case eoIN:
        case eoNOTIN: {
            Evaluate(*Tested, RecordData);
            bool Found = false;
            // The list starts at argument 1 and is evaluated only up to the first match. A NULL
            // tested value is found if the list holds a NULL.
            for (uint32_t I = 1; I < Token.ArgumentCount() && !Found; ++I) {
                TOMBRIXExprToken* Element = Token.GetArgumentExpToken(I);
                if (Element == nullptr) continue;
                Evaluate(*Element, RecordData);
                Found = ValuesEqual(*Tested, *Element, ekDynamic);
            }
            SetExprBoolean(Token, Token.FTokenOperator == eoIN ? Found : !Found);
            return;
        }
        case eoSUBIN:
        case eoNOTSUBIN: {
            // The tested value is computed before the callback, so that it is ready in its node.
            // Without a callback nothing is found, which makes the NOT form true.
            Evaluate(*Tested, RecordData);
            const bool Found = OnSubSelect ? OnSubSelect(Token, RecordData) : false;
            SetExprBoolean(Token, Token.FTokenOperator == eoSUBIN ? Found : !Found);
            return;
        }
        default:
            Token.SetNull();
            return;
    }
}

// Matches the tested text against the pattern, reusing the compiled form on the node. The caller
// has already made sure that argument 0 exists. A missing or NULL pattern, or a NULL tested value,
// gives false.
bool TOMBRIXExprEvaluator::EvaluateLike(TOMBRIXExprToken& Token, const uint8_t* RecordData) {
    TOMBRIXExprToken& Tested = *Token.GetArgumentExpToken(0);
    TOMBRIXExprToken* PatternToken = Token.GetArgumentExpToken(1);
    TOMBRIXExprToken* EscapeToken = Token.GetArgumentExpToken(2);
    if (PatternToken == nullptr) return false;
    Evaluate(Tested, RecordData);
    Evaluate(*PatternToken, RecordData);
    if (EscapeToken != nullptr) Evaluate(*EscapeToken, RecordData);
    if (Tested.FIsNull || PatternToken->FIsNull) return false;
    const std::string_view Pattern = TextOf(*PatternToken);
    std::string_view Escape;
    if (EscapeToken != nullptr && !EscapeToken->FIsNull) {
        const std::string_view EscapeText = TextOf(*EscapeToken);
        if (!EscapeText.empty())
            Escape = EscapeText.substr(0, ExprCharSize(FLocaleID, EscapeText.data(), EscapeText.data() + EscapeText.size()));
    }
    auto* Compiled = static_cast<TLikePattern*>(Token.FEvalCache.get());
    // A constant pattern and escape can change only with the locale, so the text comparison below
    // is skipped for them. Others are compared for each record and compiled again only when they
    // differ.
    const bool Fixed = PatternToken->FConstantTree && (EscapeToken == nullptr || EscapeToken->FConstantTree);
    const uint8_t* Classes = CharClasses();
    if (Compiled == nullptr || Compiled->LocaleID != FLocaleID ||
        (!Fixed && (Compiled->Pattern != Pattern || Compiled->Escape != Escape))) {
        if (Compiled == nullptr) {
            auto Fresh = std::make_unique<TLikePattern>();
            Compiled = Fresh.get();
            Token.FEvalCache = std::move(Fresh);
        }
        // Compile copies both texts, so the compiled form does not depend on the argument nodes,
        // which may be overwritten for the next record.
        Compiled->Compile(Pattern, Escape, FLocaleID, Classes);
    }
    // Uses the class table obtained above, which belongs to the same locale as the compiled
    // literals.
    return Compiled->Match(TextOf(Tested), Classes);
}

}  // namespace ombrix
