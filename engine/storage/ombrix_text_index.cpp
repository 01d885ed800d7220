// Word cutting, the full-text parameters and the word keys of slot 31 (formats in the
// header files).
#include "engine/storage/ombrix_text_index.h"

#include <algorithm>
#include <cstring>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/storage/ombrix_index_file.h"
#include "engine/storage/ombrix_index_keys.h"

namespace ombrix {

namespace {

constexpr const char* kDefaultStopWords[] = {"A",  "AN",   "AND", "BE",   "FOR",  "HOW",  "IN",  "IS",
                                             "IT", "OF",   "ON",  "OR",   "THAT", "THE",  "THIS", "TO",
                                             "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

}  // namespace

// Replaces all three outputs. Codes 0 and 255 and marks such as the apostrophe or a bracket fall
// in neither set, and BuildWordList skips such characters without ending the word: "don't" is cut
// as "dont" and "f(x)" as "fx".
void GetDefaultTextIndexParams(TOMBRIXLocaleStringList& StopWordsList, TOMBRIXCharSet& TextSpaceChars,
                               TOMBRIXCharSet& TextIncludeChars) {
    StopWordsList.Clear();
    for (const char* Word : kDefaultStopWords) StopWordsList.Add(Word);
    TextSpaceChars.fill(0);
    for (uint32_t Code = 1; Code <= 32; ++Code) CharSetInclude(TextSpaceChars, static_cast<uint8_t>(Code));
    // The star is a space character here, which is why BuildWordList has to test for it separately
    // when partial words are wanted.
    for (char C : std::string_view("*+,-./:;<=>\\`")) CharSetInclude(TextSpaceChars, static_cast<uint8_t>(C));
    TextIncludeChars.fill(0);
    for (uint32_t Code = 'A'; Code <= 'Z'; ++Code) CharSetInclude(TextIncludeChars, static_cast<uint8_t>(Code));
    for (uint32_t Code = 'a'; Code <= 'z'; ++Code) CharSetInclude(TextIncludeChars, static_cast<uint8_t>(Code));
    for (uint32_t Code = '0'; Code <= '9'; ++Code) CharSetInclude(TextIncludeChars, static_cast<uint8_t>(Code));
    CharSetInclude(TextIncludeChars, '_');
    for (uint32_t Code = 128; Code <= 254; ++Code) CharSetInclude(TextIncludeChars, static_cast<uint8_t>(Code));
}

// Cuts the buffer into words in one pass. The number kept with each word is its count when
// Occurrences is set, otherwise the offset in WordBuffer where it starts. With the default sets,
// "the cat, the dog" gives the at 0, cat at 4 and dog at 13; the second "the", at 9, does not
// change the first.
void BuildWordList(const std::string& TableName, const std::string& FieldName, const char* WordBuffer,
                   uint32_t WordBufferSize, TOMBRIXLocaleStringList& WordList, const TOMBRIXCharSet& SpaceChars,
                   const TOMBRIXCharSet& IncludeChars, bool Occurrences, bool PartialWords) {
    WordList.Clear();
    std::string Word;
    Word.reserve(OMBRIX_MAX_WORD_LENGTH);
    uint32_t Start = 0;
    TOMBRIXEngineManager& Manager = Engine();
    // Ends the current word. Nothing happens when it is empty, so a run of space characters adds
    // no entries. The word is cleared even when the token filter turns it down, or the next word
    // would be appended to it.
    auto Finish = [&]() {
        if (Word.empty()) return;
        if (Manager.TextIndexTokenFilter(TableName, FieldName, Word)) {
            if (Occurrences) {
                int32_t Index = 0;
                if (WordList.Find(Word, Index)) {
                    // The count stops at OMBRIX_MAX_WORD_OCCURRENCES however often the word comes
                    // back.
                    WordList.SetNumber(Index, std::min(WordList.Numbers(Index) + 1, OMBRIX_MAX_WORD_OCCURRENCES));
                } else {
                    WordList.Add(Word, 1);
                }
            } else {
                WordList.Add(Word, static_cast<int32_t>(Start));  // a repeated word keeps its first place
            }
        }
        Word.clear();
    };
    for (uint32_t I = 0; I < WordBufferSize; ++I) {
        const uint8_t Code = static_cast<uint8_t>(WordBuffer[I]);
        // With PartialWords a star is part of the word even though SpaceChars may hold it, so
        // "cat*" stays one word with its star.
        const bool Star = PartialWords && Code == '*';
        if (CharSetContains(SpaceChars, Code) && !Star) {
            Finish();
        } else if (CharSetContains(IncludeChars, Code) || Star) {
            if (Word.empty()) Start = I;
            // An overlong word is cut, not split: its further characters are dropped until a space
            // character ends it, so two words that differ only beyond the limit become the same
            // word.
            if (Word.size() < OMBRIX_MAX_WORD_LENGTH) Word += static_cast<char>(Code);
        }
        // Any other character neither ends a word nor belongs to one.
    }
    // A word that runs up to the end of the buffer has no space character after it to finish it.
    Finish();
}

// ---------------------------------------------------------------------------------------
// The parameter stream

void ReadTextIndexParams(TOMBRIXIndexFile& File, TOMBRIXCursor* Cursor, TOMBRIXLocaleStringList& StopWords,
                         TOMBRIXCharSet& SpaceChars, TOMBRIXCharSet& IncludeChars) {
    TOMBRIXDataPageStream Stream(File, Cursor, OMBRIX_TEXT_INDEX_POS);
    if (!Stream.HasData()) {
        GetDefaultTextIndexParams(StopWords, SpaceChars, IncludeChars);
        return;
    }
    const uint32_t Count = Stream.ReadInteger();
    // Every stop word takes four bytes at least: a count beyond the pages is damage.
    const uint64_t Room = static_cast<uint64_t>(File.GetIOBlocksUsed()) * File.GetBufferSize();
    // The product is taken in 64 bits because a damaged count could wrap in 32: 0x40000000 * 4
    // would become 0 and pass the check.
    if (static_cast<uint64_t>(Count) * 4 > Room) File.RaiseIndexCorrupt();
    // The stream is read into local copies, and the caller's list and sets are replaced only after
    // its last part has been read and checked.
    TOMBRIXLocaleStringList Words(StopWords.GetLocaleID());
    std::string Word;
    for (uint32_t I = 0; I < Count; ++I) {
        const uint32_t Length = Stream.ReadInteger();
        // Checked before the resize, so that a damaged length cannot ask for a huge buffer.
        if (Length > File.GetBufferSize()) File.RaiseIndexCorrupt();
        Word.resize(Length);
        Stream.Read(Word.data(), Length);
        Words.Add(Word);
    }
    TOMBRIXCharSet Space{};
    TOMBRIXCharSet Include{};
    if (Stream.ReadInteger() != OMBRIX_CHARSET_SIZE) File.RaiseIndexCorrupt();
    Stream.Read(Space.data(), OMBRIX_CHARSET_SIZE);
    if (Stream.ReadInteger() != OMBRIX_CHARSET_SIZE) File.RaiseIndexCorrupt();
    Stream.Read(Include.data(), OMBRIX_CHARSET_SIZE);
    StopWords.Clear();
    for (int32_t I = 0; I < Words.Count(); ++I) StopWords.Add(Words.Strings(I));
    SpaceChars = Space;
    IncludeChars = Include;
}

// The order written here is the one ReadTextIndexParams expects: the word count, each word as
// length and bytes, then the space set and the include set, each preceded by its size. Both
// functions have to change together.
void WriteTextIndexParams(TOMBRIXIndexFile& File, TOMBRIXCursor* Cursor, const TOMBRIXLocaleStringList& StopWords,
                          const TOMBRIXCharSet& SpaceChars, const TOMBRIXCharSet& IncludeChars) {
    TOMBRIXDataPageStream Stream(File, Cursor, OMBRIX_TEXT_INDEX_POS);
    Stream.WriteInteger(static_cast<uint32_t>(StopWords.Count()));
    for (int32_t I = 0; I < StopWords.Count(); ++I) {
        const std::string& Word = StopWords.Strings(I);
        Stream.WriteInteger(static_cast<uint32_t>(Word.size()));
        Stream.Write(Word.data(), static_cast<uint32_t>(Word.size()));
    }
    Stream.WriteInteger(OMBRIX_CHARSET_SIZE);
    Stream.Write(SpaceChars.data(), OMBRIX_CHARSET_SIZE);
    Stream.WriteInteger(OMBRIX_CHARSET_SIZE);
    Stream.Write(IncludeChars.data(), OMBRIX_CHARSET_SIZE);
    Stream.Finish();
}

// ---------------------------------------------------------------------------------------
// TOMBRIXTextIndexer

TOMBRIXTextIndexer::TOMBRIXTextIndexer(TOMBRIXIndexFile& File, std::string TableName,
                                       std::vector<TOMBRIXFieldDefinition> Fields, uint32_t LocaleID)
    : StopWords(LocaleID),
      FFile(File),
      FTableName(std::move(TableName)),
      FFields(std::move(Fields)),
      FLocaleID(LocaleID),
      FUpperMap(UpperCaseMap(LocaleID)) {
    UseDefaultParams();
}

void TOMBRIXTextIndexer::ReadParams(TOMBRIXCursor* Cursor) {
    ReadTextIndexParams(FFile, Cursor, StopWords, SpaceChars, IncludeChars);
}

void TOMBRIXTextIndexer::WriteParams(TOMBRIXCursor* Cursor) {
    WriteTextIndexParams(FFile, Cursor, StopWords, SpaceChars, IncludeChars);
}

// GetRecordKeys and UpdateRecordWords test this first, so they do nothing when slot 31 does not
// describe a word index with at least one field.
bool TOMBRIXTextIndexer::HasKeyFields() const {
    const TOMBRIXIndexDefinition& Definition = FFile.GetIndexDefinition(OMBRIX_TEXT_INDEX_POS);
    return Definition.KeySize() == OMBRIX_TEXT_KEY_SIZE && Definition.KeyFieldCount() > 0;
}

// Field numbers count from 1, so field 3 is FFields[2]. Zero has to be refused as well as numbers
// past the end, since subtracting 1 from it would wrap to a huge index. The pointer leads into
// FFields and is not owned by the caller.
const TOMBRIXFieldDefinition* TOMBRIXTextIndexer::KeyField(uint32_t I) const {
    const uint16_t FieldNum = FFile.GetIndexDefinition(OMBRIX_TEXT_INDEX_POS).KeyField(I);
    if (FieldNum == 0 || FieldNum > FFields.size()) FFile.RaiseIndexCorrupt();
    return &FFields[FieldNum - 1u];
}

bool TOMBRIXTextIndexer::IsStopWord(std::string_view Word) const {
    int32_t Index = 0;
    return StopWords.Find(Word, Index);
}

// For field 2, word "cat" and record ID 5 the key is 01, 00 02, "CAT" padded with zeros to 61
// bytes, then 80 00 00 05.
void TOMBRIXTextIndexer::BuildKey(uint16_t FieldNum, std::string_view Word, int32_t RecordID, uint8_t* Key) const {
    BuildTextIndexKey(FieldNum, Word, RecordID, FUpperMap.data(), Key);
}

// Only a dtString field is read from the record itself; the text of any other type comes from
// OnMemoText. Words is emptied first, so a blank string, an unset callback or one that answers
// false leaves no words.
void TOMBRIXTextIndexer::GetFieldWords(const TOMBRIXFieldDefinition& Field, const uint8_t* Record,
                                       TOMBRIXLocaleStringList& Words) {
    Words.Clear();
    Words.SetLocaleID(FLocaleID);
    std::string Text;
    if (Field.DataType() == dtString) {
        if (FieldIsBlank(Field, Record)) return;
        Text = GetStringValue(Field, Record);
    } else if (!OnMemoText || !OnMemoText(Field, Record, Text)) {
        return;
    }
    const std::string FieldName = Field.FieldName();
    std::string Filtered;
    if (Engine().TextIndexFilter(FTableName, FieldName, Text, Filtered)) Text.swap(Filtered);
    // Without Occurrences a repeated word stays one entry, which suits an index holding one key
    // per field, word and record. Stop words are still in the list; the callers leave them out.
    BuildWordList(FTableName, FieldName, Text.data(), static_cast<uint32_t>(Text.size()), Words, SpaceChars,
                  IncludeChars, false, false);
}

void TOMBRIXTextIndexer::GetRecordKeys(const uint8_t* Record, std::vector<std::vector<uint8_t>>& Keys) {
    Keys.clear();
    if (!HasKeyFields()) return;
    const int32_t RecordID = LoadLEInt32(Record + OMBRIX_RECORD_ID_OFFSET);
    const uint32_t Count = FFile.GetIndexDefinition(OMBRIX_TEXT_INDEX_POS).KeyFieldCount();
    TOMBRIXLocaleStringList Words(FLocaleID);
    for (uint32_t I = 0; I < Count; ++I) {
        const TOMBRIXFieldDefinition& Field = *KeyField(I);
        GetFieldWords(Field, Record, Words);
        for (int32_t W = 0; W < Words.Count(); ++W) {
            if (IsStopWord(Words.Strings(W))) continue;
            std::vector<uint8_t>& Key = Keys.emplace_back(OMBRIX_TEXT_KEY_SIZE);
            BuildKey(Field.FieldNum(), Words.Strings(W), RecordID, Key.data());
        }
    }
}

void TOMBRIXTextIndexer::InsertRecordWords(TOMBRIXCursor* Cursor, const uint8_t* Record, uint32_t RecordNumber) {
    std::vector<std::vector<uint8_t>> Keys;
    GetRecordKeys(Record, Keys);
    for (const std::vector<uint8_t>& Key : Keys)
        if (!FFile.InsertKey(Cursor, OMBRIX_TEXT_INDEX_POS, Key.data(), RecordNumber)) FFile.RaiseIndexCorrupt();
}

// The keys are worked out again from the record's text, not looked up by record ID. Record must
// therefore hold the content that was indexed, and the stop words, character sets and filters must
// give the same words as at insertion, or a key is not found and the index is reported corrupt.
void TOMBRIXTextIndexer::DeleteRecordWords(TOMBRIXCursor* Cursor, const uint8_t* Record) {
    std::vector<std::vector<uint8_t>> Keys;
    GetRecordKeys(Record, Keys);
    for (const std::vector<uint8_t>& Key : Keys)
        if (!FFile.DeleteKey(Cursor, OMBRIX_TEXT_INDEX_POS, Key.data())) FFile.RaiseIndexCorrupt();
}

// Works field by field and touches only the words that differ: changing "red cat" to "red dog"
// under the same record ID deletes CAT and inserts DOG. The kept keys are not rewritten, so
// RecordNumber must be the one they were inserted with.
void TOMBRIXTextIndexer::UpdateRecordWords(TOMBRIXCursor* Cursor, const uint8_t* OldRecord, const uint8_t* NewRecord,
                                           uint32_t RecordNumber) {
    if (!HasKeyFields()) return;
    const int32_t OldID = LoadLEInt32(OldRecord + OMBRIX_RECORD_ID_OFFSET);
    const int32_t NewID = LoadLEInt32(NewRecord + OMBRIX_RECORD_ID_OFFSET);
    const uint32_t Count = FFile.GetIndexDefinition(OMBRIX_TEXT_INDEX_POS).KeyFieldCount();
    TOMBRIXLocaleStringList OldWords(FLocaleID);
    TOMBRIXLocaleStringList NewWords(FLocaleID);
    uint8_t Key[OMBRIX_TEXT_KEY_SIZE];
    for (uint32_t I = 0; I < Count; ++I) {
        const TOMBRIXFieldDefinition& Field = *KeyField(I);
        GetFieldWords(Field, OldRecord, OldWords);
        GetFieldWords(Field, NewRecord, NewWords);
        // The record ID is part of each key, so when it changes no key can be kept and all the old
        // ones are replaced.
        if (OldID == NewID) {
            // A word spelt the same in both texts keeps its key.
            for (int32_t W = OldWords.Count() - 1; W >= 0; --W) {
                int32_t Index = 0;
                if (NewWords.Find(OldWords.Strings(W), Index) && NewWords.Strings(Index) == OldWords.Strings(W)) {
                    NewWords.Delete(Index);
                    // The loop runs downwards, so removing entry W shifts only entries already
                    // visited.
                    OldWords.Delete(W);
                }
            }
        }
        // Deletes come before inserts because two spellings can share a key: "Cat" changed to
        // "cat" stays in both lists, yet both give CAT. In the other order the insert would meet
        // the old key and the delete would then remove the entry just wanted.
        for (int32_t W = 0; W < OldWords.Count(); ++W) {
            if (IsStopWord(OldWords.Strings(W))) continue;
            BuildKey(Field.FieldNum(), OldWords.Strings(W), OldID, Key);
            if (!FFile.DeleteKey(Cursor, OMBRIX_TEXT_INDEX_POS, Key)) FFile.RaiseIndexCorrupt();
        }
        for (int32_t W = 0; W < NewWords.Count(); ++W) {
            if (IsStopWord(NewWords.Strings(W))) continue;
            BuildKey(Field.FieldNum(), NewWords.Strings(W), NewID, Key);
            if (!FFile.InsertKey(Cursor, OMBRIX_TEXT_INDEX_POS, Key, RecordNumber)) FFile.RaiseIndexCorrupt();
        }
    }
}

// Checks one direction only: each key the record should have must be present and lead to
// RecordNumber. Surplus keys of the record are not looked for, and a record without words passes.
bool TOMBRIXTextIndexer::VerifyRecordWords(TOMBRIXCursor* Cursor, const uint8_t* Record, uint32_t RecordNumber) {
    std::vector<std::vector<uint8_t>> Keys;
    GetRecordKeys(Record, Keys);
    for (const std::vector<uint8_t>& Key : Keys) {
        uint32_t Found = 0;
        const TOMBRIXIndexResult Result = FFile.FindKey(Cursor, OMBRIX_TEXT_INDEX_POS, Key.data(), &Found);
        if (Result == irChanged) FFile.RaiseIndexCorrupt();
        if (Result != irOK || Found != RecordNumber) return false;
    }
    return true;
}

}  // namespace ombrix
