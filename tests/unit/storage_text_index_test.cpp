// The full-text index: cutting text into words with the table's parameters and the engine's
// hooks, the parameter stream in slot 31's data pages, and the word keys of records.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/storage/ombrix_index_file.h"
#include "engine/storage/ombrix_text_index.h"
#include "unit/support/index_file_support.h"

namespace ombrix {
namespace {

using testing::IndexFileScratch;
using testing::TestRecord;

// The words of a text as the default parameters cut it (locale 0).
std::vector<std::string> Words(const std::string& Text, bool PartialWords = false, bool Occurrences = false,
                               std::vector<int32_t>* Numbers = nullptr) {
    // The sets and stop words are fetched afresh on every call, so one test cannot change them for
    // another. The stop words go unused here: BuildWordList is not given them, so words such as
    // "and" stay in the result.
    TOMBRIXLocaleStringList StopWords;
    TOMBRIXCharSet Space{};
    TOMBRIXCharSet Include{};
    GetDefaultTextIndexParams(StopWords, Space, Include);
    TOMBRIXLocaleStringList List;
    // "T" and "F" stand for the table and field name; the token hook test expects exactly these
    // two.
    BuildWordList("T", "F", Text.data(), static_cast<uint32_t>(Text.size()), List, Space, Include, Occurrences,
                  PartialWords);
    std::vector<std::string> Result;
    for (int32_t I = 0; I < List.Count(); ++I) {
        Result.push_back(List.Strings(I));
        if (Numbers != nullptr) Numbers->push_back(List.Numbers(I));
    }
    return Result;
}

// Restores the engine's text hooks at the end of a test.
class HookGuard {
public:
    // Copies both hooks when it is constructed, so a test must declare the guard before it
    // installs a hook of its own.
    HookGuard() : FFilter(Engine().OnTextIndexFilter), FToken(Engine().OnTextIndexTokenFilter) {}
    // Runs on each way out of the test, also when an ASSERT returns early. The engine object
    // outlives the test while its hooks may capture locals by reference, so a hook left behind
    // would refer to dead variables.
    ~HookGuard() {
        Engine().OnTextIndexFilter = FFilter;
        Engine().OnTextIndexTokenFilter = FToken;
    }

private:
    TOMBRIXTextIndexFilterEvent FFilter;
    TOMBRIXTextIndexTokenFilterEvent FToken;
};

TEST(StorageTextWords, DefaultParametersAreTheStandardStopWordsAndSets) {
    TOMBRIXLocaleStringList StopWords;
    TOMBRIXCharSet Space{};
    TOMBRIXCharSet Include{};
    GetDefaultTextIndexParams(StopWords, Space, Include);
    EXPECT_EQ(StopWords.Count(), 22);
    for (const char* Word : {"A", "AN", "AND", "BE", "FOR", "HOW", "IN", "IS", "IT", "OF", "ON", "OR", "THAT", "THE",
                             "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"})
        EXPECT_GE(StopWords.IndexOf(Word), 0) << Word;
    EXPECT_GE(StopWords.IndexOf("the"), 0) << "found without regard to case";
    std::string Spaces;
    std::string Includes;
    std::string Neither;
    // Sorts all 256 codes into separator, word character or neither, and checks that no code is in
    // both sets. Separators up to 32 are left out of Spaces because they are not printable; codes
    // 1 and 32 are checked on their own below.
    for (int Code = 0; Code < 256; ++Code) {
        const bool S = CharSetContains(Space, static_cast<uint8_t>(Code));
        const bool I = CharSetContains(Include, static_cast<uint8_t>(Code));
        EXPECT_FALSE(S && I) << Code;
        if (!S && !I) Neither += std::to_string(Code) + " ";
        if (S && Code > 32) Spaces += static_cast<char>(Code);
    }
    EXPECT_EQ(Spaces, "*+,-./:;<=>\\`");
    EXPECT_TRUE(CharSetContains(Space, 1));
    EXPECT_TRUE(CharSetContains(Space, 32));
    // A code in neither set is dropped without ending the word. That is why 39, the apostrophe,
    // turns "don't" into "dont", and why a zero byte joins the letters on its two sides.
    EXPECT_EQ(Neither, "0 33 34 35 36 37 38 39 40 41 63 64 91 93 94 123 124 125 126 127 255 ");
    // Bit n of byte n div 8.
    EXPECT_EQ(Include[65 / 8], 0xFE) << "A..G in byte 8";
    // Bit 0 stays clear because code 0 is no separator: binary 11111110 is 0xFE.
    EXPECT_EQ(Space[0], 0xFE) << "codes 1..7";
}

// One text and the words expected from it under the default sets.
struct WordCase {
    // Becomes the suffix of the test's name, so it has to be unique in the suite and made of
    // characters googletest accepts there, such as letters and digits.
    const char* Name;
    // A std::string and not a C string, because one case holds a zero byte. That case passes the
    // length 5 as well, since building from the literal alone would stop at "ab".
    std::string Text;
    bool PartialWords;
    std::vector<std::string> Words;  // in list order
};

// Lets googletest print a case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& Out, const WordCase& Case) { return Out << Case.Name; }

class StorageTextWordCases : public ::testing::TestWithParam<WordCase> {};

// The list is ordered without regard to case and keeps the first spelling of a word: "The" comes
// before "the" in the text, so "The" is listed, and it sorts behind "dogs".
TEST_P(StorageTextWordCases, TextIsCutIntoWords) {
    const WordCase& Case = GetParam();
    EXPECT_EQ(Words(Case.Text, Case.PartialWords), Case.Words);
}

// The star is one of the default separators, so "dat*" is stored as "dat"; with PartialWords set
// it stays on the word as a search needs it. The hyphen separates as well and gives two words,
// while parentheses are in neither set and vanish.
INSTANTIATE_TEST_SUITE_P(
    StorageTextWordCuts, StorageTextWordCases,
    ::testing::Values(
        WordCase{"CaseFoldedDuplicates", "The cat, the CAT and the-dog's bowl", false, {"and", "bowl", "cat", "dogs", "The"}},
        WordCase{"Parentheses", "(hello)", false, {"hello"}},
        WordCase{"Hyphen", "e-mail", false, {"e", "mail"}},
        WordCase{"Apostrophe", "don't", false, {"dont"}},
        WordCase{"StarEndsAStoredWord", "dat*", false, {"dat"}},
        WordCase{"StarKeptInASearch", "dat* base", true, {"base", "dat*"}},
        WordCase{"Empty", "", false, {}},
        WordCase{"OnlySeparators", " ,.;-\t\n", false, {}},
        WordCase{"HighCharacters", "caf\xE9 na\xEFve", false, {"caf\xE9", "na\xEFve"}},
        WordCase{"ControlCharactersSeparate", "one\x01two\x1Fthree", false, {"one", "three", "two"}},
        WordCase{"ZeroBytesAreDropped", std::string("ab\0cd", 5), false, {"abcd"}}),
    [](const ::testing::TestParamInfo<WordCase>& Info) { return std::string(Info.param.Name); });

// The letters past the 61st are discarded and do not start a word of their own: otherwise the 9
// left over from the 70 would show up as a second entry. As duplicates are merged after the cut,
// the two different words end up as one.
TEST(StorageTextWords, ALongWordKeepsItsFirst61Letters) {
    const std::string Long(70, 'x');
    const std::vector<std::string> Result = Words(Long + " " + std::string(61, 'x') + "y");
    ASSERT_EQ(Result.size(), 1u) << "both cut to the same 61 letters";
    EXPECT_EQ(Result[0], std::string(61, 'x'));
}

TEST(StorageTextWords, WordsAreNumberedByFirstPositionOrByOccurrences) {
    std::vector<int32_t> Positions;
    const std::vector<std::string> ByPosition = Words("red  green red, blue green", false, false, &Positions);
    ASSERT_EQ(ByPosition, (std::vector<std::string>{"blue", "green", "red"}));
    // Positions count from 0 and belong to the first occurrence, in list order: "red" starts at 0,
    // "green" at 5 behind two spaces, and "blue" at 16. The later "red" at 11 changes nothing.
    EXPECT_EQ(Positions, (std::vector<int32_t>{16, 5, 0}));
    std::vector<int32_t> Counts;
    Words("red  green red, blue green RED", false, true, &Counts);
    // With Occurrences set the number is a count, and "RED" is counted with "red", which makes 3.
    EXPECT_EQ(Counts, (std::vector<int32_t>{1, 2, 3}));
    std::string Many;
    for (int I = 0; I < 70000; ++I) Many += "w ";
    std::vector<int32_t> Capped;
    Words(Many, false, true, &Capped);
    // The count stops at 65535, the largest unsigned 16-bit value, and does not wrap: 70000 modulo
    // 65536 would have given 4464.
    EXPECT_EQ(Capped, (std::vector<int32_t>{65535}));
}

TEST(StorageTextWords, TheTokenHookDropsWordsAndSeesTheirNames) {
    HookGuard Guard;
    std::set<std::string> Seen;
    // Seen is captured by reference and filled during the Words call below; Guard takes the hook
    // out again at the end of the test.
    Engine().OnTextIndexTokenFilter = [&](const std::string& Table, const std::string& Field, const std::string& Token,
                                          bool& Include) {
        EXPECT_EQ(Table, "T");
        EXPECT_EQ(Field, "F");
        Seen.insert(Token);
        // The hook's answer decides whether the word enters the list. "a" and "of" get false here
        // and are missing from the result, yet they are in Seen, because the hook is asked before
        // a word is dropped.
        Include = Token.size() > 3;
    };
    EXPECT_EQ(Words("a tiny wordlist of words"), (std::vector<std::string>{"tiny", "wordlist", "words"}));
    EXPECT_EQ(Seen, (std::set<std::string>{"a", "tiny", "wordlist", "of", "words"}));
}

// Calls BuildWordList directly, since Words fixes the default sets.
TEST(StorageTextWords, OtherSetsCutDifferently) {
    TOMBRIXCharSet Space{};
    TOMBRIXCharSet Include{};
    CharSetInclude(Space, ';');
    for (int Code = 'a'; Code <= 'z'; ++Code) CharSetInclude(Include, static_cast<uint8_t>(Code));
    // With the space among the word characters and ';' as the one separator, "new york" stays a
    // single word. "X" is dropped as a character, and the empty word left after the last ';' is
    // not listed.
    CharSetInclude(Include, ' ');
    const std::string Text = "new york;los angeles;X";
    TOMBRIXLocaleStringList List;
    BuildWordList("T", "F", Text.data(), static_cast<uint32_t>(Text.size()), List, Space, Include, false, false);
    ASSERT_EQ(List.Count(), 2) << "X is in neither set";
    EXPECT_EQ(List.Strings(0), "los angeles");
    EXPECT_EQ(List.Strings(1), "new york");
}

// ---------------------------------------------------------------------------------------
// Parameters in the index file

TEST(StorageTextParams, ATableWithoutStoredParametersHasTheDefaults) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    TOMBRIXLocaleStringList StopWords;
    TOMBRIXCharSet Space{};
    TOMBRIXCharSet Include{};
    ReadTextIndexParams(File, nullptr, StopWords, Space, Include);
    EXPECT_EQ(StopWords.Count(), 22);
    EXPECT_TRUE(CharSetContains(Space, ','));
    // A data root of 0 means that slot 31 has no data pages, so reading the defaults must not have
    // written them to the file.
    EXPECT_EQ(File.GetDataRootPageNumber(31), 0u);
}

TEST(StorageTextParams, TheStreamLiesInTheDataPageItemByItemAndReadsBack) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    TOMBRIXLocaleStringList StopWords;
    TOMBRIXCharSet Space{};
    TOMBRIXCharSet Include{};
    GetDefaultTextIndexParams(StopWords, Space, Include);
    WriteTextIndexParams(File, nullptr, StopWords, Space, Include);
    const uint32_t DataRoot = File.GetDataRootPageNumber(31);
    ASSERT_EQ(DataRoot, 1u);
    // The raw bytes are looked at with the file closed. File is not used after this point; Open
    // below hands out a new reference.
    Scratch.Close();
    const std::vector<uint8_t> Page = Scratch.RawPage(DataRoot);
    EXPECT_EQ(Page[0], ptData);
    EXPECT_EQ(LoadLE32(&Page[7]), 0u) << "one page is enough";
    // The stream begins behind the 13 bytes of page header, which leaves 1011 bytes on a page of
    // 1024. First comes the word count, then for each word a 4-byte little-endian length and its
    // characters: the count is at 13, the length of "A" at 17, its letter at 21, and the length of
    // "AN" at 22.
    size_t At = 13;
    EXPECT_EQ(LoadLE32(&Page[At]), 22u);
    At += 4;
    EXPECT_EQ(LoadLE32(&Page[At]), 1u);
    EXPECT_EQ(Page[At + 4], 'A');
    At += 5;
    EXPECT_EQ(LoadLE32(&Page[At]), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&Page[At + 4]), 2), "AN");
    // Behind the 22 words (22 lengths and their characters): the two sets.
    size_t Characters = 0;
    for (int32_t I = 0; I < StopWords.Count(); ++I) Characters += StopWords.Strings(I).size();
    EXPECT_EQ(Characters, 62u);
    // 13 + 4 + 88 + 62 = 167 is where the length of the separator set lies. Its 32 bytes follow at
    // 171, the length of the second set is at 203 and its bytes at 207, so the stream ends before
    // 239, which is At + 72.
    At = 13 + 4 + 22 * 4 + Characters;
    EXPECT_EQ(LoadLE32(&Page[At]), 32u);
    EXPECT_EQ(std::vector<uint8_t>(Page.begin() + static_cast<std::ptrdiff_t>(At + 4),
                                   Page.begin() + static_cast<std::ptrdiff_t>(At + 36)),
              std::vector<uint8_t>(Space.begin(), Space.end()));
    EXPECT_EQ(LoadLE32(&Page[At + 36]), 32u);
    EXPECT_EQ(Page[At + 40 + 65 / 8], Include[65 / 8]);
    EXPECT_EQ(Page[At + 72], 0) << "zeros after the stream";

    TOMBRIXIndexFile& Reopened = Scratch.Open();
    TOMBRIXLocaleStringList Read;
    TOMBRIXCharSet ReadSpace{};
    TOMBRIXCharSet ReadInclude{};
    ReadTextIndexParams(Reopened, nullptr, Read, ReadSpace, ReadInclude);
    EXPECT_EQ(Read.Count(), 22);
    EXPECT_EQ(ReadSpace, Space);
    EXPECT_EQ(ReadInclude, Include);
}

