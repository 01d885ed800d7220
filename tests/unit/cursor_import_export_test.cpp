// Delimited text: a table with a field of every kind exported and imported back into an
// empty copy gives equal rows; the date and time formats; malformed input lines and what they
// leave imported.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/cursor/ombrix_import_export.h"
#include "engine/cursor/ombrix_table_maintenance.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/table/ombrix_table_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_support.h"

namespace ombrix {
namespace {

using testing::Raised;

// The numbers start at 1 and run without a gap in the order of AllFields, so a number less one is
// the field's place in that vector (afWhole is 6, at index 5) and Rows can loop from afID to
// afKey. A new field has to take the same place in both lists, and the count of 14 and the header
// line expected by the tests change with it.
enum AllField : uint16_t {
    afID = 1, afText, afDate, afFlag, afSmall, afWhole, afReal, afPrice, afTime, afStamp, afWord, afLarge, afMemo, afKey
};

// Gives the structure that Source, Target and the table with defaults share. Text holds 40
// characters, which bounds what the tests may write into it, and Price keeps two decimals, the
// scale that Add also hands to TextToBCD.
std::vector<TOMBRIXFieldDefinition> AllFields() {
    std::vector<TOMBRIXFieldDefinition> F;
    F.emplace_back(afID, "ID", dtInteger);
    F.emplace_back(afText, "Text", dtString, stPlain, 40);
    F.emplace_back(afDate, "Day", dtDate);
    F.emplace_back(afFlag, "Flag", dtBoolean);
    F.emplace_back(afSmall, "Small", dtSmallInt);
    F.emplace_back(afWhole, "Whole", dtInteger);
    F.emplace_back(afReal, "Real", dtFloat);
    F.emplace_back(afPrice, "Price", dtBCD, stPlain, 0, 2);
    F.emplace_back(afTime, "At", dtTime);
    F.emplace_back(afStamp, "Stamp", dtTimestamp);
    F.emplace_back(afWord, "Count", dtWord);
    F.emplace_back(afLarge, "Large", dtLargeInt);
    F.emplace_back(afMemo, "Memo", dtBlob, stMemo);
    F.emplace_back(afKey, "Key", dtString, stGUID, OMBRIX_GUID_LENGTH);
    return F;
}

// Keeps two open tables of equal structure: Add fills Source, an export writes it to a file in
// Dir, and an import reads the file into Target. The index over afID takes an ID once, so
// importing the same IDs again needs EmptyTarget first, and a repeated ID raises a key violation.
class CursorImportExport : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        for (const char* Name : {"Source", "Target"}) {
            std::vector<TOMBRIXIndexDefinition> Indexes{testing::ItemsIndexDefinition("", {afID}, true, false, {}, 0)};
            TOMBRIXTableManager* Table = Database->CreateTable(Name, 0, 1, 0, false, "", "", 4096, 512, 0, AllFields(),
                                                               0, Indexes, false, false, false);
            // CreateTable hands back a table manager of its own; it is closed here because the
            // cursors below open both tables again by name.
            Database->CloseTable(Table, false, false, false, false);
        }
        Source = testing::OpenCursor(*Database, "Source");
        Target = testing::OpenCursor(*Database, "Target");
    }
    // Runs before the members are destroyed, so both cursors are gone by the time Session and its
    // database go.
    void TearDown() override {
        Source->Free();
        Target->Free();
    }

