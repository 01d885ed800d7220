#include "driver/odbc_datasource.h"

#include "driver/odbc_diag.h"
#include "engine/platform/platform_os.h"
#include "engine/support/ombrix_text.h"

#include <odbcinst.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace ombrix {

namespace {

// The two constants of the secret scramble.
constexpr uint8_t ScrambleK1 = 0x5A;
constexpr uint8_t ScrambleK2 = 0xC3;

// odbc.ini holds text only, so a scrambled secret is written as this marker followed by
// the scrambled bytes in hexadecimal (an empty secret: the marker alone). A value without
// the marker is a secret written by hand and is taken as it stands.
constexpr std::string_view SecretMarker = "@scrambled:";

std::string SecretToText(std::string_view Secret) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string Scrambled = ScrambleSecret(Secret);
    std::string Text(SecretMarker);
    for (unsigned char C : Scrambled) {
        Text += Digits[C >> 4];
        Text += Digits[C & 0x0F];
    }
    return Text;
}

std::string SecretFromText(std::string_view Text) {
    if (!StartsWithIgnoringCase(Text, SecretMarker)) return std::string(Text);
    Text.remove_prefix(SecretMarker.size());
    if (Text.size() % 2 != 0) return {};
    std::string Scrambled;
    Scrambled.reserve(Text.size() / 2);
    for (size_t I = 0; I < Text.size(); I += 2) {
        uint8_t Byte = 0;
        auto [Ptr, Error] = std::from_chars(Text.data() + I, Text.data() + I + 2, Byte, 16);
        if (Error != std::errc() || Ptr != Text.data() + I + 2) return {};
        Scrambled += static_cast<char>(Byte);
    }
    return ScrambleSecret(Scrambled);
}

// The installer library reads and writes the file its configuration mode selects. In
// both-mode the system file comes first and the user file second, so the mode is switched
// to each in turn and restored afterwards. (The mode is process-wide state of the installer
// library; the switch is brief and always undone.)
class TConfigModeScope {
public:
    explicit TConfigModeScope(UWORD Mode) {
        SQLGetConfigMode(&FSaved);
        SQLSetConfigMode(Mode);
    }
    ~TConfigModeScope() { SQLSetConfigMode(FSaved); }
    TConfigModeScope(const TConfigModeScope&) = delete;
    TConfigModeScope& operator=(const TConfigModeScope&) = delete;

private:
    UWORD FSaved = ODBC_BOTH_DSN;
};

// The files to look in, in order, for the current configuration mode.
std::vector<UWORD> ModesInOrder() {
    UWORD Mode = ODBC_BOTH_DSN;
    SQLGetConfigMode(&Mode);
    if (Mode == ODBC_USER_DSN) return {ODBC_USER_DSN};
    if (Mode == ODBC_SYSTEM_DSN) return {ODBC_SYSTEM_DSN};
    return {ODBC_SYSTEM_DSN, ODBC_USER_DSN};
}

// The names of a section (Section null: the section names), from the file of Mode.
std::vector<std::string> KeyNames(UWORD Mode, const char* Section) {
    TConfigModeScope Scope(Mode);
    std::vector<char> Buffer(65536, '\0');
    int Length = SQLGetPrivateProfileString(Section, nullptr, "", Buffer.data(), static_cast<int>(Buffer.size()),
                                            "odbc.ini");
    std::vector<std::string> Names;
    if (Length <= 0) return Names;
    // The names come as zero-terminated texts one after another, ended by an empty one.
    size_t Pos = 0;
    const size_t End = std::min(Buffer.size(), static_cast<size_t>(Length) + 1);
    while (Pos < End && Buffer[Pos] != '\0') {
        std::string Name(Buffer.data() + Pos);
        Pos += Name.size() + 1;
        Names.push_back(std::move(Name));
    }
    return Names;
}

std::string ReadValue(UWORD Mode, const std::string& Section, const std::string& Key) {
    TConfigModeScope Scope(Mode);
    std::vector<char> Buffer(4096, '\0');
    SQLGetPrivateProfileString(Section.c_str(), Key.c_str(), "", Buffer.data(), static_cast<int>(Buffer.size()),
                               "odbc.ini");
    return std::string(Buffer.data());
}

bool SectionExists(UWORD Mode, const std::string& Name) {
    std::vector<std::string> Sections = KeyNames(Mode, nullptr);
    return std::find(Sections.begin(), Sections.end(), Name) != Sections.end();
}

}  // namespace

namespace {

[[noreturn]] void RaiseInvalidLength() { throw EODBCDriverError("HY090", "Invalid string or buffer length"); }

}  // namespace

std::string InputText(const SQLCHAR* Text, SQLINTEGER Length) {
    if (Length < 0 && Length != SQL_NTS) RaiseInvalidLength();
    if (Text == nullptr || Length == 0) return {};
    const char* Chars = reinterpret_cast<const char*>(Text);
    if (Length == SQL_NTS) return std::string(Chars);
    std::string Result(Chars, static_cast<size_t>(Length));
    if (Result.find('\0') != std::string::npos) RaiseInvalidLength();
    return Result;
}