TEST(StorageTextParams, ItemsThatDoNotFitStartOnTheNextPageAndTheChainShrinksAgain) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    TOMBRIXLocaleStringList StopWords;
    TOMBRIXCharSet Space{};
    TOMBRIXCharSet Include{};
    GetDefaultTextIndexParams(StopWords, Space, Include);
    StopWords.Clear();
    // 40 words of 50 characters: 2160 bytes of items, three pages of 1011 bytes.
    for (int I = 0; I < 40; ++I) StopWords.Add(std::string(49, static_cast<char>('a' + I % 26)) + std::to_string(I % 10));
    // Taken from the list itself, so the check after reading does not depend on how Add treats its
    // input. The 40 words do differ: letter and digit together would repeat only after 130 steps,
    // the least common multiple of 26 and 10.
    const int32_t Count = StopWords.Count();
    WriteTextIndexParams(File, nullptr, StopWords, Space, Include);
    Scratch.Close();
    const std::vector<uint8_t> First = Scratch.RawPage(1);
    ASSERT_EQ(LoadLE32(&First[7]), 2u);
    // Page 1: the count, then 18 words of 4 + 50 bytes (976 bytes); the 19th's length fits
    // (980) but its characters do not, so they open page 2.
    EXPECT_EQ(LoadLE32(&First[13 + 976]), 50u);
    // 1011 - 980 = 31 bytes are left on the page, too few for the 50 characters. An item is not
    // divided between pages, though a length and its characters are two items and may be.
    EXPECT_EQ(First[13 + 980], 0) << "the rest of the page stays zero";
    const std::vector<uint8_t> Second = Scratch.RawPage(2);
    EXPECT_EQ(Second[0], ptData);
    // Page 2 opens with the 50 characters of the 19th word, then takes 17 whole words (968 bytes)
    // and one more length (972). The next 50 characters would reach 1022, so they start page 3.
    EXPECT_EQ(LoadLE32(&Scratch.RawPage(2)[7]), 3u);

    TOMBRIXIndexFile& Reopened = Scratch.Open();
    TOMBRIXLocaleStringList Read;
    TOMBRIXCharSet ReadSpace{};
    TOMBRIXCharSet ReadInclude{};
    ReadTextIndexParams(Reopened, nullptr, Read, ReadSpace, ReadInclude);
    ASSERT_EQ(Read.Count(), Count);
    for (int32_t I = 0; I < Count; ++I) EXPECT_EQ(Read.Strings(I), StopWords.Strings(I));
    EXPECT_EQ(ReadInclude, Include);

    // Fewer words: the pages behind the stream's end go to the free chain.
    TOMBRIXLocaleStringList Few;
    Few.Add("ONLY");
    // The new stream needs 4 + 8 + 72 = 84 bytes and fits the first page, so pages 2 and 3 are no
    // longer needed.
    WriteTextIndexParams(Reopened, nullptr, Few, ReadSpace, ReadInclude);
    TOMBRIXIndexCheckReport Report;
    // This check comes before the look at the chain's head because it covers the whole file: a
    // page that was cut off but not freed would belong to nothing.
    ASSERT_TRUE(Reopened.CheckIndexPages(nullptr, Report)) << Report.Problem;
    EXPECT_NE(Reopened.Header().NextFreePage(), 0u);
    ReadTextIndexParams(Reopened, nullptr, Read, ReadSpace, ReadInclude);
    // Read still held the 40 words of the earlier call, so a count of 1 also shows that reading
    // replaces the list and does not add to it.
    EXPECT_EQ(Read.Count(), 1);
}

