// The full-text index of a table: cutting text into words, the table's full-text
// parameters, and the word keys of index slot 31.
//
// Every table has one full-text index, slot 31 "Sys Text" of its index file, over the
// String and Memo fields named as its key fields (possibly none). It holds one key per
// distinct word of each such field of each record (68 bytes: 1, the field number, the word
// upper-cased in the table's locale, the record ID; ombrix_index_keys.h), whose entry value
// is the record's number.
//
// How text is cut into words is set per table by three parameters:
//   stop words          words that get no key
//   space characters    characters that end a word
//   include characters  characters that belong to words
// Any other character is dropped (the text don't gives the word dont). A word keeps at most
// 61 characters. The engine's text index hooks may replace a field's text before it is cut
// and drop single words.
//
// The parameters are stored in slot 31's chain of data pages as one stream of items:
//   32-bit count of stop words; per stop word a 32-bit length and its characters;
//   32-bit length (32) and the 32 bytes of the space character set;
//   32-bit length (32) and the 32 bytes of the include character set.
// (item placement across pages: TOMBRIXDataPageStream).
//
// Thread safety: the functions work on the caller's objects; an indexer belongs to one
// cursor and is used under the table's locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/ombrix_locale_string_list.h"
#include "engine/storage/ombrix_field_types.h"

namespace ombrix {

class TOMBRIXIndexFile;
class TOMBRIXCursor;

// A set of 256 character codes: bit n (byte n div 8, bit n mod 8) stands for code n.
using TOMBRIXCharSet = std::array<uint8_t, 32>;

inline bool CharSetContains(const TOMBRIXCharSet& Set, uint8_t Code) { return ((Set[Code >> 3] >> (Code & 7)) & 1) != 0; }
inline void CharSetInclude(TOMBRIXCharSet& Set, uint8_t Code) {
    Set[Code >> 3] = static_cast<uint8_t>(Set[Code >> 3] | (1u << (Code & 7)));
}
inline void CharSetExclude(TOMBRIXCharSet& Set, uint8_t Code) {
    Set[Code >> 3] = static_cast<uint8_t>(Set[Code >> 3] & ~(1u << (Code & 7)));
}

inline constexpr uint32_t OMBRIX_MAX_WORD_LENGTH = 61;
inline constexpr int32_t OMBRIX_MAX_WORD_OCCURRENCES = 65535;
inline constexpr uint32_t OMBRIX_CHARSET_SIZE = 32;

// The default parameters: the 22 stop words "A", "AN", "AND", "BE", "FOR", "HOW", "IN",
// "IS", "IT", "OF", "ON", "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH",
// "WHY", "WILL"; the space characters 1 to 32 and * + , - . / : ; < = > \ `; the include
// characters A-Z, a-z, 0-9, _ and 128 to 254. The stop-word list keeps its locale.
void GetDefaultTextIndexParams(TOMBRIXLocaleStringList& StopWordsList, TOMBRIXCharSet& TextSpaceChars,
                               TOMBRIXCharSet& TextIncludeChars);

// Cuts WordBufferSize bytes of text into the word list (cleared first; it compares in its
// own locale, ignoring case). A space character ends the current word, unless it is "*"
// with PartialWords; an include character (or "*" with PartialWords) is appended while the
// word is shorter than 61 characters; any other byte is skipped. Each finished word the
// engine's token filter keeps goes into the list once, numbered with its occurrences (at
// most 65535) when Occurrences is set, else with the 0-based position of its first
// character at its first occurrence.
void BuildWordList(const std::string& TableName, const std::string& FieldName, const char* WordBuffer,
                   uint32_t WordBufferSize, TOMBRIXLocaleStringList& WordList, const TOMBRIXCharSet& SpaceChars,
                   const TOMBRIXCharSet& IncludeChars, bool Occurrences, bool PartialWords);

// The parameters as slot 31's data pages hold them; the defaults when the table has none
// stored. Unreadable parameters raise OMBRIX_INDEXCORRUPT.
void ReadTextIndexParams(TOMBRIXIndexFile& File, TOMBRIXCursor* Cursor, TOMBRIXLocaleStringList& StopWords,
                         TOMBRIXCharSet& SpaceChars, TOMBRIXCharSet& IncludeChars);
// Stores the parameters in slot 31's data pages (extending or shortening the chain).
void WriteTextIndexParams(TOMBRIXIndexFile& File, TOMBRIXCursor* Cursor, const TOMBRIXLocaleStringList& StopWords,
                          const TOMBRIXCharSet& SpaceChars, const TOMBRIXCharSet& IncludeChars);

// The text of a Memo field of a record as the record's open BLOB buffers hold it; false
// (or no handler) for a blank field.
using TOMBRIXMemoTextEvent =
    std::function<bool(const TOMBRIXFieldDefinition& Field, const uint8_t* Record, std::string& Text)>;

// Keeps slot 31 in step with a table's records.
class TOMBRIXTextIndexer {
public:
    // Fields[i] is field i + 1 of the table (the structure whose field numbers the keys
    // carry); the key fields come from slot 31's definition in File.
    TOMBRIXTextIndexer(TOMBRIXIndexFile& File, std::string TableName, std::vector<TOMBRIXFieldDefinition> Fields,
                       uint32_t LocaleID);