std::string InputConnectionString(const SQLCHAR* Text, SQLINTEGER Length) {
    std::string Result = InputText(Text, Length);
    if (Result.size() > ODBC_MAX_CONNECTION_STRING) RaiseInvalidLength();
    return Result;
}

void CheckBufferLength(SQLINTEGER BufferLength) {
    if (BufferLength < 0) RaiseInvalidLength();
}

std::string TODBCAttributeList::IndexKey(std::string_view Name) { return UpperCaseAscii(std::string(Name)); }

TODBCAttributeList TODBCAttributeList::Parse(std::string_view ConnectionString) {
    TODBCAttributeList List;
    while (!ConnectionString.empty()) {
        size_t Semicolon = ConnectionString.find(';');
        std::string_view Item = ConnectionString.substr(0, Semicolon);
        size_t Equals = Item.find('=');
        if (Equals == std::string_view::npos) {
            List.Add(std::string(Item), {});
        } else {
            List.Add(std::string(Item.substr(0, Equals)), std::string(Item.substr(Equals + 1)));
        }
        if (Semicolon == std::string_view::npos) break;
        ConnectionString.remove_prefix(Semicolon + 1);
    }
    return List;
}

std::string TODBCAttributeList::Join() const {
    std::string Result;
    Result.reserve(JoinedLength());
    for (size_t I = 0; I < FItems.size(); ++I) {
        if (I > 0) Result += ';';
        Result += FItems[I].first;
        Result += '=';
        Result += FItems[I].second;
    }
    return Result;
}

bool TODBCAttributeList::IsPresent(std::string_view Key) const {
    // The first name at or after the prefix in sorted order begins with it when any does.
    const std::string Prefix = IndexKey(Key);
    auto Found = FIndex.lower_bound(Prefix);
    return Found != FIndex.end() && Found->first.compare(0, Prefix.size(), Prefix) == 0;
}

long TODBCAttributeList::Find(std::string_view Name) const {
    auto Found = FIndex.find(IndexKey(Name));
    return Found == FIndex.end() ? -1 : static_cast<long>(Found->second);
}

std::string TODBCAttributeList::Value(std::string_view Key) const {
    long Index = Find(Key);
    return Index < 0 ? std::string() : FItems[static_cast<size_t>(Index)].second;
}

bool TODBCAttributeList::HasItem(std::string_view Key) const { return Find(Key) >= 0; }

bool TODBCAttributeList::BoolValue(std::string_view Key, bool Default) const {
    std::string Text = Value(Key);
    if (SameTextIgnoringCase(Text, "True")) return true;
    if (SameTextIgnoringCase(Text, "False")) return false;
    return Default;
}

int64_t TODBCAttributeList::IntegerValue(std::string_view Key, int64_t Default) const {
    std::string Text = Value(Key);
    if (!IsIntegerText(Text)) return Default;
    int64_t Result = 0;
    std::from_chars(Text.data() + (Text[0] == '+' ? 1 : 0), Text.data() + Text.size(), Result);
    return Result;
}

std::vector<std::string> TODBCAttributeList::TablePasswords() const {
    std::vector<std::string> Passwords;
    for (size_t Number = 1;; ++Number) {
        std::string Password = Value("TablePassword" + std::to_string(Number));
        if (Password.empty()) break;
        Passwords.push_back(std::move(Password));
    }
    return Passwords;
}

size_t TODBCAttributeList::JoinedLengthAfterMerge(const TODBCAttributeList& Request) const {
    size_t Length = FJoinedLength;
    // Value lengths of the names the request has set so far: a name met again replaces the
    // value it set before, as MergeReplacing does.
    std::map<std::string, size_t, std::less<>> Set;
    for (const auto& [Name, Value] : Request.FItems) {
        std::string Key = IndexKey(Name);
        if (auto Earlier = Set.find(Key); Earlier != Set.end()) {
            Length = Length - Earlier->second + Value.size();
            Earlier->second = Value.size();
            continue;
        }
        long Index = Find(Name);
        if (Index >= 0) {
            Length = Length - FItems[static_cast<size_t>(Index)].second.size() + Value.size();
        } else {
            Length += Name.size() + Value.size() + 2;
        }
        Set.emplace(std::move(Key), Value.size());
    }
    return Length == 0 ? 0 : Length - 1;
}

void TODBCAttributeList::Add(std::string Name, std::string Value) {
    FJoinedLength += Name.size() + Value.size() + 2;
    FIndex.try_emplace(IndexKey(Name), FItems.size());
    FItems.emplace_back(std::move(Name), std::move(Value));
}

void TODBCAttributeList::Set(std::string_view Name, std::string Value) {
    long Index = Find(Name);
    if (Index < 0) {
        Add(std::string(Name), std::move(Value));
    } else {
        std::string& Old = FItems[static_cast<size_t>(Index)].second;
        FJoinedLength = FJoinedLength - Old.size() + Value.size();
        Old = std::move(Value);
    }
}