TEST(StorageTextParams, DamagedParametersRaise8965) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    TOMBRIXLocaleStringList StopWords;
    TOMBRIXCharSet Space{};
    TOMBRIXCharSet Include{};
    GetDefaultTextIndexParams(StopWords, Space, Include);
    WriteTextIndexParams(File, nullptr, StopWords, Space, Include);
    Scratch.Close();
    // Each pair is an offset in page 1 and the 32-bit value written there. The offsets are the
    // word count, the length of the first word, and at 167 the length of the first set. 31 would
    // still fit the page, so that case fails on the length having to be exactly 32.
    for (const auto& [Offset, Value] : std::vector<std::pair<uint32_t, uint32_t>>{
             {13, 0x7FFFFFFF},      // a count beyond the pages
             {17, 5000},            // a word longer than a page
             {13 + 4 + 88 + 62, 31}  // a set of another length
         }) {
        std::vector<uint8_t> Patch(4);
        StoreLE32(Patch.data(), Value);
        IndexFileScratch& S = Scratch;  // patched and restored per case
        // Saved before the patch and written back at the end of the round, so each case meets one
        // damaged value and not those of earlier rounds too.
        const std::vector<uint8_t> Original = S.RawPage(1);
        S.PatchBytes(25088 + Offset, Patch);  // page 1 starts behind the 25088-byte header area
        TOMBRIXIndexFile& Damaged = S.Open();
        EXPECT_EQ(testing::CatchEngineError([&] { ReadTextIndexParams(Damaged, nullptr, StopWords, Space, Include); }).Code,
                  OMBRIX_INDEXCORRUPT)
            << Offset;
        // The file is closed before its bytes are restored, as it was when they were patched, so
        // the next Open starts from the sound page.
        S.Close();
        S.PatchBytes(25088, Original);
    }
}

