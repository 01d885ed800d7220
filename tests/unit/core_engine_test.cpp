// The engine settings object, the engine lifecycle, hooks and the custom function registry.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_version.h"

namespace ombrix {
namespace {

// Exercises the engine on two levels: TOMBRIXEngine through its setters and getters, and the
// TOMBRIXEngineManager behind it, whose public fields show what a setter or Initialize left there.
// The settings tests are driven by the const tables kExtensions, kBuffers and kSetters, and
// Snapshot flattens the settings into one string so that a test can compare the state before and
// after a call. FailureOf turns a thrown error into text, which is how a refused call is matched
// with kActiveMessage. The lifecycle, function and hook tests build their own manager and set
// hooks on it, while FakeSession and Tracked count marks and destructions.
constexpr const char* kActiveMessage = "Cannot perform this operation when the engine is active";

// Runs the action and gives back its error as text, or an empty string if nothing was thrown. The
// prefix keeps the two error classes apart: a test that expects the bare kActiveMessage also
// proves that the error was not an EOMBRIXEngineError. Exceptions outside these two classes pass
// through and fail the calling test.
std::string FailureOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EOMBRIXEngineError& E) {
        return std::string("engine error ") + E.what();
    } catch (const EOMBRIXError& E) {
        return E.Message();
    }
    return std::string();
}

// Reads a settings object that was never activated, so these are the values the constructor
// leaves. Tests further down rely on several of them, for example 90 for the read lock timeout and
// 32768 for the data buffer size after a refused text.
TEST(CoreEngineSettings, Defaults) {
    TOMBRIXEngine Settings;
    EXPECT_FALSE(Settings.Active());
    EXPECT_EQ(Settings.EngineType(), etClient);
    EXPECT_EQ(Settings.EngineSignature(), "OMBRIX4ENG");
    EXPECT_EQ(Settings.EngineSignature().size(), 10u);
    // The digest must already match the signature at construction, before any call of
    // SetEngineSignature.
    EXPECT_EQ(Settings.Manager().SignatureDigest, MD5Digest(std::string_view("OMBRIX4ENG")));
    EXPECT_TRUE(Settings.FilterRecordCounts());
    EXPECT_EQ(Settings.TableFilterIndexThreshhold(), 1);
    EXPECT_FALSE(Settings.CreateTempTablesInDatabase());
    EXPECT_EQ(Settings.MaxTableDataBufferSize(), 32768u);
    EXPECT_EQ(Settings.MaxTableDataBufferCount(), 8192u);
    EXPECT_EQ(Settings.MaxTableIndexBufferSize(), 65536u);
    EXPECT_EQ(Settings.MaxTableIndexBufferCount(), 8192u);
    EXPECT_EQ(Settings.MaxTableBlobBufferSize(), 32768u);
    EXPECT_EQ(Settings.MaxTableBlobBufferCount(), 8192u);
    EXPECT_EQ(Settings.TableDataExtension(), ".dat");
    EXPECT_EQ(Settings.TableIndexExtension(), ".idx");
    EXPECT_EQ(Settings.TableBlobExtension(), ".blb");
    EXPECT_EQ(Settings.TableDataBackupExtension(), ".dbk");
    EXPECT_EQ(Settings.TableIndexBackupExtension(), ".ibk");
    EXPECT_EQ(Settings.TableBlobBackupExtension(), ".bbk");
    EXPECT_EQ(Settings.TableDataUpgradeExtension(), ".dup");
    EXPECT_EQ(Settings.TableIndexUpgradeExtension(), ".iup");
    EXPECT_EQ(Settings.TableBlobUpgradeExtension(), ".bup");
    EXPECT_EQ(Settings.TableDataTempExtension(), ".dat");
    EXPECT_EQ(Settings.TableIndexTempExtension(), ".idx");
    EXPECT_EQ(Settings.TableBlobTempExtension(), ".blb");
    EXPECT_EQ(Settings.LockFileName(), "ombrix.lck");
    EXPECT_EQ(Settings.TableReadLockTimeout(), 90);
    EXPECT_EQ(Settings.TableWriteLockTimeout(), 90);
    EXPECT_EQ(Settings.TableTransLockTimeout(), 90);
    EXPECT_EQ(Settings.TableMaxReadLockCount(), 100);
    // The limits and the lock layout wait for Initialize.
    EXPECT_EQ(Settings.Manager().MaximumFileSize, 0);
    EXPECT_EQ(Settings.Manager().FileLockByte, 0);
}

// Pairs a getter with its setter as member function pointers, so that one loop can run the same
// checks on each extension. Name serves only to identify the row in a failure message.
struct ExtensionProperty {
    const char* Name;
    const std::string& (TOMBRIXEngine::*Get)() const;
    void (TOMBRIXEngine::*Set)(const std::string&);
};

// Snapshot walks this table too. If a row were dropped, its extension would vanish from the
// snapshot and EverySetterChangesItsSetting would fail for that setter.
const ExtensionProperty kExtensions[] = {
    {"Data", &TOMBRIXEngine::TableDataExtension, &TOMBRIXEngine::SetTableDataExtension},
    {"Index", &TOMBRIXEngine::TableIndexExtension, &TOMBRIXEngine::SetTableIndexExtension},
    {"Blob", &TOMBRIXEngine::TableBlobExtension, &TOMBRIXEngine::SetTableBlobExtension},
    {"DataBackup", &TOMBRIXEngine::TableDataBackupExtension, &TOMBRIXEngine::SetTableDataBackupExtension},
    {"IndexBackup", &TOMBRIXEngine::TableIndexBackupExtension, &TOMBRIXEngine::SetTableIndexBackupExtension},
    {"BlobBackup", &TOMBRIXEngine::TableBlobBackupExtension, &TOMBRIXEngine::SetTableBlobBackupExtension},
    {"DataUpgrade", &TOMBRIXEngine::TableDataUpgradeExtension, &TOMBRIXEngine::SetTableDataUpgradeExtension},
    {"IndexUpgrade", &TOMBRIXEngine::TableIndexUpgradeExtension, &TOMBRIXEngine::SetTableIndexUpgradeExtension},
    {"BlobUpgrade", &TOMBRIXEngine::TableBlobUpgradeExtension, &TOMBRIXEngine::SetTableBlobUpgradeExtension},
    {"DataTemp", &TOMBRIXEngine::TableDataTempExtension, &TOMBRIXEngine::SetTableDataTempExtension},
    {"IndexTemp", &TOMBRIXEngine::TableIndexTempExtension, &TOMBRIXEngine::SetTableIndexTempExtension},
    {"BlobTemp", &TOMBRIXEngine::TableBlobTempExtension, &TOMBRIXEngine::SetTableBlobTempExtension},
};