void TODBCAttributeList::MergeStored(const TODBCAttributeList& Stored) {
    for (const auto& [Name, Value] : Stored.FItems) {
        long Index = Find(Name);
        if (Index < 0) {
            Add(Name, Value);
        } else if (FItems[static_cast<size_t>(Index)].second.empty()) {
            Set(Name, Value);
        }
    }
}

void TODBCAttributeList::MergeReplacing(const TODBCAttributeList& Request) {
    for (const auto& [Name, Value] : Request.FItems) Set(Name, Value);
}

void TODBCAttributeList::Clear() {
    FItems.clear();
    FIndex.clear();
    FJoinedLength = 0;
}

bool IsBooleanText(std::string_view Text) { return SameTextIgnoringCase(Text, "True") || SameTextIgnoringCase(Text, "False"); }

bool IsIntegerText(std::string_view Text) {
    if (Text.empty()) return false;
    size_t Start = (Text[0] == '+' || Text[0] == '-') ? 1 : 0;
    if (Start == Text.size() || Text.size() - Start > 18) return false;
    return std::all_of(Text.begin() + static_cast<long>(Start), Text.end(),
                       [](char C) { return C >= '0' && C <= '9'; });
}

std::string CatalogNameFromText(std::string_view Text) {
    std::string_view Name = TrimmedView(Text);
    // The root directory is its separator alone; any other one delimiter names no directory.
    if (Name.size() == 1 && Name[0] == platform::PlatformPathSeparator) return std::string(Name);
    if (!Name.empty() && (Name.back() == '/' || Name.back() == '\\')) Name.remove_suffix(1);
    return std::string(Name);
}

std::string ScrambleSecret(std::string_view Text) {
    std::string Result(Text);
    for (size_t I = 0; I < Result.size(); ++I) {
        auto Byte = static_cast<uint8_t>(Result[I]);
        Byte ^= static_cast<uint8_t>(ScrambleK1 + I);
        Byte ^= static_cast<uint8_t>(ScrambleK2 - I);
        Result[I] = static_cast<char>(Byte);
    }
    return Result;
}

bool IsSecretName(std::string_view Name) {
    return SameTextIgnoringCase(Name, "UID") || SameTextIgnoringCase(Name, "PWD") || SameTextIgnoringCase(Name, "RemoteEncryptionPassword") ||
           StartsWithIgnoringCase(Name, "TABLEPASSWORD");
}

namespace datasources {

// A data source is registered when [ODBC Data Sources] lists it or when it has a section
// of its own: the installer library's SQLWriteDSNToIni registers a name by its section alone,
// and the driver manager lists data sources the same way.
bool IsRegistered(const std::string& Name) {
    if (Name.empty() || Name == "ODBC Data Sources" || Name == "ODBC") return false;
    for (UWORD Mode : ModesInOrder()) {
        std::vector<std::string> Names = KeyNames(Mode, "ODBC Data Sources");
        if (std::find(Names.begin(), Names.end(), Name) != Names.end()) return true;
        if (SectionExists(Mode, Name)) return true;
    }
    return false;
}

TODBCAttributeList Read(const std::string& Name, bool SkipMRU) {
    TODBCAttributeList Result;
    for (UWORD Mode : ModesInOrder()) {
        if (!SectionExists(Mode, Name)) continue;
        for (const std::string& Key : KeyNames(Mode, Name.c_str())) {
            if (SkipMRU && StartsWithIgnoringCase(Key, "MRU")) continue;
            std::string Value = ReadValue(Mode, Name, Key);
            if (IsSecretName(Key)) Value = SecretFromText(Value);
            Result.Add(Key, std::move(Value));
        }
        break;
    }
    return Result;
}

bool Write(const std::string& Name, const TODBCAttributeList& Attributes) {
    std::vector<UWORD> Modes = ModesInOrder();
    UWORD Target = Modes.front();
    for (UWORD Mode : Modes) {
        if (SectionExists(Mode, Name)) {
            Target = Mode;
            break;
        }
    }
    TConfigModeScope Scope(Target);
    for (size_t I = 0; I < Attributes.Count(); ++I) {
        const std::string& Key = Attributes.Name(I);
        if (SameTextIgnoringCase(Key, "DSN") || SameTextIgnoringCase(Key, "DRIVER") || SameTextIgnoringCase(Key, "FILEDSN") || SameTextIgnoringCase(Key, "SAVEFILE")) {
            continue;
        }
        std::string Value = IsSecretName(Key) ? SecretToText(Attributes.ValueAt(I)) : Attributes.ValueAt(I);
        if (!SQLWritePrivateProfileString(Name.c_str(), Key.c_str(), Value.c_str(), "odbc.ini")) return false;
    }
    return true;
}

}  // namespace datasources

}  // namespace ombrix