// ---------------------------------------------------------------------------------------
// Word keys of records

class StorageTextIndexer : public ::testing::Test {
protected:
    // Builds a file whose text index covers Title and Notes. Title is read from the record buffer,
    // while the text of Notes comes through OnMemoText, so a test steers it by setting Memo.
    void SetUp() override {
        const TOMBRIXIndexDefinition Text = TOMBRIXIndexDefinition::TextIndex({testing::fnTitle, testing::fnNotes});
        File = &Scratch.Create({}, nullptr, &Text);
        Indexer = std::make_unique<TOMBRIXTextIndexer>(*File, "IndexTable", testing::IndexTestFields(), 0);
        Indexer->OnMemoText = [this](const TOMBRIXFieldDefinition& Field, const uint8_t*, std::string& Out) {
            EXPECT_EQ(Field.FieldNum(), testing::fnNotes);
            // False tells the indexer that the record has no memo text, so an empty Memo yields no
            // entries for Notes.
            if (Memo.empty()) return false;
            Out = Memo;
            return true;
        };
    }

    // Every entry of slot 31 as (field number, word, record ID, record number).
    std::vector<std::string> Entries() {
        std::vector<std::string> Result;
        TOMBRIXIndexLocation Location;
        // An empty index answers with something other than irOK, so the loop is skipped and the
        // result is an empty list.
        TOMBRIXIndexResult Step = File->FirstEntry(nullptr, 31, Location);
        while (Step == irOK) {
            // The key holds the field number in bytes 1 and 2, the word from byte 3 and the record
            // ID from byte 64. The word is read up to its first zero byte. Entries come in key
            // order: by field number, then word, then record ID.
            const std::string Word(reinterpret_cast<const char*>(Location.Key.data() + 3));
            Result.push_back(std::to_string(DecodeKeyWord(Location.Key.data() + 1)) + ":" + Word + ":" +
                             std::to_string(DecodeKeyInt32(Location.Key.data() + 64)) + ":" +
                             std::to_string(Location.RecordNumber));
            Step = File->NextEntry(nullptr, 31, Location);
        }
        return Result;
    }