// The rule looks at the first character only: "xyz" becomes ".xyz", ".abc" stays as it is, and
// "a.b" becomes ".a.b" because a point further inside does not count.
TEST(CoreEngineSettings, ExtensionsGetALeadingPoint) {
    for (const ExtensionProperty& Property : kExtensions) {
        TOMBRIXEngine Settings;
        (Settings.*Property.Set)("xyz");
        EXPECT_EQ((Settings.*Property.Get)(), ".xyz") << Property.Name;
        (Settings.*Property.Set)(".abc");
        EXPECT_EQ((Settings.*Property.Get)(), ".abc") << Property.Name;
        (Settings.*Property.Set)("a.b");
        EXPECT_EQ((Settings.*Property.Get)(), ".a.b") << Property.Name;
    }
    // Each extension has its own field.
    TOMBRIXEngine Settings;
    // The loop above would still pass if two properties shared one field, since it reads back only
    // what it has just set. Here the manager's field is read directly and a neighbouring extension
    // must keep its default.
    Settings.SetTableBlobBackupExtension("q");
    EXPECT_EQ(Settings.TableBlobBackupExtension(), ".q");
    EXPECT_EQ(Settings.Manager().BlobBackupExtension, ".q");
    EXPECT_EQ(Settings.TableIndexBackupExtension(), ".ibk");
}

// A value above 100 is dropped, not cut to 100. Setting 40 first makes the difference visible:
// after 101 the result is still 40, where clamping would give 100 and a reset would give 1.
TEST(CoreEngineSettings, ThresholdAbove100IsIgnored) {
    TOMBRIXEngine Settings;
    Settings.SetTableFilterIndexThreshhold(40);
    Settings.SetTableFilterIndexThreshhold(101);
    EXPECT_EQ(Settings.TableFilterIndexThreshhold(), 40);
    Settings.SetTableFilterIndexThreshhold(255);
    EXPECT_EQ(Settings.TableFilterIndexThreshhold(), 40);
    Settings.SetTableFilterIndexThreshhold(100);
    EXPECT_EQ(Settings.TableFilterIndexThreshhold(), 100);
    // Zero is a valid threshold and must be stored, unlike the zero that SetTableMaxReadLockCount
    // ignores.
    Settings.SetTableFilterIndexThreshhold(0);
    EXPECT_EQ(Settings.Manager().FilterIndexThreshhold, 0);
}

// One row for each buffer size or count, again with member function pointers so that a single loop
// covers them.
struct BufferProperty {
    const char* Name;
    uint32_t (TOMBRIXEngine::*Get)() const;
    void (TOMBRIXEngine::*Set)(uint32_t);
    // The floor to which smaller values are raised. It must be at least 1, because the test passes
    // Minimum - 1 and the type is unsigned.
    uint32_t Minimum;
};

// Also read by Snapshot, so a buffer setting added to the engine needs a row here to be covered by
// the before-and-after comparisons.
const BufferProperty kBuffers[] = {
    {"DataBufferSize", &TOMBRIXEngine::MaxTableDataBufferSize, &TOMBRIXEngine::SetMaxTableDataBufferSize, 8192},
    {"DataBufferCount", &TOMBRIXEngine::MaxTableDataBufferCount, &TOMBRIXEngine::SetMaxTableDataBufferCount, 16},
    {"IndexBufferSize", &TOMBRIXEngine::MaxTableIndexBufferSize, &TOMBRIXEngine::SetMaxTableIndexBufferSize, 32768},
    {"IndexBufferCount", &TOMBRIXEngine::MaxTableIndexBufferCount, &TOMBRIXEngine::SetMaxTableIndexBufferCount, 8},
    {"BlobBufferSize", &TOMBRIXEngine::MaxTableBlobBufferSize, &TOMBRIXEngine::SetMaxTableBlobBufferSize, 8192},
    {"BlobBufferCount", &TOMBRIXEngine::MaxTableBlobBufferCount, &TOMBRIXEngine::SetMaxTableBlobBufferCount, 32},
};

// Probes both sides of each floor: one below and zero are raised to it, the floor itself and one
// above are kept. For DataBufferSize that means 8191 and 0 give 8192, while 8193 stays 8193.
TEST(CoreEngineSettings, BufferSettingsAreRaisedToTheirMinimum) {
    for (const BufferProperty& Property : kBuffers) {
        TOMBRIXEngine Settings;
        (Settings.*Property.Set)(Property.Minimum - 1);
        EXPECT_EQ((Settings.*Property.Get)(), Property.Minimum) << Property.Name;
        (Settings.*Property.Set)(0);
        EXPECT_EQ((Settings.*Property.Get)(), Property.Minimum) << Property.Name;
        (Settings.*Property.Set)(Property.Minimum);
        EXPECT_EQ((Settings.*Property.Get)(), Property.Minimum) << Property.Name;
        (Settings.*Property.Set)(Property.Minimum + 1);
        EXPECT_EQ((Settings.*Property.Get)(), Property.Minimum + 1) << Property.Name;
    }
    TOMBRIXEngine Settings;
    // A value that is too low replaces the current one with the floor: 1000 gives 32768, not the
    // default 65536 that would remain if the call were ignored. The manager's field is read to
    // show that the raised value is what gets stored.
    Settings.SetMaxTableIndexBufferSize(1000);
    EXPECT_EQ(Settings.Manager().MaxIndexBufferSize, 32768u);
    Settings.SetMaxTableBlobBufferCount(5);
    EXPECT_EQ(Settings.Manager().MaxBlobBufferCount, 32u);
}