    // Appends one row to Source. ID, Text and the memo are written for each row; with WithValues
    // false the other fields stay as InitRecord left them and export as empty. Whole and Real
    // follow the ID, so rows differ: ID 2 gives 2000 and 6.5.
    void Add(int32_t ID, const char* Text, bool WithValues, const std::string& Memo = "memo") {
        std::vector<uint8_t> R(Source->RecordSize());
        Source->InitRecord(R.data());
        Source->PutField(afID, R.data(), &ID);
        Source->PutField(afText, R.data(), Text);
        if (WithValues) {
            // One scratch buffer serves the date, the BCD value, the time and the timestamp in
            // turn; each is put into the record before the next one overwrites it.
            uint8_t V[64] = {};
            StoreLE32(V, static_cast<uint32_t>(EncodeDayNumber(2024, 2, 29)));
            Source->PutField(afDate, R.data(), V);
            const uint16_t Flag = 1;
            Source->PutField(afFlag, R.data(), &Flag);
            const int16_t Small = -1234;
            Source->PutField(afSmall, R.data(), &Small);
            const int32_t Whole = ID * 1000;
            Source->PutField(afWhole, R.data(), &Whole);
            const double Real = 3.25 * ID;
            Source->PutField(afReal, R.data(), &Real);
            // A failing ASSERT here returns from Add alone, before AppendRecord: the test goes on
            // with that row missing, and its row counts then fail as well.
            ASSERT_TRUE(TextToBCD("-12345.67", 2, V));
            Source->PutField(afPrice, R.data(), V);
            // An hour past noon, with milliseconds, makes the 12-hour format do its work:
            // 13:05:09.250 has to leave as 01:05:09.250 pm and come back as 13.
            StoreLE32(V, static_cast<uint32_t>(EncodeTimeMs(13, 5, 9, 250)));
            Source->PutField(afTime, R.data(), V);
            StoreLEDouble(V, EncodeTimestamp(EncodeDayNumber(1999, 12, 31), EncodeTimeMs(23, 59, 58, 7)));
            Source->PutField(afStamp, R.data(), V);
            // The largest 16-bit value, which would turn into -1 if it were read as signed on the
            // way. Large below likewise lies outside the 32-bit range.
            const uint16_t Word = 65535;
            Source->PutField(afWord, R.data(), &Word);
            const int64_t Large = -9000000000000LL;
            Source->PutField(afLarge, R.data(), &Large);
            Source->PutField(afKey, R.data(), "{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
        }
        uint32_t Size = 0;
        // The memo goes in through the same record buffer, so it has to be written before
        // AppendRecord stores that buffer as the row.
        Source->OpenBlob(afMemo, R.data(), OMBRIX_BLOB_MODE_READWRITE, true, false, Size);
        Source->PutBlob(afMemo, R.data(), 0, Memo.data(), static_cast<uint32_t>(Memo.size()));
        Source->AppendRecord(R.data());
    }

    // The rows as text, field by field (the memo by its blank state).
    std::vector<std::string> Rows(TOMBRIXCursor& Cursor) {
        std::vector<std::string> Result;
        std::vector<uint8_t> R(Cursor.RecordSize());
        Cursor.SetToBegin();
        // Any result other than OMBRIX_NONE ends the loop, the end of the table included, so a
        // read error shows up as too few rows in the comparison.
        while (Cursor.GetNextRecord(R.data()) == OMBRIX_NONE) {
            std::string Line;
            for (uint16_t F = afID; F <= afKey; ++F) {
                const TOMBRIXFieldDefinition& Field = *Cursor.GetFieldDefinition(F);
                // The field itself holds a reference into the table's BLOB file, not the memo's
                // text, so its bytes say nothing when two tables are compared.
                if (F == afMemo) {
                    Line += FieldIsBlank(Field, R.data()) ? "-|" : "memo|";
                    continue;
                }
                if (FieldIsBlank(Field, R.data())) {
                    Line += "NULL|";
                    continue;
                }
                const uint8_t* V = FieldValuePtr(Field, R.data());
                // Takes all DataSize bytes, zero bytes included, because the length is given. The
                // comparison is therefore of stored bytes and also covers what follows the end of
                // a short string.
                Line += std::string(reinterpret_cast<const char*>(V), Field.DataSize()) + "|";
            }
            Result.push_back(Line);
        }
        return Result;
    }

    // Frees the cursor before the table is emptied and opens a new one after. A pointer to the old
    // Target is stale from here on, while a vector from Columns stays usable because it holds
    // copies.
    void EmptyTarget() {
        Target->Free();
        OMBRIXEmptyTable(*Database, "Target");
        Target = testing::OpenCursor(*Database, "Target");
    }
    // Binary mode keeps each "\r\n" as two bytes on every platform; the tests compare line ends
    // exactly.
    std::string ReadText(const std::string& Name) {
        std::ifstream In(Name, std::ios::binary);
        std::stringstream S;
        S << In.rdbuf();
        return S.str();
    }
    // Replaces a file of the same name. The stream is flushed and closed as it goes out of scope,
    // so the import that follows sees the whole text.
    void WriteText(const std::string& Name, const std::string& Text) {
        std::ofstream Out(Name, std::ios::binary);
        Out << Text;
    }
    // Copies the definitions of fields 1 to FieldCount in table order, the column list for a file
    // that has no header line.
    std::vector<TOMBRIXFieldDefinition> Columns(TOMBRIXCursor& Cursor) {
        std::vector<TOMBRIXFieldDefinition> Result;
        for (uint16_t F = 1; F <= Cursor.FieldCount(); ++F) Result.push_back(*Cursor.GetFieldDefinition(F));
        return Result;
    }

    // Members are destroyed in reverse order, so Session goes before Dir, the directory its
    // database files lie in. Keep Dir declared first.
    testing::ScratchDirectory Dir;
    TOMBRIXSessionManager Session{"ImportExport"};
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXCursor* Source = nullptr;
    TOMBRIXCursor* Target = nullptr;
    const std::string DateFormat = "yyyy-mm-dd";
    // The "zzz" part is needed for equal rows: without it the 250 and 7 milliseconds written by
    // Add would be lost in the text.
    const std::string TimeFormat = "hh:mm:ss.zzz ampm";
};

TEST_F(CursorImportExport, EveryTypeGoesOutAndComesBackEqual) {
    Add(1, "plain", true);
    Add(2, "with \"quotes\", and; delimiters", true);
    Add(3, "Grüße, naïve café", false);
    Add(4, "  ", true);  // blank after trimming: NULL
    Add(5, "'single' and \"\"double\"\"", true);
    // Three delimiters with and without headers make six files, whose names carry the choice:
    // "out,h.txt" is the comma file with headers. Three of the checks after the loops read two of
    // these files again by name.
    for (char Delimiter : {',', ';', '|'}) {
        for (bool Headers : {false, true}) {
            const std::string Name = Dir / ("out" + std::string(1, Delimiter) + (Headers ? "h" : "") + ".txt");
            // The decimal mark is chosen to differ from the delimiter. With a comma for both, the
            // unquoted -12345,67 would split into two fields.
            EXPECT_EQ(OMBRIXExportTable(*Source, Name, Delimiter, Columns(*Source), DateFormat, TimeFormat,
                                        Delimiter == ',' ? '.' : ',', Headers),
                      5);
            // Each pass imports the same five IDs, which would collide with the rows of the pass
            // before.
            EmptyTarget();
            // With headers the list starts empty and the import fills it from the header line,
            // hence the check for 14 entries below. Without headers the caller has to name the
            // columns.
            std::vector<TOMBRIXFieldDefinition> Given = Headers ? std::vector<TOMBRIXFieldDefinition>{} : Columns(*Target);
            EXPECT_EQ(OMBRIXImportTable(*Target, Name, Delimiter, Given, DateFormat, TimeFormat,
                                        Delimiter == ',' ? '.' : ',', Headers),
                      5);
            EXPECT_EQ(Given.size(), 14u);
            std::vector<std::string> Expected = Rows(*Source);
            // Each row from Add has a memo, so find succeeds; for a row without one it would
            // return npos and replace would throw. Five is the length of "memo|".
            for (std::string& Line : Expected) Line.replace(Line.find("memo|"), 5, "-|");  // memos come back NULL
            EXPECT_EQ(Rows(*Target), Expected) << Name;
        }
    }
    const std::string Text = ReadText(Dir / "out,h.txt");
    EXPECT_EQ(Text.substr(0, Text.find("\r\n")), "ID,Text,Day,Flag,Small,Whole,Real,Price,At,Stamp,Count,Large,Memo,Key");
    // Text is quoted while numbers, dates and the flag are not. A timestamp is the date, a space
    // and the time. The two commas after the large integer enclose the memo column, left empty
    // although the row has a memo.
    EXPECT_NE(Text.find("\r\n1,\"plain\",2024-02-29,True,-1234,1000,3.25,-12345.67,01:05:09.250 pm,"
                        "1999-12-31 11:59:58.007 pm,65535,-9000000000000,,"),
              std::string::npos)
        << Text;
    EXPECT_NE(Text.find("\"with \"\"quotes\"\", and; delimiters\""), std::string::npos);
    // Row 3 was added without values: the commas after its text stand for twelve empty fields, the
    // 14 columns less ID and Text.
    EXPECT_NE(Text.find("\r\n3,\"Grüße, naïve café\",,,,,,,,,,,,\r\n"), std::string::npos);
    EXPECT_NE(ReadText(Dir / "out;.txt").find("-12345,67"), std::string::npos);
}

TEST_F(CursorImportExport, EmptyTableWithHeadersWritesTheHeaderOnly) {
    const std::string Name = Dir / "empty.txt";
    // The list decides both which columns are written and their order: Text comes before ID here,
    // the reverse of the table.
    std::vector<TOMBRIXFieldDefinition> Two{*Source->GetFieldDefinition(afText), *Source->GetFieldDefinition(afID)};
    EXPECT_EQ(OMBRIXExportTable(*Source, Name, ',', Two, DateFormat, TimeFormat, '.', true), 0);
    EXPECT_EQ(ReadText(Name), "Text,ID\r\n");
    // An empty column list is an error even where there is no row to write.
    EXPECT_EQ(Raised([&] { OMBRIXExportTable(*Source, Name, ',', {}, DateFormat, TimeFormat, '.', true); }).Code,
              OMBRIX_EXPORTERROR);
}

TEST_F(CursorImportExport, ExportFollowsTheCursorsOrderAndRange) {
    for (int32_t ID = 1; ID <= 200; ++ID) Add(ID, ("row " + std::to_string(ID)).c_str(), false);
    // A range over the primary index: IDs 50 ... 59.
    std::vector<uint8_t> Low(Source->RecordSize());
    std::vector<uint8_t> High(Source->RecordSize());
    Source->InitRecord(Low.data());
    Source->InitRecord(High.data());
    const int32_t From = 50;
    const int32_t To = 59;
    Source->PutField(afID, Low.data(), &From);
    Source->PutField(afID, High.data(), &To);
    // Both ends belong to the range, so 50 to 59 gives ten rows. It stays set on the cursor until
    // ResetRange, and the export walks whatever the cursor shows.
    Source->SetRange(false, Low.data(), 1, High.data(), 1);
    const std::vector<TOMBRIXFieldDefinition> Two{*Source->GetFieldDefinition(afID), *Source->GetFieldDefinition(afMemo)};
    const std::string Name = Dir / "range.txt";
    // The old text has 60 bytes and the export writes ten lines of five, 50 bytes in all. A file
    // overwritten without being cut would keep a tail and fail the comparison.
    WriteText(Name, "an older file, longer than the export that replaces it\r\n\r\n\r\n");
    std::vector<uint8_t> Percents;
    EXPECT_EQ(OMBRIXExportTable(*Source, Name, ';', Two, DateFormat, TimeFormat, '.', false,
                                [&](uint8_t P) { Percents.push_back(P); }),
              10);
    std::string Expected;
    for (int32_t ID = 50; ID <= 59; ++ID) Expected += std::to_string(ID) + ";\r\n";
    EXPECT_EQ(ReadText(Name), Expected);
    ASSERT_FALSE(Percents.empty());
    EXPECT_EQ(Percents.back(), 100);
    // The whole table, in the descending order of nothing but the cursor: all 200 lines.
    Source->ResetRange();
    // The result counts rows, so the header line is not among the 200.
    EXPECT_EQ(OMBRIXExportTable(*Source, Name, ',', Two, DateFormat, TimeFormat, '.', true), 200);
}

TEST_F(CursorImportExport, EmptyValuesKeepTheDefaultsAndLineBreaksComeBack) {
    std::vector<TOMBRIXFieldDefinition> Fields = AllFields();
    Fields[afWhole - 1].SetDefault("7");
    std::vector<TOMBRIXIndexDefinition> Indexes{testing::ItemsIndexDefinition("", {afID}, true, false, {}, 0)};
    Database->CloseTable(Database->CreateTable("Defaults", 0, 1, 0, false, "", "", 4096, 512, 0, Fields, 0, Indexes,
                                               false, false, false),
                         false, false, false, false);
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Defaults");
    // Eleven commas after "x" lead from column 2 to column 13, the memo. Its text is accepted as a
    // column but not stored.
    WriteText(Dir / "defaults.txt", "1,\"x\",,,,,,,,,,,\"some memo text\"\r\n");
    std::vector<TOMBRIXFieldDefinition> Given = Columns(*Cursor);
    EXPECT_EQ(OMBRIXImportTable(*Cursor, Dir / "defaults.txt", ',', Given, DateFormat, TimeFormat, '.', false), 1);
    std::vector<uint8_t> R(Cursor->RecordSize());
    Cursor->SetToBegin();
    ASSERT_EQ(Cursor->GetNextRecord(R.data()), OMBRIX_NONE);
    int32_t Whole = 0;
    // GetField returns true when the field is NULL, so false here means that the empty column took
    // the default of 7.
    EXPECT_FALSE(Cursor->GetField(afWhole, R.data(), &Whole));
    EXPECT_EQ(Whole, 7);
    EXPECT_TRUE(Cursor->GetField(afMemo, R.data(), nullptr));  // a memo column is always NULL
    Cursor->Free();

    // A value holding line breaks is written as it is, inside its quotes, and reads back
    // whole; an unclosed quote still ends the import at the end of the file.
    Add(1, "two\r\nlines", false);
    Add(2, "one\nmore\r\n", false);
    const std::string Name = Dir / "breaks.txt";
    EXPECT_EQ(OMBRIXExportTable(*Source, Name, ',', Columns(*Source), DateFormat, TimeFormat, '.', false), 2);
    // The first 14 bytes are 1, the comma, and the quoted value of ten characters with its two
    // line-break bytes among them.
    EXPECT_EQ(ReadText(Name).substr(0, 14), "1,\"two\r\nlines\"");
    std::vector<TOMBRIXFieldDefinition> TargetColumns = Columns(*Target);
    EXPECT_EQ(OMBRIXImportTable(*Target, Name, ',', TargetColumns, DateFormat, TimeFormat, '.', false), 2);
    std::vector<uint8_t> Read(Target->RecordSize());
    Target->SetToBegin();
    for (const char* Expected : {"two\r\nlines", "one\nmore\r\n"}) {
        ASSERT_EQ(Target->GetNextRecord(Read.data()), OMBRIX_NONE);
        char Text[64] = {};
        ASSERT_FALSE(Target->GetField(afText, Read.data(), Text));
        EXPECT_EQ(std::string(Text), Expected);
    }
}

TEST(CursorImportExportFormats, DatesAndTimesByTheirFormats) {
    int32_t Ms = 0;
    // The cases around twelve are the delicate ones: 1 pm gains twelve hours, 12 am becomes hour 0
    // and 12 pm stays 12. The third also shows that "PM" matches "ampm" in capitals.
    ASSERT_TRUE(ParseTimeText("01:05:00.000 pm", "hh:mm:ss.zzz ampm", Ms));
    EXPECT_EQ(Ms, EncodeTimeMs(13, 5, 0, 0));
    ASSERT_TRUE(ParseTimeText("12:30:00.000 am", "hh:mm:ss.zzz ampm", Ms));
    EXPECT_EQ(Ms, EncodeTimeMs(0, 30, 0, 0));
    ASSERT_TRUE(ParseTimeText("12:30:00.000 PM", "hh:mm:ss.zzz ampm", Ms));
    EXPECT_EQ(Ms, EncodeTimeMs(12, 30, 0, 0));
    EXPECT_FALSE(ParseTimeText("25:00:00", "hh:mm:ss", Ms));
    int32_t Day = 0;
    // A single d or m takes a number without a leading zero, and the format decides the order:
    // this is 5 March.
    ASSERT_TRUE(ParseDateText("5/3/24", "d/m/yy", Day));
    int32_t Year = 0;
    uint32_t Month = 0;
    uint32_t D = 0;
    DecodeDayNumber(Day, Year, Month, D);
    EXPECT_EQ(Month, 3u);
    EXPECT_EQ(D, 5u);
    // Two digits leave the century open, so the test fixes the last two digits and a lower bound:
    // 2024 passes, 1924 does not.
    EXPECT_EQ(Year % 100, 24);
    EXPECT_GT(Year, 1975);
    ASSERT_TRUE(ParseDateText("12.31.1999", "mm.dd.yyyy", Day));
    EXPECT_EQ(Day, EncodeDayNumber(1999, 12, 31));
    EXPECT_FALSE(ParseDateText("2023-02-29", "yyyy-mm-dd", Day));
    EXPECT_FALSE(ParseDateText("2023-02", "yyyy-mm-dd", Day));
    EXPECT_EQ(FormatDateText(EncodeDayNumber(2024, 3, 5), "d/m/yy"), "5/3/24");
    // Midnight's hour 0 is written as 12 am. The "h" has no padding to add to 12, while minute 7
    // becomes 07 and millisecond 9 becomes 009.
    EXPECT_EQ(FormatTimeText(EncodeTimeMs(0, 7, 3, 9), "h:mm:ss.zzz ampm"), "12:07:03.009 am");
    EXPECT_EQ(FormatTimeText(EncodeTimeMs(18, 7, 3, 9), "hh.mm"), "18.07");
}

// One malformed file with the error it has to raise and the number of rows the table holds
// afterwards.
struct BadInput {
    const char* Text;
    uint16_t Code;
    const char* Message;  // a part of the message
    int32_t Imported;     // rows that stay
};

TEST_F(CursorImportExport, MalformedLinesRaiseAndKeepTheRowsBefore) {
    // Rows are appended as their lines are read and stay when a later line fails, so the expected
    // count is the number of good lines before the bad one. The lone "\r" in the third case spoils
    // the first line itself, hence 0.
    const BadInput Cases[] = {
        {"1,\"a\"\r\n2,\"b\",,,,,,,,,,,,,\"extra\"\r\n", OMBRIX_IMPORTERROR, "Invalid number of fields in import data", 1},
        {"1,\"a\"\r\n2,\"b\r\n", OMBRIX_IMPORTERROR, "Missing \" in import data", 1},
        {"1,\"a\"\r2,\"b\"\r\n", OMBRIX_IMPORTERROR, "in import data", 0},
        {"1,\"a\"\r\nxyz,\"b\"\r\n", OMBRIX_IMPORTERROR, "Invalid expression xyz found in import data", 1},
        {"1,\"a\",2024-13-01\r\n", OMBRIX_IMPORTERROR, "Invalid expression 2024-13-01 found in import data", 0},
        {"1,\"a\"\r\n1,\"dup\"\r\n", OMBRIX_KEYVIOL, "", 1},
        // A lone line feed is a value: the line runs on and "b" lands in the date column.
        {"1,\"a\"\n2,\"b\"\r\n", OMBRIX_IMPORTERROR, "Invalid expression \"b\" found in import data", 0},
    };
    int N = 0;
    for (const BadInput& Case : Cases) {
        // Each case starts from an empty table; otherwise ID 1 would collide with the row left by
        // the case before and the counts would add up.
        EmptyTarget();
        const std::string Name = Dir / ("bad" + std::to_string(N++) + ".txt");
        WriteText(Name, Case.Text);
        std::vector<TOMBRIXFieldDefinition> Given = Columns(*Target);
        const testing::RaisedError Error = Raised(
            [&] { OMBRIXImportTable(*Target, Name, ',', Given, DateFormat, TimeFormat, '.', false); });
        EXPECT_EQ(Error.Code, Case.Code) << Case.Text;
        EXPECT_NE(Error.Message.find(Case.Message), std::string::npos) << Error.Message;
        EXPECT_EQ(Target->GetRecordCount(), Case.Imported) << Case.Text;
    }
    // No columns and no header line; an unknown header name.
    WriteText(Dir / "plain.txt", "1\r\n");
    std::vector<TOMBRIXFieldDefinition> None;
    EXPECT_NE(Raised([&] { OMBRIXImportTable(*Target, Dir / "plain.txt", ',', None, DateFormat, TimeFormat, '.', false); })
                  .Message.find("No fields specified in import data"),
              std::string::npos);
    // A name in the header has to be a field of the table; an unknown one is refused, not skipped.
    WriteText(Dir / "head.txt", "ID,Nope\r\n1,2\r\n");
    EXPECT_EQ(Raised([&] { OMBRIXImportTable(*Target, Dir / "head.txt", ',', None, DateFormat, TimeFormat, '.', true); })
                  .Code,
              OMBRIX_OUTOFRANGE);
}

TEST_F(CursorImportExport, ShortLinesDefaultsAndALastLineWithoutEnd) {
    const std::string Name = Dir / "short.txt";
    // The first line puts 77 into column 6, Whole. The second ends after the ID, leaving the other
    // columns empty. The third uses single quotes, doubles the one inside, and ends with the file
    // instead of "\r\n".
    WriteText(Name, "1,\"one\",,,,77\r\n2\r\n3,'it''s'");
    std::vector<TOMBRIXFieldDefinition> Given = Columns(*Target);
    EXPECT_EQ(OMBRIXImportTable(*Target, Name, ',', Given, DateFormat, TimeFormat, '.', false), 3);
    std::vector<uint8_t> R(Target->RecordSize());
    Target->SetToBegin();
    ASSERT_EQ(Target->GetNextRecord(R.data()), OMBRIX_NONE);
    int32_t Whole = 0;
    EXPECT_FALSE(Target->GetField(afWhole, R.data(), &Whole));
    EXPECT_EQ(Whole, 77);
    EXPECT_TRUE(Target->GetField(afDate, R.data(), nullptr));
    ASSERT_EQ(Target->GetNextRecord(R.data()), OMBRIX_NONE);
    EXPECT_TRUE(Target->GetField(afText, R.data(), nullptr));
    ASSERT_EQ(Target->GetNextRecord(R.data()), OMBRIX_NONE);
    char Text[64] = {};
    EXPECT_FALSE(Target->GetField(afText, R.data(), Text));
    EXPECT_STREQ(Text, "it's");
}

TEST_F(CursorImportExport, ManyBuffersOfLines) {
    // Enough rows for the text to span several 64 KB buffers.
    std::string Text;
    // A line is 35 bytes plus the digits of its number, about 233,000 bytes in all, more than
    // three buffers of 64 KB. The assertion after the loop guards that relation if the buffer size
    // changes.
    for (int32_t I = 1; I <= 6000; ++I) Text += std::to_string(I) + ",\"" + std::string(30, 'a' + I % 26) + "\"\r\n";
    ASSERT_GT(Text.size(), 3u * OMBRIX_IMPORT_EXPORT_BUFFER_SIZE);
    WriteText(Dir / "many.txt", Text);
    std::vector<TOMBRIXFieldDefinition> Given = Columns(*Target);
    std::vector<uint8_t> Percents;
    EXPECT_EQ(OMBRIXImportTable(*Target, Dir / "many.txt", ',', Given, DateFormat, TimeFormat, '.', false,
                                [&](uint8_t P) { Percents.push_back(P); }),
              6000);
    EXPECT_EQ(Target->GetRecordCount(), 6000);
    ASSERT_FALSE(Percents.empty());
    EXPECT_EQ(Percents.back(), 100);
    // Values with line breaks of every length, so that some line ends inside a quoted value
    // at a buffer's end: each row reads back whole, line breaks and all.
    EmptyTarget();
    std::string Broken;
    std::vector<std::string> Values;
    for (int32_t I = 1; I <= 6000; ++I) {
        // The two lengths repeat after 220 rows, so line breaks fall at ever different places
        // relative to a buffer's end. The longest value has 19 + 2 + 10 + 2 = 33 characters and
        // fits the 40 of the field.
        Values.push_back(std::string(I % 20, 'a' + I % 26) + "\r\n" + std::string(I % 11, 'z') + "\n.");
        Broken += std::to_string(I) + ",\"" + Values.back() + "\"\r\n";
    }
    ASSERT_GT(Broken.size(), 2u * OMBRIX_IMPORT_EXPORT_BUFFER_SIZE);
    WriteText(Dir / "broken.txt", Broken);
    EXPECT_EQ(OMBRIXImportTable(*Target, Dir / "broken.txt", ',', Given, DateFormat, TimeFormat, '.', false), 6000);
    std::vector<uint8_t> R(Target->RecordSize());
    Target->SetToBegin();
    for (int32_t I = 1; I <= 6000; ++I) {
        ASSERT_EQ(Target->GetNextRecord(R.data()), OMBRIX_NONE);
        // Cleared for each row, so a shorter value is not followed by the rest of a longer one.
        char Text[64] = {};
        ASSERT_FALSE(Target->GetField(afText, R.data(), Text));
        EXPECT_EQ(std::string(Text), Values[I - 1]) << I;
    }
    // A line longer than the buffer.
    EmptyTarget();
    // A single line has to fit into the buffer. One that does not raises an import error and
    // leaves no row behind.
    WriteText(Dir / "long.txt", "1,\"" + std::string(OMBRIX_IMPORT_EXPORT_BUFFER_SIZE + 10, 'x') + "\"\r\n");
    EXPECT_EQ(Raised([&] { OMBRIXImportTable(*Target, Dir / "long.txt", ',', Given, DateFormat, TimeFormat, '.', false); })
                  .Code,
              OMBRIX_IMPORTERROR);
    EXPECT_EQ(Target->GetRecordCount(), 0);
}

}  // namespace
}  // namespace ombrix