    // Declared before Indexer on purpose: members are destroyed in reverse order, so the indexer
    // goes before the file it refers to.
    IndexFileScratch Scratch{1024};
    TOMBRIXIndexFile* File = nullptr;
    std::unique_ptr<TOMBRIXTextIndexer> Indexer;
    // The indexer asks for this text again when it verifies or deletes, so it must still hold what
    // was inserted, or the wrong words are looked for.
    std::string Memo;
};

TEST_F(StorageTextIndexer, ARecordGetsOneKeyPerDistinctWordThatIsNoStopWord) {
    TestRecord Record;
    Record.SetID(5).Text(testing::fnTitle, "The cat, the CAT and the-dog's bowl");
    Memo = "a Bowl of cat food";
    Indexer->InsertRecordWords(nullptr, Record.Data(), 12);
    // Field 5 is Notes and field 7 is Title. Title gives and, bowl, cat, dogs and The; the stop
    // words AND and THE fall out, the rest is stored in upper case. BOWL and CAT appear under both
    // fields because the field number is part of the key.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"5:BOWL:5:12", "5:CAT:5:12", "5:FOOD:5:12", "7:BOWL:5:12",
                                                   "7:CAT:5:12", "7:DOGS:5:12"}));
    EXPECT_TRUE(Indexer->VerifyRecordWords(nullptr, Record.Data(), 12));
    EXPECT_FALSE(Indexer->VerifyRecordWords(nullptr, Record.Data(), 13)) << "another record number";
    // A second insertion of the same words changes nothing.
    Indexer->InsertRecordWords(nullptr, Record.Data(), 12);
    EXPECT_EQ(Entries().size(), 6u);
    // Takes no record number: the keys are worked out again from the record and Memo, which is
    // unchanged since the insertion.
    Indexer->DeleteRecordWords(nullptr, Record.Data());
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(File->GetRootPageNumber(31), 0u);
}