// The 7 separates two outcomes: ignoring zero leaves 7, while falling back to the default would
// give 100.
TEST(CoreEngineSettings, MaxReadLockCountZeroIsIgnored) {
    TOMBRIXEngine Settings;
    Settings.SetTableMaxReadLockCount(7);
    Settings.SetTableMaxReadLockCount(0);
    EXPECT_EQ(Settings.TableMaxReadLockCount(), 7);
}

TEST(CoreEngineSettings, SignatureRecomputesTheDigest) {
    TOMBRIXEngine Settings;
    Settings.SetEngineSignature("MySignature");
    EXPECT_EQ(Settings.EngineSignature(), "MySignature");
    EXPECT_EQ(Settings.Manager().SignatureDigest, MD5Digest(std::string_view("MySignature")));
    // The default digest stays tied to the built-in signature, so it does not follow the change
    // made above.
    EXPECT_EQ(Settings.Manager().DefaultSignatureDigest(), MD5Digest(std::string_view(OMBRIX_DEFAULT_ENGINE_SIGNATURE)));
}

// The server flag has to follow the type in both directions. Going back to etClient shows that it
// is cleared again and not merely set once.
TEST(CoreEngineSettings, EngineTypeSetsIsServer) {
    TOMBRIXEngine Settings;
    Settings.SetEngineType(etServer);
    EXPECT_TRUE(Settings.Manager().IsServer);
    Settings.SetEngineType(etClient);
    EXPECT_FALSE(Settings.Manager().IsServer);
}

// Every setter, each with a value that differs from the default.
const std::vector<std::pair<const char*, std::function<void(TOMBRIXEngine&)>>> kSetters = {
    {"EngineSignature", [](TOMBRIXEngine& E) { E.SetEngineSignature("Other"); }},
    {"FilterRecordCounts", [](TOMBRIXEngine& E) { E.SetFilterRecordCounts(false); }},
    {"TableFilterIndexThreshhold", [](TOMBRIXEngine& E) { E.SetTableFilterIndexThreshhold(50); }},
    {"CreateTempTablesInDatabase", [](TOMBRIXEngine& E) { E.SetCreateTempTablesInDatabase(true); }},
    {"MaxTableDataBufferSize", [](TOMBRIXEngine& E) { E.SetMaxTableDataBufferSize(100000); }},
    {"MaxTableDataBufferCount", [](TOMBRIXEngine& E) { E.SetMaxTableDataBufferCount(100); }},
    {"MaxTableIndexBufferSize", [](TOMBRIXEngine& E) { E.SetMaxTableIndexBufferSize(100000); }},
    {"MaxTableIndexBufferCount", [](TOMBRIXEngine& E) { E.SetMaxTableIndexBufferCount(100); }},
    {"MaxTableBlobBufferSize", [](TOMBRIXEngine& E) { E.SetMaxTableBlobBufferSize(100000); }},
    {"MaxTableBlobBufferCount", [](TOMBRIXEngine& E) { E.SetMaxTableBlobBufferCount(100); }},
    {"TableDataExtension", [](TOMBRIXEngine& E) { E.SetTableDataExtension("x1"); }},
    {"TableIndexExtension", [](TOMBRIXEngine& E) { E.SetTableIndexExtension("x2"); }},
    {"TableBlobExtension", [](TOMBRIXEngine& E) { E.SetTableBlobExtension("x3"); }},
    {"TableDataBackupExtension", [](TOMBRIXEngine& E) { E.SetTableDataBackupExtension("x4"); }},
    {"TableIndexBackupExtension", [](TOMBRIXEngine& E) { E.SetTableIndexBackupExtension("x5"); }},
    {"TableBlobBackupExtension", [](TOMBRIXEngine& E) { E.SetTableBlobBackupExtension("x6"); }},
    {"TableDataUpgradeExtension", [](TOMBRIXEngine& E) { E.SetTableDataUpgradeExtension("x7"); }},
    {"TableIndexUpgradeExtension", [](TOMBRIXEngine& E) { E.SetTableIndexUpgradeExtension("x8"); }},
    {"TableBlobUpgradeExtension", [](TOMBRIXEngine& E) { E.SetTableBlobUpgradeExtension("x9"); }},
    {"TableDataTempExtension", [](TOMBRIXEngine& E) { E.SetTableDataTempExtension("y1"); }},
    {"TableIndexTempExtension", [](TOMBRIXEngine& E) { E.SetTableIndexTempExtension("y2"); }},
    {"TableBlobTempExtension", [](TOMBRIXEngine& E) { E.SetTableBlobTempExtension("y3"); }},
    {"LockFileName", [](TOMBRIXEngine& E) { E.SetLockFileName("other.lck"); }},
    {"TableReadLockTimeout", [](TOMBRIXEngine& E) { E.SetTableReadLockTimeout(5); }},
    {"TableWriteLockTimeout", [](TOMBRIXEngine& E) { E.SetTableWriteLockTimeout(5); }},
    {"TableTransLockTimeout", [](TOMBRIXEngine& E) { E.SetTableTransLockTimeout(5); }},
    {"TableMaxReadLockCount", [](TOMBRIXEngine& E) { E.SetTableMaxReadLockCount(5); }},
    {"EngineType", [](TOMBRIXEngine& E) { E.SetEngineType(etServer); }},
};