    // The table's parameters (the defaults until read or set).
    TOMBRIXLocaleStringList StopWords;
    TOMBRIXCharSet SpaceChars{};
    TOMBRIXCharSet IncludeChars{};
    TOMBRIXMemoTextEvent OnMemoText;

    void UseDefaultParams() { GetDefaultTextIndexParams(StopWords, SpaceChars, IncludeChars); }
    void ReadParams(TOMBRIXCursor* Cursor);
    void WriteParams(TOMBRIXCursor* Cursor);

    uint32_t LocaleID() const { return FLocaleID; }
    // Whether slot 31 has key fields at all (a table without them never touches it).
    bool HasKeyFields() const;
    bool IsStopWord(std::string_view Word) const;
    // The words of one field of a record: its text (through the engine's filter hook) cut
    // with the table's parameters, no occurrences, no partial words.
    void GetFieldWords(const TOMBRIXFieldDefinition& Field, const uint8_t* Record, TOMBRIXLocaleStringList& Words);
    // The keys of a record's words, field by field in definition order, stop words left out.
    void GetRecordKeys(const uint8_t* Record, std::vector<std::vector<uint8_t>>& Keys);

    // Indexing a new record, removing a record as stored, changing a record (a word spelt
    // the same in the old and the new text of a field keeps its key when the record ID is
    // unchanged). Raise OMBRIX_INDEXCORRUPT when the index is damaged.
    void InsertRecordWords(TOMBRIXCursor* Cursor, const uint8_t* Record, uint32_t RecordNumber);
    void DeleteRecordWords(TOMBRIXCursor* Cursor, const uint8_t* Record);
    void UpdateRecordWords(TOMBRIXCursor* Cursor, const uint8_t* OldRecord, const uint8_t* NewRecord,
                           uint32_t RecordNumber);
    // Whether every word key of the record is in slot 31 with the record's number.
    bool VerifyRecordWords(TOMBRIXCursor* Cursor, const uint8_t* Record, uint32_t RecordNumber);

private:
    const TOMBRIXFieldDefinition* KeyField(uint32_t I) const;
    void BuildKey(uint16_t FieldNum, std::string_view Word, int32_t RecordID, uint8_t* Key) const;

    TOMBRIXIndexFile& FFile;
    std::string FTableName;
    std::vector<TOMBRIXFieldDefinition> FFields;
    uint32_t FLocaleID;
    std::array<uint8_t, 256> FUpperMap{};
};

}  // namespace ombrix