TEST_F(StorageTextIndexer, ChangingAMemoTouchesOnlyTheWordsThatChanged) {
    TestRecord Old;
    Old.SetID(3).Blank(testing::fnTitle);
    Memo = "red green";
    Indexer->InsertRecordWords(nullptr, Old.Data(), 4);
    // A copy of the record, so that the update below gets two separate buffers for the old and the
    // new state. They are equal byte for byte; just the memo text differs.
    std::vector<uint8_t> OldCopy(Old.Data(), Old.Data() + testing::IndexTestRecordLength());

    TOMBRIXIndexLocation Green;
    uint8_t GreenKey[OMBRIX_TEXT_KEY_SIZE];
    // The key is built with the upper-case map, so "green" finds the entry stored as GREEN.
    BuildTextIndexKey(testing::fnNotes, "green", 3, UpperCaseMap(0).data(), GreenKey);
    ASSERT_EQ(File->SeekKey(nullptr, 31, GreenKey, Green), irOK);

    // The memo text is read from the record's open BLOB, so the handler serves old and new.
    std::string OldMemo = "red green";
    std::string NewMemo = "green blue";
    bool ServeOld = true;
    Indexer->OnMemoText = [&](const TOMBRIXFieldDefinition&, const uint8_t*, std::string& Out) {
        Out = ServeOld ? OldMemo : NewMemo;
        // Switches after each call, so the test relies on the update asking for the old record's
        // memo first and then the new one's, once each.
        ServeOld = !ServeOld;
        return true;
    };
    const uint32_t Pages = File->GetIOBlocksUsed();
    Indexer->UpdateRecordWords(nullptr, OldCopy.data(), Old.Data(), 4);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"5:BLUE:3:4", "5:GREEN:3:4"}));
    EXPECT_EQ(File->GetIOBlocksUsed(), Pages);

    // A new record ID moves every word.
    TestRecord Moved;
    Moved.SetID(9).Blank(testing::fnTitle);
    OldMemo = "green blue";
    NewMemo = "green blue";
    ServeOld = true;
    // Both memo texts are the same here, but the record ID is part of the key: the entries for ID
    // 3 must go and those for ID 9 be added, although no word changed.
    Indexer->UpdateRecordWords(nullptr, Old.Data(), Moved.Data(), 4);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"5:BLUE:9:4", "5:GREEN:9:4"}));
}

