// Reads the files of an Items table (tests/unit/support/cursor_support.h) back with the
// format readers alone (data, index, blob file, full-text words), without the table layer,
// and checks them: header counters, every live slot, the free-slot chain, every index tree
// against the keys of the live records, every BLOB value, the full-text entries.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/ombrix_blob_file.h"
#include "engine/storage/ombrix_data_file.h"
#include "engine/storage/ombrix_index_file.h"
#include "engine/storage/ombrix_text_index.h"
#include "tests/unit/support/cursor_support.h"
#include "tests/unit/support/index_file_support.h"
#include "tests/unit/support/test_table_owner.h"

namespace ombrix::testing {

// A stored value of a BLOB field as the blob file gives it.
inline std::string StoredBlobText(TOMBRIXBlobFile& Blobs, const TOMBRIXFieldDefinition& Field, const uint8_t* Record) {
    if (FieldIsBlank(Field, Record)) return {};
    const TOMBRIXBlobReference Reference = TOMBRIXBlobReference::Load(FieldValuePtr(Field, Record));
    if (Reference.BlockNumber <= 0) return {};
    TOMBRIXBlobBuffer Value;
    Value.BlockNumber = static_cast<uint32_t>(Reference.BlockNumber);
    Value.Signature = Reference.Signature;
    Value.Compression = Field.Compression();
    Blobs.ReadBlob(nullptr, Value);
    return std::string(Value.Buffer.begin(), Value.Buffer.end());
}

// Matches(Row, RecordID): whether a stored row is one the caller expects.
inline void VerifyItemsFiles(const std::string& BasePath,
                             const std::function<bool(const ItemsRow&, int32_t)>& Matches, size_t ExpectedCount,
                             int32_t ExpectedLastRecordID) {
    TestTableOwner Owner("Items");
    TOMBRIXDataFile Data(&Owner, BasePath + ".dat", false);
    Data.OpenFile();
    const std::vector<TOMBRIXFieldDefinition>& Fields = Data.FieldDefinitions();
    ASSERT_EQ(Fields.size(), 8u);
    ASSERT_EQ(Data.GetRecordCount(), ExpectedCount);
    ASSERT_EQ(Data.LastRecordID(), ExpectedLastRecordID);
    TOMBRIXBlobFile Blobs(&Owner, BasePath + ".blb", false, Data.BlobBlockSize());
    Blobs.OpenFile();
    TOMBRIXIndexFile Index(&Owner, BasePath + ".idx", false, Data.IndexPageSize());
    Index.SetTableStructure(Fields, Data.LocaleID());
    Index.OpenFile();

    std::vector<std::vector<uint8_t>> Live;  // records of the live slots
    std::vector<uint32_t> LiveNumbers;
    std::set<uint32_t> Free;
    const uint32_t Ending = Data.NextEndingRecord();
    for (uint32_t Number = 1; Number < Ending; ++Number) {
        TOMBRIXRecord* Slot = nullptr;
        ASSERT_TRUE(Data.GetRecord(nullptr, Number, false, rdNone, Slot));
        std::vector<uint8_t> Bytes(Slot->Data(), Slot->Data() + Slot->Size());
        Data.PutBuffer(Slot);
        if (Bytes[0] == rsFree) {
            Free.insert(Number);
            continue;
        }
        ASSERT_EQ(Bytes[0], rsActive) << "slot " << Number;
        ASSERT_EQ(LoadLE32(Bytes.data() + OMBRIX_RECORD_NUMBER_OFFSET), Number) << "slot " << Number;
        const TMD5Digest Hash = Data.CalcRecordHash(Bytes.data());
        ASSERT_EQ(std::memcmp(Hash.data(), Bytes.data() + OMBRIX_RECORD_HASH_OFFSET, Hash.size()), 0) << "slot " << Number;
        ItemsRow Row;
        Row.ID = GetInt32Value(Fields[ifID - 1], Bytes.data());
        if (!FieldIsBlank(Fields[ifName - 1], Bytes.data())) Row.Name = GetStringValue(Fields[ifName - 1], Bytes.data());
        Row.Code = GetSmallIntValue(Fields[ifCode - 1], Bytes.data());
        Row.Amount = GetDoubleValue(Fields[ifAmount - 1], Bytes.data());
        if (!FieldIsBlank(Fields[ifTitle - 1], Bytes.data())) Row.Title = GetStringValue(Fields[ifTitle - 1], Bytes.data());
        if (!FieldIsBlank(Fields[ifTag - 1], Bytes.data())) Row.Tag = GetStringValue(Fields[ifTag - 1], Bytes.data());
        Row.Notes = StoredBlobText(Blobs, Fields[ifNotes - 1], Bytes.data());
        Row.Counter = GetInt32Value(Fields[ifCounter - 1], Bytes.data());
        ASSERT_TRUE(Matches(Row, LoadLEInt32(Bytes.data() + OMBRIX_RECORD_ID_OFFSET))) << "slot " << Number << " ID " << Row.ID;
        Live.push_back(std::move(Bytes));
        LiveNumbers.push_back(Number);
    }
    ASSERT_EQ(Live.size(), ExpectedCount);
    // The free-slot chain holds every free slot once.
    std::set<uint32_t> Chained;
    for (uint32_t Next = Data.Header().NextFreeRecord(); Next != 0;) {
        ASSERT_TRUE(Free.count(Next)) << "the free chain names slot " << Next;
        ASSERT_TRUE(Chained.insert(Next).second) << "the free chain repeats slot " << Next;
        TOMBRIXRecord* Slot = nullptr;
        ASSERT_TRUE(Data.GetRecord(nullptr, Next, false, rdNone, Slot));
        Next = Slot->GetNextFreeNumber();
        Data.PutBuffer(Slot);
    }
    ASSERT_EQ(Chained, Free);

    // Every tree against the keys of the live records.
    TOMBRIXIndexCheckReport Pages;
    ASSERT_TRUE(Index.CheckIndexPages(nullptr, Pages)) << Pages.Problem;
    for (uint32_t Pos = 0; Pos <= Index.GetIndexCount(); ++Pos) {
        const TOMBRIXKeyLayout& Layout = Index.GetKeyLayout(Pos);
        IndexModel Model{LayoutLess{&Layout}};
        for (size_t I = 0; I < Live.size(); ++I) {
            std::vector<uint8_t> Key(Layout.KeySize());
            Layout.GetKeyValues(Live[I].data(), Key.data());
            Model[Key] = LiveNumbers[I];
        }
        ASSERT_EQ(Model.size(), Live.size()) << "index " << Pos << " has equal keys";
        ExpectTreeMatches(Index, Pos, Model, "index " + std::to_string(Pos));
    }
    // The full-text entries are exactly the live records' words.
    TOMBRIXTextIndexer Words(Index, "Items", Fields, Data.LocaleID());
    Words.ReadParams(nullptr);
    Words.OnMemoText = [&](const TOMBRIXFieldDefinition& Field, const uint8_t* Record, std::string& Text) {
        Text = StoredBlobText(Blobs, Field, Record);
        return !Text.empty();
    };
    size_t WordCount = 0;
    for (size_t I = 0; I < Live.size(); ++I) {
        ASSERT_TRUE(Words.VerifyRecordWords(nullptr, Live[I].data(), LiveNumbers[I])) << "slot " << LiveNumbers[I];
        std::vector<std::vector<uint8_t>> Keys;
        Words.GetRecordKeys(Live[I].data(), Keys);
        WordCount += Keys.size();
    }
    TOMBRIXIndexCheckReport Text;
    ASSERT_TRUE(Index.CheckIndexTree(nullptr, OMBRIX_TEXT_INDEX_POS, Text)) << Text.Problem;
    ASSERT_EQ(Text.KeyCount, WordCount);
    Index.CloseFile();
    Blobs.CloseFile();
    Data.CloseFile();
}

}  // namespace ombrix::testing
