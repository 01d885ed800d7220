/*
 * Checks and stores the engine's settings, most of them in the manager that TOMBRIXEngineInstance
 * owns, and switches that manager on and off. Configuration text enters through AssignSetting,
 * which finds the name in kSettings, parses the text by the entry's kind and calls the typed
 * setter through the entry's function pointer. Code that calls a setter directly therefore meets
 * the same checks and adjustments. The setters ask CheckInactive before they change anything, so
 * settings have to be in place before SetActive(true). One process-wide object stands behind
 * OMBRIXEngine(), and Engine() hands out its manager.
 */
#include "engine/core/ombrix_engine.h"
#include "engine/support/ombrix_text.h"

#include <array>
#include <string_view>

namespace ombrix {

namespace {

constexpr const char* kEngineActive = "Cannot perform this operation when the engine is active";
constexpr const char* kEngineNotActive = "Cannot perform this operation when the engine is not active";

// Only the first character is looked at: "dat" becomes ".dat", "a.b" becomes ".a.b", and ".dat"
// stays as it is. The test for an empty value must come first because Value[0] is read next.
std::string WithLeadingPoint(const std::string& Value) {
    if (Value.empty() || Value[0] == '.') return Value;
    return "." + Value;
}

// Answers false for a text that is none of the six words, and then leaves Value as the caller set
// it. Other numbers are not Booleans here: "2" is unreadable, not true.
bool ParseBoolean(std::string_view Text, bool& Value) {
    Text = TrimmedView(Text);
    for (std::string_view Word : {"1", "true", "yes"}) {
        if (SameTextIgnoringCase(Text, Word)) {
            Value = true;
            return true;
        }
    }
    for (std::string_view Word : {"0", "false", "no"}) {
        if (SameTextIgnoringCase(Text, Word)) {
            Value = false;
            return true;
        }
    }
    return false;
}

// Accepts decimal digits only, so a sign, an inner blank or an empty text fails, while leading
// zeros pass ("007" gives 7). Value is written only on success.
bool ParseUnsigned(std::string_view Text, uint64_t Maximum, uint64_t& Value) {
    Text = TrimmedView(Text);
    if (Text.empty()) return false;
    uint64_t Result = 0;
    for (char C : Text) {
        if (C < '0' || C > '9') return false;
        Result = Result * 10 + static_cast<uint64_t>(C - '0');
        // Testing after each digit keeps Result at or below Maximum before the next
        // multiplication, so with the 32-bit maximum used here the 64-bit sum cannot overflow.
        // With Maximum 255, "256" goes 2, 25, 256 and fails at the last digit.
        if (Result > Maximum) return false;
    }
    Value = Result;
    return true;
}

// The kind picks the parser and the upper limit in AssignSetting. A new kind needs a case in that
// switch, otherwise its Number would reach the setter as 0.
enum TSettingKind : uint8_t { skBoolean, skByte, skWord, skCardinal, skText };

// Number holds a parsed Boolean (0 or 1) or integer; Text the text of a text setting.
using TSettingApply = void (*)(TOMBRIXEngine& Engine, uint64_t Number, const std::string& Text);

// Ties a setting's name to its parser and its setter. The kind must match the setter's parameter
// width, because the lambdas narrow Number with a plain cast: a skCardinal entry on a uint16_t
// setter would turn 65536 into 0.
struct TSettingEntry {
    const char* Name;
    TSettingKind Kind;
    TSettingApply Apply;
};

// The configurable settings, in the order configuration applies them.
const std::array<TSettingEntry, 27> kSettings = {{
    {"FilterRecordCounts", skBoolean,
     [](TOMBRIXEngine& E, uint64_t N, const std::string&) { E.SetFilterRecordCounts(N != 0); }},
    {"TableFilterIndexThreshhold", skByte,
     [](TOMBRIXEngine& E, uint64_t N, const std::string&) { E.SetTableFilterIndexThreshhold(static_cast<uint8_t>(N)); }},
    {"EngineSignature", skText, [](TOMBRIXEngine& E, uint64_t, const std::string& T) { E.SetEngineSignature(T); }},
    {"CreateTempTablesInDatabase", skBoolean,
     [](TOMBRIXEngine& E, uint64_t N, const std::string&) { E.SetCreateTempTablesInDatabase(N != 0); }},
    {"MaxTableDataBufferSize", skCardinal,
     [](TOMBRIXEngine& E, uint64_t N, const std::string&) { E.SetMaxTableDataBufferSize(static_cast<uint32_t>(N)); }},
    {"MaxTableDataBufferCount", skCardinal,
     [](TOMBRIXEngine& E, uint64_t N, const std::string&) { E.SetMaxTableDataBufferCount(static_cast<uint32_t>(N)); }},
    {"MaxTableIndexBufferSize", skCardinal,
     [](TOMBRIXEngine& E, uint64_t N, const std::string&) { E.SetMaxTableIndexBufferSize(static_cast<uint32_t>(N)); }},
    {"MaxTableIndexBufferCount", skCardinal,
     [](TOMBRIXEngine& E, uint64_t N, const std::string&) { E.SetMaxTableIndexBufferCount(static_cast<uint32_t>(N)); }},
    {"MaxTableBlobBufferSize", skCardinal,
     [](TOMBRIXEngine& E, uint64_t N, const std::string&) { E.SetMaxTableBlobBufferSize(static_cast<uint32_t>(N)); }},
    {"MaxTableBlobBufferCount", skCardinal,
     [](TOMBRIXEngine& E, uint64_t N, const std::string&) { E.SetMaxTableBlobBufferCount(static_cast<uint32_t>(N)); }},
    {"TableDataExtension", skText,
     [](TOMBRIXEngine& E, uint64_t, const std::string& T) { E.SetTableDataExtension(T); }},
    {"TableIndexExtension", skText,
     [](TOMBRIXEngine& E, uint64_t, const std::string& T) { E.SetTableIndexExtension(T); }},
    {"TableBlobExtension", skText,
     [](TOMBRIXEngine& E, uint64_t, const std::string& T) { E.SetTableBlobExtension(T); }},
    {"TableDataBackupExtension", skText,
     [](TOMBRIXEngine& E, uint64_t, const std::string& T) { E.SetTableDataBackupExtension(T); }},
    {"TableIndexBackupExtension", skText,
     [](TOMBRIXEngine& E, uint64_t, const std::string& T) { E.SetTableIndexBackupExtension(T); }},
    {"TableBlobBackupExtension", skText,
     [](TOMBRIXEngine& E, uint64_t, const std::string& T) { E.SetTableBlobBackupExtension(T); }},
    {"TableDataUpgradeExtension", skText,
     [](TOMBRIXEngine& E, uint64_t, const std::string& T) { E.SetTableDataUpgradeExtension(T); }},
    {"TableIndexUpgradeExtension", skText,
     [](TOMBRIXEngine& E, uint64_t, const std::string& T) { E.SetTableIndexUpgradeExtension(T); }},
    {"TableBlobUpgradeExtension", skText,
     [](TOMBRIXEngine& E, uint64_t, const std::string& T) { E.SetTableBlobUpgradeExtension(T); }},
    {"TableDataTempExtension", skText,
     [](TOMBRIXEngine& E, uint64_t, const std::string& T) { E.SetTableDataTempExtension(T); }},
    {"TableIndexTempExtension", skText,
     [](TOMBRIXEngine& E, uint64_t, const std::string& T) { E.SetTableIndexTempExtension(T); }},
    {"TableBlobTempExtension", skText,
     [](TOMBRIXEngine& E, uint64_t, const std::string& T) { E.SetTableBlobTempExtension(T); }},
    {"LockFileName", skText, [](TOMBRIXEngine& E, uint64_t, const std::string& T) { E.SetLockFileName(T); }},
    {"TableReadLockTimeout", skWord,
     [](TOMBRIXEngine& E, uint64_t N, const std::string&) { E.SetTableReadLockTimeout(static_cast<uint16_t>(N)); }},
    {"TableWriteLockTimeout", skWord,
     [](TOMBRIXEngine& E, uint64_t N, const std::string&) { E.SetTableWriteLockTimeout(static_cast<uint16_t>(N)); }},
    {"TableTransLockTimeout", skWord,
     [](TOMBRIXEngine& E, uint64_t N, const std::string&) { E.SetTableTransLockTimeout(static_cast<uint16_t>(N)); }},
    {"TableMaxReadLockCount", skWord,
     [](TOMBRIXEngine& E, uint64_t N, const std::string&) { E.SetTableMaxReadLockCount(static_cast<uint16_t>(N)); }},
}};

}  // namespace

// ---------------------------------------------------------------------------------------
// TOMBRIXEngineInstance

TOMBRIXEngineInstance::TOMBRIXEngineInstance() : FEngineManager(std::make_unique<TOMBRIXEngineManager>()) {}

TOMBRIXEngineInstance::~TOMBRIXEngineInstance() = default;  // the manager resets itself when still active

// ---------------------------------------------------------------------------------------
// TOMBRIXEngine

void TOMBRIXEngine::SetActive(bool Value) {
    // Makes a repeated call harmless: the manager is not initialised twice, nor reset when it is
    // already inactive.
    if (Value == Active()) return;
    if (Value) {
        Manager().Initialize(Manager().LockFileName);
    } else {
        Manager().Reset();
    }
}

// Setters call this before they assign, so a refused call leaves the old value in place.
void TOMBRIXEngine::CheckInactive() const {
    if (Active()) throw EOMBRIXError(kEngineActive);
}

void TOMBRIXEngine::CheckActive() const {
    if (!Active()) throw EOMBRIXError(kEngineNotActive);
}

void TOMBRIXEngine::SetEngineType(TOMBRIXEngineType Value) {
    // The check comes before the comparison, so even passing the current type raises an error
    // while the engine is active.
    CheckInactive();
    if (Value == FEngineType) return;
    FEngineType = Value;
    // IsServer mirrors FEngineType and has to change with it. On a new object, setting etClient
    // returns early above and leaves IsServer as the manager initialised it.
    Manager().IsServer = Value == etServer;
}

void TOMBRIXEngine::SetEngineSignature(const std::string& Value) {
    CheckInactive();
    if (Value == Manager().Signature) return;
    // Goes through the manager's own method instead of assigning the field as most setters do, and
    // only when the signature really differs.
    Manager().SetSignature(Value);
}

// The value lives in this object and not in the manager, yet it is refused while the engine is
// active like the other settings.
void TOMBRIXEngine::SetFilterRecordCounts(bool Value) {
    CheckInactive();
    FFilterRecordCounts = Value;
}

void TOMBRIXEngine::SetTableFilterIndexThreshhold(uint8_t Value) {
    CheckInactive();
    // 100 itself is accepted. From configuration, "150" fits the byte limit of 255, so
    // AssignSetting answers true although the old threshold stays.
    if (Value > 100) return;
    Manager().FilterIndexThreshhold = Value;
}

void TOMBRIXEngine::SetCreateTempTablesInDatabase(bool Value) {
    CheckInactive();
    Manager().TempTablesInDatabase = Value;
}

namespace {

// Raises small values without telling the caller: 4096 with a minimum of 8192 is stored as 8192,
// and 0 also becomes the minimum. There is no upper limit besides the 32-bit type.
void AssignAtLeast(uint32_t& Field, uint32_t Value, uint32_t Minimum) { Field = Value < Minimum ? Minimum : Value; }

}  // namespace

void TOMBRIXEngine::SetMaxTableDataBufferSize(uint32_t Value) {
    CheckInactive();
    AssignAtLeast(Manager().MaxDataBufferSize, Value, 8192);
}

void TOMBRIXEngine::SetMaxTableDataBufferCount(uint32_t Value) {
    CheckInactive();
    AssignAtLeast(Manager().MaxDataBufferCount, Value, 16);
}

void TOMBRIXEngine::SetMaxTableIndexBufferSize(uint32_t Value) {
    CheckInactive();
    AssignAtLeast(Manager().MaxIndexBufferSize, Value, 32768);
}

void TOMBRIXEngine::SetMaxTableIndexBufferCount(uint32_t Value) {
    CheckInactive();
    AssignAtLeast(Manager().MaxIndexBufferCount, Value, 8);
}

void TOMBRIXEngine::SetMaxTableBlobBufferSize(uint32_t Value) {
    CheckInactive();
    AssignAtLeast(Manager().MaxBlobBufferSize, Value, 8192);
}

void TOMBRIXEngine::SetMaxTableBlobBufferCount(uint32_t Value) {
    CheckInactive();
    AssignAtLeast(Manager().MaxBlobBufferCount, Value, 32);
}

// Common path of the twelve extension setters. Field is a reference into the manager, bound before
// the check runs, but it is written only after the check has passed.
void TOMBRIXEngine::SetExtension(std::string& Field, const std::string& Value) {
    CheckInactive();
    Field = WithLeadingPoint(Value);
}

void TOMBRIXEngine::SetTableDataExtension(const std::string& Value) { SetExtension(Manager().DataExtension, Value); }
void TOMBRIXEngine::SetTableIndexExtension(const std::string& Value) { SetExtension(Manager().IndexExtension, Value); }
void TOMBRIXEngine::SetTableBlobExtension(const std::string& Value) { SetExtension(Manager().BlobExtension, Value); }
void TOMBRIXEngine::SetTableDataBackupExtension(const std::string& Value) { SetExtension(Manager().DataBackupExtension, Value); }
void TOMBRIXEngine::SetTableIndexBackupExtension(const std::string& Value) { SetExtension(Manager().IndexBackupExtension, Value); }
void TOMBRIXEngine::SetTableBlobBackupExtension(const std::string& Value) { SetExtension(Manager().BlobBackupExtension, Value); }
void TOMBRIXEngine::SetTableDataUpgradeExtension(const std::string& Value) { SetExtension(Manager().DataUpgradeExtension, Value); }
void TOMBRIXEngine::SetTableIndexUpgradeExtension(const std::string& Value) { SetExtension(Manager().IndexUpgradeExtension, Value); }
void TOMBRIXEngine::SetTableBlobUpgradeExtension(const std::string& Value) { SetExtension(Manager().BlobUpgradeExtension, Value); }
void TOMBRIXEngine::SetTableDataTempExtension(const std::string& Value) { SetExtension(Manager().DataTempExtension, Value); }
void TOMBRIXEngine::SetTableIndexTempExtension(const std::string& Value) { SetExtension(Manager().IndexTempExtension, Value); }
void TOMBRIXEngine::SetTableBlobTempExtension(const std::string& Value) { SetExtension(Manager().BlobTempExtension, Value); }

// SetActive hands this name to Initialize, so it must be set before activation. The name is stored
// as given, with no check for an empty one.
void TOMBRIXEngine::SetLockFileName(const std::string& Value) {
    CheckInactive();
    Manager().LockFileName = Value;
}

// The three timeouts take the full range of 0 to 65535 seconds without adjustment, unlike the read
// lock count below.
void TOMBRIXEngine::SetTableReadLockTimeout(uint16_t Value) {
    CheckInactive();
    Manager().ReadLockTimeout = Value;
}

void TOMBRIXEngine::SetTableWriteLockTimeout(uint16_t Value) {
    CheckInactive();
    Manager().WriteLockTimeout = Value;
}

void TOMBRIXEngine::SetTableTransLockTimeout(uint16_t Value) {
    CheckInactive();
    Manager().TransLockTimeout = Value;
}

void TOMBRIXEngine::SetTableMaxReadLockCount(uint16_t Value) {
    CheckInactive();
    // Keeps the previous count instead of storing 0 or raising an error, so AssignSetting answers
    // true for "0" as well.
    if (Value == 0) return;
    Manager().MaxReadLockCount = Value;
}

// Searches the table in order and stops at the first name that matches. Parsing finishes before
// Apply is called, so an unreadable text never reaches a setter.
bool TOMBRIXEngine::AssignSetting(const std::string& Name, const std::string& Text) {
    for (const TSettingEntry& Entry : kSettings) {
        if (!SameTextIgnoringCase(Entry.Name, Name)) continue;
        uint64_t Number = 0;
        switch (Entry.Kind) {
            case skBoolean: {
                bool Value = false;
                if (!ParseBoolean(Text, Value)) return false;
                Number = Value ? 1 : 0;
                break;
            }
            case skByte:
                if (!ParseUnsigned(Text, 0xFF, Number)) return false;
                break;
            case skWord:
                if (!ParseUnsigned(Text, 0xFFFF, Number)) return false;
                break;
            case skCardinal:
                if (!ParseUnsigned(Text, 0xFFFFFFFF, Number)) return false;
                break;
            case skText:
                // A text setting gets Text untouched, surrounding blanks included, and Number
                // stays 0 because the text lambdas ignore it.
                break;
        }
        // The setter may throw here while the engine is active; false is answered only for an
        // unknown name or unreadable text.
        Entry.Apply(*this, Number, Text);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// The globals

TOMBRIXEngine& OMBRIXEngine() {
    // Built on the first call and destroyed at program exit, so code running in other static
    // destructors must not count on it still being there.
    static TOMBRIXEngine Instance;
    return Instance;
}

TOMBRIXEngineManager& Engine() { return OMBRIXEngine().Manager(); }

}  // namespace ombrix