TEST_F(StorageTextIndexer, TheFilterHookReplacesTheTextOfAField) {
    HookGuard Guard;
    Engine().OnTextIndexFilter = [](const std::string& Table, const std::string& Field, std::string_view In,
                                    std::string& Out) {
        EXPECT_EQ(Table, "IndexTable");
        // False leaves the field's own text in use; true makes the indexer cut Out instead.
        if (Field != "Title") return false;
        // "<b>bold" loses its first three characters and becomes "bold plain", which gives the two
        // words expected below. For a text shorter than three characters substr returns what there
        // is.
        Out = "<b>" == In.substr(0, 3) ? std::string(In.substr(3)) + " plain" : std::string(In);
        return true;
    };
    TestRecord Record;
    Record.SetID(1).Text(testing::fnTitle, "<b>bold");
    Indexer->InsertRecordWords(nullptr, Record.Data(), 1);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"7:BOLD:1:1", "7:PLAIN:1:1"}));
}

TEST_F(StorageTextIndexer, StopWordsAndOtherParametersComeFromTheTable) {
    Indexer->StopWords.Clear();
    Indexer->StopWords.Add("CAT");
    // Stores the changed list in the file; the second indexer below can learn of it in no other
    // way.
    Indexer->WriteParams(nullptr);
    TOMBRIXTextIndexer Other(*File, "IndexTable", testing::IndexTestFields(), 0);
    EXPECT_EQ(Other.StopWords.Count(), 22) << "the defaults until read";
    Other.ReadParams(nullptr);
    ASSERT_EQ(Other.StopWords.Count(), 1);
    EXPECT_TRUE(Other.IsStopWord("cat"));
    EXPECT_FALSE(Other.IsStopWord("the"));
    TestRecord Record;
    Record.SetID(2).Text(testing::fnTitle, "the cat");
    std::vector<std::vector<uint8_t>> Keys;
    Other.GetRecordKeys(Record.Data(), Keys);
    // The roles are swapped: THE is an ordinary word for this table, and CAT is now the one left
    // out.
    ASSERT_EQ(Keys.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Keys[0].data() + 3)), "THE");
}