// Every setting as text, to compare the whole state before and after.
std::string Snapshot(const TOMBRIXEngine& E) {
    // A setting that is not added here is invisible to every test that compares snapshots. Limits
    // and lock positions filled in by Initialize are left out, so the text describes the settings
    // only.
    std::string Text;
    // The separator keeps neighbouring values apart. Without it, 1 followed by 12 and 11 followed
    // by 2 would both read "112" and a change could go unnoticed.
    auto Add = [&Text](const std::string& Value) { Text += Value + "|"; };
    Add(E.EngineSignature());
    // The digest is recorded next to the signature, so a digest that changed on its own would show
    // up as well.
    Add(MD5DigestToHex(E.Manager().SignatureDigest));
    Add(std::to_string(E.FilterRecordCounts()));
    Add(std::to_string(E.TableFilterIndexThreshhold()));
    Add(std::to_string(E.CreateTempTablesInDatabase()));
    for (const BufferProperty& Property : kBuffers) Add(std::to_string((E.*Property.Get)()));
    for (const ExtensionProperty& Property : kExtensions) Add((E.*Property.Get)());
    Add(E.LockFileName());
    Add(std::to_string(E.TableReadLockTimeout()));
    Add(std::to_string(E.TableWriteLockTimeout()));
    Add(std::to_string(E.TableTransLockTimeout()));
    Add(std::to_string(E.TableMaxReadLockCount()));
    Add(std::to_string(E.EngineType()));
    Add(std::to_string(E.Manager().IsServer));
    return Text;
}

// Each setter gets a fresh object, so the comparison starts from the defaults and one setter
// cannot hide another. The value in kSetters must survive the setter's own rules: a threshold of
// 101, for instance, would be ignored and fail here.
TEST(CoreEngineSettings, EverySetterChangesItsSetting) {
    for (const auto& [Name, Set] : kSetters) {
        TOMBRIXEngine Settings;
        const std::string Before = Snapshot(Settings);
        Set(Settings);
        EXPECT_NE(Snapshot(Settings), Before) << Name;
    }
}

// Runs the whole kSetters table against an active engine, then shows that deactivating makes a
// setter work again.
TEST(CoreEngineSettings, SettersFailWhileActiveAndChangeNothing) {
    TOMBRIXEngine Settings;
    Settings.SetActive(true);
    ASSERT_TRUE(Settings.Active());
    // Taken after activation, so that anything activation itself changes is not blamed on the
    // refused setters.
    const std::string Before = Snapshot(Settings);
    for (const auto& [Name, Set] : kSetters) {
        // The init capture gives the lambda an ordinary reference to the setter. Set is a
        // structured binding, and before C++20 a lambda cannot capture one directly.
        EXPECT_EQ(FailureOf([&, &Set = Set] { Set(Settings); }), kActiveMessage) << Name;
    }
    // The current value is refused as well: the engine is checked first.
    EXPECT_EQ(FailureOf([&] { Settings.SetLockFileName(Settings.LockFileName()); }), kActiveMessage);
    // One comparison after the loop is enough: if a setter had stored its value before throwing,
    // the difference would still be here.
    EXPECT_EQ(Snapshot(Settings), Before);
    Settings.SetActive(false);
    Settings.SetTableReadLockTimeout(5);
    EXPECT_EQ(Settings.TableReadLockTimeout(), 5);
}

// The two checks are opposites: in either state one throws and the other passes.
TEST(CoreEngineSettings, CheckActiveAndInactive) {
    TOMBRIXEngine Settings;
    EXPECT_EQ(FailureOf([&] { Settings.CheckActive(); }), "Cannot perform this operation when the engine is not active");
    EXPECT_EQ(FailureOf([&] { Settings.CheckInactive(); }), "");
    Settings.SetActive(true);
    EXPECT_EQ(FailureOf([&] { Settings.CheckActive(); }), "");
    EXPECT_EQ(FailureOf([&] { Settings.CheckInactive(); }), kActiveMessage);
}

