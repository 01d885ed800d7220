// Data source attributes: the name=value lists of connection strings and of stored data
// sources, and the storage of data sources in odbc.ini through the installer library.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// Limits of the texts the driver takes in. Every length the driver reports back in 16 bits
// comes from a text checked against one of these where it entered.
// - a connection string (input, stored values and completions together): its output length
//   is reported in 16 bits;
inline constexpr size_t ODBC_MAX_CONNECTION_STRING = 32767;
// - a catalog name (SQL_MAX_CATALOG_NAME_LEN), and every other name the driver reports as
//   information (user, server);
inline constexpr size_t ODBC_MAX_CATALOG_NAME_LENGTH = 255;
inline constexpr size_t ODBC_MAX_NAME_LENGTH = 255;
// - a data source name (the driver manager's own limit).
inline constexpr size_t ODBC_MAX_DATA_SOURCE_NAME_LENGTH = SQL_MAX_DSN_LENGTH;

// Text input rule of the ODBC functions: SQL_NTS means zero-terminated, 0 (or a null
// pointer) the empty text, any other length that many bytes. A negative length other than
// SQL_NTS, and a length that reaches past a zero byte (the text would not be the one the
// application meant, and no name or path can hold one), raise "HY090" "Invalid string or
// buffer length".
std::string InputText(const SQLCHAR* Text, SQLINTEGER Length);
// A connection string by the same rule; one longer than ODBC_MAX_CONNECTION_STRING raises
// "HY090" too.
std::string InputConnectionString(const SQLCHAR* Text, SQLINTEGER Length);
// An output buffer length: negative raises "HY090".
void CheckBufferLength(SQLINTEGER BufferLength);

// An ordered list of name=value items. Names compare without regard to case. Besides the
// items in their order the list keeps an index of the names, sorted, so that looking a name
// (or a name prefix) up, and merging lists, take logarithmic time per item: connection
// strings and browse requests of any size are handled in time proportional to their size.
class TODBCAttributeList {
public:
    TODBCAttributeList() = default;

    // Splits a connection string at every ';' (no quoting); an empty tail is dropped. An
    // item without '=' is a name with an empty value.
    static TODBCAttributeList Parse(std::string_view ConnectionString);
    // The items joined with ';'.
    std::string Join() const;

    size_t Count() const { return FItems.size(); }
    const std::string& Name(size_t Index) const { return FItems[Index].first; }
    const std::string& ValueAt(size_t Index) const { return FItems[Index].second; }

    // Whether any item's name begins with Key (so "CatalogNameX" makes "CatalogName" present).
    bool IsPresent(std::string_view Key) const;
    // The value of the item named exactly Key (ignoring case); empty when there is none.
    std::string Value(std::string_view Key) const;
    // Whether an item is named exactly Key.
    bool HasItem(std::string_view Key) const;

    // Typed readers: "True"/"False" in any case, decimal integers; anything else gives the
    // default.
    bool BoolValue(std::string_view Key, bool Default) const;
    int64_t IntegerValue(std::string_view Key, int64_t Default) const;

    // The passwords TablePassword1, TablePassword2, ... in order, up to the first number
    // whose value is missing or empty.
    std::vector<std::string> TablePasswords() const;
    // The length of Join().
    size_t JoinedLength() const { return FItems.empty() ? 0 : FJoinedLength - 1; }
    // The length Join() would have after MergeReplacing(Request).
    size_t JoinedLengthAfterMerge(const TODBCAttributeList& Request) const;

    // Appends an item.
    void Add(std::string Name, std::string Value);
    // Replaces the value of the item named Name, or appends one.
    void Set(std::string_view Name, std::string Value);
    // Merges stored values: a name present with a non-empty value keeps it, one present
    // with an empty value takes the stored value, a missing one is appended.
    void MergeStored(const TODBCAttributeList& Stored);
    // Merges a browse request: a present name takes the new value, a missing one is appended.
    void MergeReplacing(const TODBCAttributeList& Request);
    void Clear();

private:
    long Find(std::string_view Name) const;
    static std::string IndexKey(std::string_view Name);

    std::vector<std::pair<std::string, std::string>> FItems;
    // Upper-case name -> index of the first item of that name.
    std::map<std::string, size_t, std::less<>> FIndex;
    // Sum over the items of name, '=', value and ';'.
    size_t FJoinedLength = 0;
};

// Booleans and integers in the text form of the attributes.
bool IsBooleanText(std::string_view Text);
bool IsIntegerText(std::string_view Text);
// Trims blanks and removes one trailing path delimiter (the CatalogName rule); the root
// directory keeps its separator. An empty result names no directory.
std::string CatalogNameFromText(std::string_view Text);

// The password scramble of stored secrets (UID, PWD, RemoteEncryptionPassword and every
// value whose name begins with "TablePassword"). Applying it twice gives the text back.
std::string ScrambleSecret(std::string_view Text);
bool IsSecretName(std::string_view Name);

// Data sources stored in odbc.ini. The configuration mode of the installer library picks
// the file: user, system, or both (system first, then user).
namespace datasources {

// Whether Name is listed under [ODBC Data Sources] (or a section of its own).
bool IsRegistered(const std::string& Name);
// Every value of the data source's section; with SkipMRU, names beginning with "MRU" are
// left out. Secrets come back unscrambled.
TODBCAttributeList Read(const std::string& Name, bool SkipMRU);
// Writes every item except DSN, DRIVER, FILEDSN and SAVEFILE into the data source's
// section; secrets are stored scrambled. The section must have been registered with
// SQLWriteDSNToIni. Answers false when the installer library refuses a write.
bool Write(const std::string& Name, const TODBCAttributeList& Attributes);

}  // namespace datasources

}  // namespace ombrix