TEST_F(StorageTextIndexer, ATableWithoutTextFieldsNeverTouchesSlot31) {
    IndexFileScratch Plain(1024);
    TOMBRIXIndexFile& PlainFile = Plain.Create();
    // Plain was created without a text index definition, so the indexer finds no fields to index
    // even though the field list it is given includes Title. The three calls below must then
    // return without taking a page.
    TOMBRIXTextIndexer NoFields(PlainFile, "IndexTable", testing::IndexTestFields(), 0);
    EXPECT_FALSE(NoFields.HasKeyFields());
    TestRecord Record;
    Record.SetID(1).Text(testing::fnTitle, "words that would be indexed");
    NoFields.InsertRecordWords(nullptr, Record.Data(), 1);
    NoFields.UpdateRecordWords(nullptr, Record.Data(), Record.Data(), 1);
    NoFields.DeleteRecordWords(nullptr, Record.Data());
    EXPECT_EQ(PlainFile.GetRootPageNumber(31), 0u);
    EXPECT_EQ(PlainFile.GetIOBlocksUsed(), 0u);
}

TEST_F(StorageTextIndexer, ManyRecordsBuildASoundWordTree) {
    TestRecord Record;
    const char* Vocabulary[] = {"apple", "banana", "cherry", "delta", "echo", "foxtrot", "golf", "hotel", "india"};
    std::set<std::string> Expected;
    for (int32_t ID = 1; ID <= 400; ++ID) {
        std::string Title;
        for (int W = 0; W < 5; ++W) {
            // Word and number run with different periods, 9 and 13, so the records share words in
            // changing combinations. ID 1 gives hotel1, banana2, echo3, hotel4 and banana5.
            const std::string Word = std::string(Vocabulary[(ID * 7 + W * 3) % 9]) + std::to_string((ID + W) % 13);
            Title += Word + " ";
        }
        // The cut at 40 characters can shorten the last word: for ID 8 the title is 44 characters
        // long and its "foxtrot12" becomes "foxtro".
        Record.SetID(ID).Text(testing::fnTitle, Title.substr(0, 40));
        Memo = "";
        Indexer->InsertRecordWords(nullptr, Record.Data(), static_cast<uint32_t>(ID));
        std::vector<std::vector<uint8_t>> Keys;
        // The expected keys come from the indexer and not from Vocabulary, so shortened words are
        // counted as they are stored. A key contains the record ID, so the same word in two
        // records makes two entries in Expected.
        Indexer->GetRecordKeys(Record.Data(), Keys);
        for (const auto& Key : Keys) Expected.insert(std::string(Key.begin(), Key.end()));
    }
    TOMBRIXIndexCheckReport Report;
    ASSERT_TRUE(File->CheckIndexTree(nullptr, 31, Report)) << Report.Problem;
    EXPECT_EQ(Report.KeyCount, Expected.size());
    EXPECT_GE(Report.Depth, 2u);
    uint32_t Count = 0;
    ASSERT_EQ(File->GetKeyCount(nullptr, 31, Count), irOK);
    EXPECT_EQ(Count, Expected.size()) << "counted along the leaves: slot 31 keeps no statistics";
}

}  // namespace
}  // namespace ombrix