// One row of the AssignSetting table: what is assigned, whether the call returns true, and what
// the setting holds afterwards.
struct AssignCase {
    const char* Name;
    const char* Text;
    // True means the text could be read as the setting's kind, not that this value was stored.
    // "101" for the threshold is accepted and still leaves 1, and "100" for the data buffer size
    // is accepted but stored as 8192.
    bool Accepted;
    // Null for names that are not assignable settings, where there is no value to read back. For a
    // refused text it is the default.
    const char* Expected;  // the setting's value afterwards, as text
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char may hold.
std::string Lower(std::string Text) {
    for (char& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Text;
}

// The value of a setting named in any case, as text.
std::string SettingText(const TOMBRIXEngine& E, const std::string& AnyCaseName) {
    // Folding the name lets the table use spellings such as "LOCKFILENAME" and still find the
    // getter.
    const std::string Name = Lower(AnyCaseName);
    if (Name == "filterrecordcounts") return E.FilterRecordCounts() ? "true" : "false";
    if (Name == "createtemptablesindatabase") return E.CreateTempTablesInDatabase() ? "true" : "false";
    if (Name == "tablefilterindexthreshhold") return std::to_string(E.TableFilterIndexThreshhold());
    if (Name == "maxtabledatabuffersize") return std::to_string(E.MaxTableDataBufferSize());
    if (Name == "maxtableblobbuffercount") return std::to_string(E.MaxTableBlobBufferCount());
    if (Name == "tablereadlocktimeout") return std::to_string(E.TableReadLockTimeout());
    if (Name == "tablemaxreadlockcount") return std::to_string(E.TableMaxReadLockCount());
    if (Name == "tabledataextension") return E.TableDataExtension();
    if (Name == "tableblobtempextension") return E.TableBlobTempExtension();
    if (Name == "enginesignature") return E.EngineSignature();
    if (Name == "lockfilename") return E.LockFileName();
    // Only the settings used in the parameter table are covered. A new row for another setting
    // with an expected text reads "?" and fails until its getter is added above.
    return "?";
}

class CoreAssignSetting : public ::testing::TestWithParam<AssignCase> {};

// Each row starts from a fresh object. The return value, the unchanged state after a refusal and
// the final value are checked separately, since a call can succeed without storing the given
// number.
TEST_P(CoreAssignSetting, ParsesByKind) {
    const AssignCase& Case = GetParam();
    TOMBRIXEngine Settings;
    const std::string Before = Snapshot(Settings);
    EXPECT_EQ(Settings.AssignSetting(Case.Name, Case.Text), Case.Accepted) << Case.Name << " = '" << Case.Text << "'";
    // The whole snapshot is compared and not just the named setting, so a refused text that
    // altered some other setting would be caught too.
    if (!Case.Accepted) {
        EXPECT_EQ(Snapshot(Settings), Before) << "a refused text must change nothing";
    }
    if (Case.Expected != nullptr) {
        EXPECT_EQ(SettingText(Settings, Case.Name), Case.Expected) << Case.Name << " = '" << Case.Text << "'";
    }
}

// The numeric rows sit on the edges of each type: 4294967295 fits in 32 bits and 4294967296 does
// not, 65535 fits the timeout and 65536 is refused. Blanks around a value are tolerated, but a
// sign, a hexadecimal prefix or trailing letters make it unreadable. Numbers that can be read then
// go through the setter's own rules, which is why a blob buffer count of "5" ends as 32 and a read
// lock count of "0" leaves 100.
INSTANTIATE_TEST_SUITE_P(
    Core, CoreAssignSetting,
    ::testing::Values(
        AssignCase{"FilterRecordCounts", "0", true, "false"}, AssignCase{"FilterRecordCounts", "no", true, "false"},
        AssignCase{"FilterRecordCounts", "FALSE", true, "false"}, AssignCase{"FilterRecordCounts", " No ", true, "false"},
        AssignCase{"CreateTempTablesInDatabase", "1", true, "true"},
        AssignCase{"CreateTempTablesInDatabase", "Yes", true, "true"},
        AssignCase{"CreateTempTablesInDatabase", "true", true, "true"},
        AssignCase{"CreateTempTablesInDatabase", "2", false, "false"},
        AssignCase{"CreateTempTablesInDatabase", "maybe", false, "false"},
        AssignCase{"CreateTempTablesInDatabase", "", false, "false"},
        AssignCase{"TableFilterIndexThreshhold", "50", true, "50"},
        AssignCase{"TableFilterIndexThreshhold", "101", true, "1"},  // readable, then ignored by the setter
        AssignCase{"TableFilterIndexThreshhold", "256", false, "1"},
        AssignCase{"TableFilterIndexThreshhold", "-1", false, "1"},
        AssignCase{"MaxTableDataBufferSize", "4294967295", true, "4294967295"},
        AssignCase{"MaxTableDataBufferSize", "4294967296", false, "32768"},
        AssignCase{"MaxTableDataBufferSize", " 65536 ", true, "65536"},
        AssignCase{"MaxTableDataBufferSize", "100", true, "8192"},
        AssignCase{"MaxTableDataBufferSize", "12abc", false, "32768"},
        AssignCase{"MaxTableDataBufferSize", "0x100", false, "32768"},
        AssignCase{"MaxTableDataBufferSize", "+5", false, "32768"},
        AssignCase{"MaxTableBlobBufferCount", "5", true, "32"},
        AssignCase{"TableReadLockTimeout", "65535", true, "65535"},
        AssignCase{"TableReadLockTimeout", "65536", false, "90"},
        AssignCase{"TableMaxReadLockCount", "0", true, "100"},
        AssignCase{"tabledataextension", "dat2", true, ".dat2"},
        AssignCase{"TableBlobTempExtension", ".tmb", true, ".tmb"},
        AssignCase{"EngineSignature", "My Sig", true, "My Sig"},
        AssignCase{"LOCKFILENAME", "db.lock", true, "db.lock"}, AssignCase{"NoSuchSetting", "1", false, nullptr},
        AssignCase{"Active", "1", false, nullptr}, AssignCase{"", "", false, nullptr}));

// The order of checks matters here. An unknown name or an unreadable text returns false before the
// setter is reached, so only a valid assignment meets the active check and throws.
TEST(CoreAssignSettingActive, FailsLikeTheSetterWhileActive) {
    TOMBRIXEngine Settings;
    Settings.SetActive(true);
    EXPECT_EQ(FailureOf([&] { Settings.AssignSetting("LockFileName", "x.lck"); }), kActiveMessage);
    EXPECT_EQ(Settings.LockFileName(), "ombrix.lck");
    EXPECT_FALSE(Settings.AssignSetting("NoSuchSetting", "x"));
    EXPECT_FALSE(Settings.AssignSetting("TableReadLockTimeout", "abc"));
}

// Follows one activation from start to end: the name set beforehand reaches the manager, the
// limits and lock positions get their values, and deactivation takes back the initialized state
// and the locale list.
TEST(CoreEngineLifecycle, InitializeSetsLimitsAndLockLayout) {
    TOMBRIXEngine Settings;
    Settings.SetLockFileName("custom.lck");
    Settings.SetActive(true);
    // A reference and not a copy, so the checks after SetActive(false) see the manager's new
    // state.
    const TOMBRIXEngineManager& M = Settings.Manager();
    EXPECT_TRUE(M.Initialized);
    EXPECT_EQ(M.LockFileName, "custom.lck");
    EXPECT_EQ(M.MaximumFileSize, 128000000000LL);
    EXPECT_EQ(M.MaximumNumRecords, 1000000000u);
    // File and record locks both start at the highest signed 64-bit offset. The positions below
    // are lower offsets, reached by subtracting lock ranges.
    EXPECT_EQ(M.FileLockByte, 0x7FFFFFFFFFFFFFFFLL);
    EXPECT_EQ(M.RecordLockByte, 0x7FFFFFFFFFFFFFFFLL);
    EXPECT_EQ(M.FileLockRange, 0xFFFF);
    EXPECT_EQ(M.TransLockRange, 4096);
    EXPECT_EQ(M.ReadLockRange, 0xFFFF);
    EXPECT_EQ(M.WriteLockRange, 0xFFFF);
    // Equals TransLockRange times WriteLockRange: 4096 * 0xFFFF = 0xFFFF000.
    EXPECT_EQ(M.TransWriteLockRange, 0xFFFF000);
    EXPECT_EQ(M.RecordLockRange, 1000000000);
    // FileLockByte minus FileLockRange: 0x7FFFFFFFFFFFFFFF - 0xFFFF.
    EXPECT_EQ(M.TransLockByte, 0x7FFFFFFFFFFF0000LL);
    // TransLockByte minus TransLockRange: 0x7FFFFFFFFFFF0000 - 0x1000. The write lock and the
    // transaction write lock start at this same offset, so a change to either range above moves
    // all three.
    EXPECT_EQ(M.ReadLockByte, 0x7FFFFFFFFFFEF000LL);
    EXPECT_EQ(M.WriteLockByte, 0x7FFFFFFFFFFEF000LL);
    EXPECT_EQ(M.TransWriteLockByte, 0x7FFFFFFFFFFEF000LL);
    // RecordLockByte minus RecordLockRange: one billion is 0x3B9ACA00, and 0x7FFFFFFFFFFFFFFF -
    // 0x3B9ACA00 = 0x7FFFFFFFC46535FF. The record range has the same size as MaximumNumRecords, so
    // raising that limit alone would break the match.
    EXPECT_EQ(M.SemaphoreLockByte, 0x7FFFFFFFC46535FFLL);
    EXPECT_EQ(M.SemaphoreLockRange, 1024);
    EXPECT_GT(M.LocaleList.Count(), 1);
    Settings.SetActive(false);
    EXPECT_FALSE(M.Initialized);
    EXPECT_EQ(M.LocaleList.Count(), 0);
}

// A session that counts its inside-engine marks and reports its own destruction.
class FakeSession : public TOMBRIXEngineSession {
public:
    // The counter is optional: the hook tests use a session on the stack and have no interest in
    // its destruction.
    explicit FakeSession(int* Destroyed = nullptr) : FDestroyed(Destroyed) {}
    ~FakeSession() override {
        if (FDestroyed != nullptr) ++*FDestroyed;
    }
    bool InsideEngine() const override { return FInside; }
    // Counts each call, whether it sets or clears the mark. A count of zero therefore proves that
    // the manager never touched the session, which the flag alone could not show after a set and
    // restore.
    void SetInsideEngine(bool Value) override {
        FInside = Value;
        ++Marks;
    }
    // From here on the overrides return fixed values or do nothing, so a session brings no state
    // into a test beyond its mark and its counter.
    bool IsRemote() const override { return false; }
    bool StrictChangeDetection() const override { return false; }
    bool ForceBufferFlush() const override { return false; }
    uint8_t LockRetries() const override { return 0; }
    int16_t LockWait() const override { return 0; }
    uint8_t LockProtocol() const override { return lpPessimistic; }
    void SetSessionLastAutoInc(uint32_t) override {}
    uint32_t SessionLastAutoInc() const override { return 0; }
    uint8_t ProgressPercent() const override { return 5; }
    void AddPassword(const std::string&) override {}
    TOMBRIXPassword* GetDataPassword(const std::string&) override { return nullptr; }
    TOMBRIXPassword* FindPasswordByDigest(const TMD5Digest&) override { return nullptr; }
    bool AskForPassword() override { return false; }
    int Marks = 0;

private:
    bool FInside = false;
    // Not owned. The counter has to outlive the session, because the destructor writes to it.
    int* FDestroyed;
};

// A minimal list entry whose destructor reports to the test, used to see whether the manager's
// file lists delete what they hold.
class Tracked : public TOMBRIXBaseObject {
public:
    explicit Tracked(int& Destroyed) : FDestroyed(Destroyed) {}
    ~Tracked() override { ++FDestroyed; }

private:
    int& FDestroyed;
};

// Shows who owns what: Reset deletes the sessions still registered and the entries of both file
// lists, while a session removed earlier belongs to the caller again.
TEST(CoreEngineLifecycle, ResetFreesSessionsAndFiles) {
    TOMBRIXEngineManager Manager;
    Manager.Initialize("ombrix.lck");
    int SessionsFreed = 0;
    int FilesFreed = 0;
    Manager.AddSessionManager(new FakeSession(&SessionsFreed));
    Manager.AddSessionManager(new FakeSession(&SessionsFreed));
    auto* Kept = new FakeSession(&SessionsFreed);
    Manager.AddSessionManager(Kept);
    Manager.RemoveSessionManager(Kept);  // closed by its owner before the reset
    EXPECT_EQ(Manager.SessionManagerCount(), 2);
    Manager.FileList.Add(new Tracked(FilesFreed));
    Manager.MemoryFileList.Add(new Tracked(FilesFreed));
    Manager.Reset();
    // Exactly two, because the removed session must survive. Had Reset deleted it as well, the
    // count would be 3 and the delete below would free it a second time.
    EXPECT_EQ(SessionsFreed, 2);
    EXPECT_EQ(FilesFreed, 2);
    EXPECT_EQ(Manager.SessionManagerCount(), 0);
    EXPECT_EQ(Manager.FileList.Count(), 0);
    EXPECT_EQ(Manager.MemoryFileList.Count(), 0);
    // Removal did not delete the session, so the test has to; the count going from 2 to 3 confirms
    // that it was still alive.
    delete Kept;
    EXPECT_EQ(SessionsFreed, 3);
}

// The empty braces zero the members that are not set below, so a definition never carries leftover
// bytes.
TOMBRIXFunctionDefinition MakeFunction(const std::string& Name, uint8_t ParamCount) {
    TOMBRIXFunctionDefinition Definition{};
    Definition.SetName(Name);
    Definition.ResultType = 5;
    Definition.ParamCount = ParamCount;
    return Definition;
}

// Positions count from 1, and anything outside the range gives null. Names are matched without
// regard to case, and a repeated name is kept as its own entry instead of being rejected or
// merged.
TEST(CoreEngineFunctions, RegistryComesFromTheHook) {
    TOMBRIXEngineManager Manager;
    // Set before Initialize, because that call asks the hook for the definitions; the count is
    // already 3 when it returns.
    Manager.OnGetCustomFunctions = [](std::vector<TOMBRIXFunctionDefinition>& Definitions) {
        Definitions.push_back(MakeFunction("DaysBetween", 2));
        Definitions.push_back(MakeFunction("Other", 1));
        Definitions.push_back(MakeFunction("daysbetween", 3));
    };
    Manager.Initialize("ombrix.lck");
    EXPECT_EQ(Manager.FunctionCount, 3);
    ASSERT_NE(Manager.GetFunctionDefinitionByPos(1), nullptr);
    EXPECT_EQ(Manager.GetFunctionDefinitionByPos(1)->Name(), "DaysBetween");
    EXPECT_EQ(Manager.GetFunctionDefinitionByPos(3)->ParamCount, 3);
    EXPECT_EQ(Manager.GetFunctionDefinitionByPos(0), nullptr);
    EXPECT_EQ(Manager.GetFunctionDefinitionByPos(4), nullptr);
    EXPECT_EQ(Manager.GetFunctionDefinitionByPos(-1), nullptr);
    ASSERT_NE(Manager.GetFunctionDefinitionByName("DAYSBETWEEN"), nullptr);
    EXPECT_EQ(Manager.GetFunctionDefinitionByName("DAYSBETWEEN")->ParamCount, 2);  // the first match
    // "other" finds "Other", so folding applies to the stored names and not just to the requested
    // one.
    EXPECT_EQ(Manager.GetFunctionDefinitionByName("other")->ParamCount, 1);
    EXPECT_EQ(Manager.GetFunctionDefinitionByName("Missing"), nullptr);
    // Reset drops the registry, and a position that was valid a moment ago gives null again.
    Manager.Reset();
    EXPECT_EQ(Manager.FunctionCount, 0);
    EXPECT_EQ(Manager.GetFunctionDefinitionByPos(1), nullptr);
}

// Surplus definitions are dropped without an error. Names start at F0 and positions at 1, so the
// last kept position, 1023, holds F1022, and F1023 is the first one lost.
TEST(CoreEngineFunctions, AtMost1023DefinitionsAreKept) {
    TOMBRIXEngineManager Manager;
    Manager.OnGetCustomFunctions = [](std::vector<TOMBRIXFunctionDefinition>& Definitions) {
        for (int I = 0; I < 1100; ++I) Definitions.push_back(MakeFunction("F" + std::to_string(I), 0));
    };
    Manager.Initialize("ombrix.lck");
    EXPECT_EQ(Manager.FunctionCount, 1023);
    EXPECT_EQ(Manager.GetFunctionDefinitionByPos(1023)->Name(), "F1022");
    EXPECT_EQ(Manager.GetFunctionDefinitionByName("F1023"), nullptr);
}

// Byte 0 holds the length and the characters start at byte 1. A longer name is cut without an
// error: 200 characters become 128.
TEST(CoreEngineFunctions, FunctionNameIsAShortString) {
    TOMBRIXFunctionDefinition Definition{};
    Definition.SetName(std::string(200, 'x'));
    EXPECT_EQ(Definition.FunctionName[0], 128);
    EXPECT_EQ(Definition.Name(), std::string(128, 'x'));
    Definition.SetName("ab");
    EXPECT_EQ(Definition.Name(), "ab");
    // "ab" fills bytes 1 and 2. Byte 3 held an 'x' from the long name, so a zero here shows that
    // the shorter name does not leave the old text behind it.
    EXPECT_EQ(Definition.FunctionName[3], 0);
}

TEST(CoreEngineHooks, CustomFunctionClearsTheResultFirst) {
    TOMBRIXEngineManager Manager;
    std::vector<uint8_t> Result = {9, 9, 9};
    // No hook is set yet, and the old bytes must still go, so a caller never mistakes them for a
    // result.
    Manager.CustomFunction("F", 0, nullptr, nullptr, 5, 0, 4, Result);
    EXPECT_TRUE(Result.empty());
    Manager.OnCustomFunction = [](const std::string& Name, uint16_t, const void*, const void*, uint8_t, uint8_t,
                                  uint32_t Size, std::vector<uint8_t>& Out) {
        EXPECT_TRUE(Out.empty());
        // Makes the result depend on two arguments at once: the size gives the number of bytes and
        // the name length their value, so "ABC" with size 4 yields four bytes of 3.
        Out.assign(Size, static_cast<uint8_t>(Name.size()));
    };
    // Filled again on purpose, so that the check inside the hook proves the clearing happens
    // before the hook runs.
    Result = {9};
    Manager.CustomFunction("ABC", 0, nullptr, nullptr, 5, 0, 4, Result);
    EXPECT_EQ(Result, (std::vector<uint8_t>{3, 3, 3, 3}));
}

// Without hooks the two filters answer differently: the text filter returns false, as it produced
// no text, while the token filter returns true, so that tokens are included by default.
TEST(CoreEngineHooks, TextIndexFilters) {
    TOMBRIXEngineManager Manager;
    std::string Out = "stale";
    EXPECT_FALSE(Manager.TextIndexFilter("T", "Memo", "plain text", Out));
    EXPECT_TRUE(Manager.TextIndexTokenFilter("T", "Memo", "the"));
    Manager.OnTextIndexFilter = [](const std::string&, const std::string& Field, std::string_view In,
                                   std::string& Text) {
        if (Field != "Html") return false;
        // Cuts a three-character opening tag and a four-character closing tag. "<b>bold</b>" has
        // 11 characters, so 11 - 7 = 4 are taken from position 3, giving "bold". This holds only
        // for text of that form.
        Text = std::string(In.substr(3, In.size() - 7));
        return true;
    };
    // The hook answers through the Include reference, and the manager returns that value as its
    // own result.
    Manager.OnTextIndexTokenFilter = [](const std::string&, const std::string&, const std::string& Token,
                                        bool& Include) { Include = Token != "the"; };
    EXPECT_TRUE(Manager.TextIndexFilter("T", "Html", "<b>bold</b>", Out));
    EXPECT_EQ(Out, "bold");
    EXPECT_FALSE(Manager.TextIndexFilter("T", "Memo", "x", Out));
    EXPECT_FALSE(Manager.TextIndexTokenFilter("T", "Memo", "the"));
    EXPECT_TRUE(Manager.TextIndexTokenFilter("T", "Memo", "fox"));
}

// The inside-engine mark must be set while a hook runs and put back to its earlier value
// afterwards, and the session must not be touched when there is no hook to run.
TEST(CoreEngineHooks, TriggersMarkTheSessionWhileTheHookRuns) {
    TOMBRIXEngineManager Manager;
    FakeSession Session;
    Manager.Trigger(1, &Session, nullptr, nullptr, 5, nullptr, nullptr);
    Manager.SQLTrigger(&Session, nullptr, 1, "SELECT 1", 0.5, 0);
    EXPECT_EQ(Session.Marks, 0) << "without a hook the session is left alone";

    std::vector<bool> SeenInside;
    Manager.OnTrigger = [&](uint8_t Type, TOMBRIXEngineSession* S, TOMBRIXDatabaseManager*, TOMBRIXCursor*,
                            int32_t RecordNumber, void*, const void*) {
        // The mark is recorded inside the hook, since it is already restored by the time the
        // trigger call returns. The null test lets the last call of this test use the same hook.
        SeenInside.push_back(S != nullptr && S->InsideEngine());
        EXPECT_EQ(Type, 1);
        EXPECT_EQ(RecordNumber, 5);
    };
    Manager.OnTransactionTrigger = [&](uint8_t, TOMBRIXEngineSession* S, TOMBRIXDatabaseManager*,
                                       const std::vector<std::string>& Tables) {
        SeenInside.push_back(S->InsideEngine());
        EXPECT_EQ(Tables.size(), 2u);
    };
    Manager.Trigger(1, &Session, nullptr, nullptr, 5, nullptr, nullptr);
    EXPECT_FALSE(Session.InsideEngine());
    // Starts with the mark already set, which tells restoring from clearing: an implementation
    // that simply wrote false at the end would pass the check above and fail the next one.
    Session.SetInsideEngine(true);
    Manager.TransactionTrigger(0, &Session, nullptr, {"A", "B"});
    EXPECT_TRUE(Session.InsideEngine()) << "the previous mark is restored";
    EXPECT_EQ(SeenInside, (std::vector<bool>{true, true}));
    // A session-less call reaches the hook too.
    Manager.Trigger(1, nullptr, nullptr, nullptr, 5, nullptr, nullptr);
    // The third entry is false because the hook received a null session; its presence shows that
    // the call was made.
    EXPECT_EQ(SeenInside, (std::vector<bool>{true, true, false}));
}

// With no hook the caller's response is left as it was, so the value put in beforehand acts as the
// default.
TEST(CoreEngineHooks, ErrorHookChoosesTheResponse) {
    TOMBRIXEngineManager Manager;
    const std::runtime_error Failure("x");
    TOMBRIXErrorResponse Response = erFail;
    Manager.Error(nullptr, nullptr, nullptr, 0, -1, nullptr, Failure, Response);
    EXPECT_EQ(Response, erFail);
    Manager.OnError = [](TOMBRIXEngineSession*, TOMBRIXDatabaseManager*, TOMBRIXCursor*, uint8_t Kind, int32_t,
                         void*, const std::exception& E, TOMBRIXErrorResponse& R) {
        // Retry is chosen only if both the kind and the exception text arrive intact, so the
        // erRetry expected below also proves that the arguments were passed on; anything else
        // would give erAbort.
        R = (Kind == 1 && std::string(E.what()) == "x") ? erRetry : erAbort;
    };
    Manager.Error(nullptr, nullptr, nullptr, 1, 3, nullptr, Failure, Response);
    EXPECT_EQ(Response, erRetry);
}

// Byte is an int for readable rows and is narrowed to uint8_t in the test, so values must stay
// within 0 to 255.
struct VersionCase {
    int Byte;
    bool Valid;
    const char* Text;
};

class CoreVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(CoreVersion, ValidVersionAndVersionToStr) {
    const auto Byte = static_cast<uint8_t>(GetParam().Byte);
    EXPECT_EQ(TOMBRIXEngineManager::ValidVersion(Byte), GetParam().Valid);
    EXPECT_EQ(TOMBRIXEngineManager::VersionToStr(Byte), GetParam().Text);
}

// Bytes 0 to 6 are the valid ones. 7 is the first beyond them and 255 the largest possible, and
// both must give an empty text. A new table version needs a row here, and the 7 row has to move
// up.
INSTANTIATE_TEST_SUITE_P(Core, CoreVersion,
                         ::testing::Values(VersionCase{0, true, "1.00"}, VersionCase{1, true, "1.02"},
                                           VersionCase{2, true, "1.04"}, VersionCase{3, true, "1.08"},
                                           VersionCase{4, true, "2.00"}, VersionCase{5, true, "3.00"},
                                           VersionCase{6, true, "4.00"}, VersionCase{7, false, ""},
                                           VersionCase{255, false, ""}));

TEST(CoreVersionConstants, EngineVersion) {
    EXPECT_STREQ(OMBRIX_ENGINE_VERSION_TEXT, "4.48 Build 6");
    EXPECT_EQ(OMBRIX_ENGINE_VERSION, 44800);
    // Links the current version byte to its text through the lookup, so changing one constant
    // without the other fails here.
    EXPECT_EQ(TOMBRIXEngineManager::VersionToStr(OMBRIX_TABLE_VERSION_BYTE), OMBRIX_TABLE_VERSION_TEXT);
}

// The upper bound is exclusive for both generators: Random(10) gives 0 to 9, and RandomFloat stays
// below 1.0.
TEST(CoreEngineRandom, StaysInRange) {
    TOMBRIXEngineManager Manager;
    Manager.Initialize("ombrix.lck");
    std::vector<int> Seen(10, 0);
    for (int I = 0; I < 2000; ++I) {
        const uint32_t Value = Manager.Random(10);
        // A fatal assertion on purpose: the value is used as an index on the next line, and a
        // value of 10 or more would write outside the vector.
        ASSERT_LT(Value, 10u);
        ++Seen[Value];
        const double Float = Manager.RandomFloat();
        ASSERT_GE(Float, 0.0);
        ASSERT_LT(Float, 1.0);
    }
    // With 2000 draws over ten values each one is expected about 200 times, so for an even
    // generator a missing value is practically impossible, and the check does not fail by chance.
    for (int Count : Seen) EXPECT_GT(Count, 0);
    // An empty range has no value to draw from and must yield 0; a range of 1 can give nothing but
    // 0.
    EXPECT_EQ(Manager.Random(0), 0u);
    EXPECT_EQ(Manager.Random(1), 0u);
}

}  // namespace
}  // namespace ombrix
