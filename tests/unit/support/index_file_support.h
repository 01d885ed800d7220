// Helpers shared by the index file tests: a test table's structure, scratch index files,
// record building, and a model of an index to check a tree against.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/storage/ombrix_index_file.h"
#include "engine/storage/ombrix_index_keys.h"
#include "unit/support/field_layout.h"
#include "unit/support/file_bytes.h"
#include "unit/support/test_table_owner.h"

namespace ombrix::testing {

// Field numbers of the test table.
enum IndexTestField : uint16_t {
    fnID = 1,       // Integer
    fnName = 2,     // String(20)
    fnAmount = 3,   // Float
    fnBig = 4,      // String(300)
    fnNotes = 5,    // Memo
    fnCode = 6,     // SmallInt
    fnTitle = 7,    // String(40)
};

// The test table's fields with offsets assigned in field order, as the data file lays them.
inline std::vector<TOMBRIXFieldDefinition> IndexTestFields() {
    std::vector<TOMBRIXFieldDefinition> Fields = {
        TOMBRIXFieldDefinition(fnID, "ID", dtInteger),
        TOMBRIXFieldDefinition(fnName, "Name", dtString, stPlain, 20),
        TOMBRIXFieldDefinition(fnAmount, "Amount", dtFloat),
        TOMBRIXFieldDefinition(fnBig, "Big", dtString, stPlain, 300),
        TOMBRIXFieldDefinition(fnNotes, "Notes", dtBlob, stMemo),
        TOMBRIXFieldDefinition(fnCode, "Code", dtSmallInt),
        TOMBRIXFieldDefinition(fnTitle, "Title", dtString, stPlain, 40),
    };
    PlaceFields(Fields);
    return Fields;
}

inline uint32_t IndexTestRecordLength() {
    std::vector<TOMBRIXFieldDefinition> Fields = IndexTestFields();
    return PlaceFields(Fields);
}

// A definition over the given fields (descending marks alongside), with its key size
// computed over the test table.
inline TOMBRIXIndexDefinition MakeIndexDefinition(const std::string& Name, const std::vector<uint16_t>& FieldNums,
                                                  bool Unique, uint8_t Compression,
                                                  const std::vector<bool>& Descending = {},
                                                  bool CaseInsensitive = false, bool NoStatistics = false) {
    TOMBRIXIndexDefinition Definition;
    Definition.SetIndexName(Name);
    Definition.SetKeyUnique(Unique);
    Definition.SetKeyCompressionType(Compression);
    Definition.SetKeyCaseInsensitive(CaseInsensitive);
    Definition.SetNoKeyStatistics(NoStatistics);
    for (size_t I = 0; I < FieldNums.size(); ++I)
        Definition.AddKeyField(FieldNums[I], I < Descending.size() && Descending[I]);
    const std::vector<TOMBRIXFieldDefinition> Fields = IndexTestFields();
    uint32_t KeySize = 0;
    ComputeKeySize(Definition, Fields.data(), static_cast<uint32_t>(Fields.size()), KeySize);
    Definition.SetKeySize(static_cast<uint16_t>(KeySize));
    return Definition;
}

// What an engine call raised: the code (0 for nothing) and the context names.
struct RaisedErrorOf {
    uint16_t Code = 0;
    std::string TableName;
    std::string IndexName;
    std::string FieldName;
    std::string Message;
};

template <typename Call>
RaisedErrorOf CatchEngineError(Call&& Body) {
    RaisedErrorOf Result;
    try {
        Body();
    } catch (const EOMBRIXEngineError& E) {
        Result.Code = E.ErrorCode();
        Result.TableName = E.ErrorTableName();
        Result.IndexName = E.ErrorIndexName();
        Result.FieldName = E.ErrorFieldName();
        Result.Message = E.what();
    }
    return Result;
}

inline std::string UniqueIndexFileName(const std::string& Stem) { return UniqueTestFileName("indextest", Stem, ".idx"); }

// An index file over a fresh file of the test table (in memory unless told otherwise),
// removed again at the end.
class IndexFileScratch {
public:
    explicit IndexFileScratch(uint32_t PageSize = 1024, uint32_t LocaleID = 0, bool InMemory = true,
                              const std::string& Directory = std::string())
        : Name(Directory + UniqueIndexFileName("scratch")), InMemory(InMemory), PageSize(PageSize), LocaleID(LocaleID) {}
    ~IndexFileScratch() {
        File.reset();
        DeleteTestFile(Name, InMemory);
    }
    IndexFileScratch(const IndexFileScratch&) = delete;
    IndexFileScratch& operator=(const IndexFileScratch&) = delete;

    // Creates the file with the automatic primary index (or Primary) and the given
    // secondary indexes, writes header and definitions. The file stays open as its creator
    // (exclusively).
    TOMBRIXIndexFile& Create(const std::vector<TOMBRIXIndexDefinition>& Secondaries = {},
                             const TOMBRIXIndexDefinition* Primary = nullptr,
                             const TOMBRIXIndexDefinition* Text = nullptr) {
        File = std::make_unique<TOMBRIXIndexFile>(&Owner, Name, InMemory, PageSize);
        File->SetTableStructure(IndexTestFields(), LocaleID);
        File->CreateFile();
        File->SetIndexDefinition(OMBRIX_PRIMARY_INDEX_POS, TOMBRIXIndexDefinition::AutoPrimary());
        if (Primary != nullptr) File->AddPrimaryIndex(*Primary);
        for (const TOMBRIXIndexDefinition& Definition : Secondaries) File->AddSecondaryIndex(Definition);
        File->SetIndexDefinition(OMBRIX_TEXT_INDEX_POS,
                                 Text != nullptr ? *Text : TOMBRIXIndexDefinition::TextIndex({}));
        File->WriteIndexDefinitions(true);
        File->WriteHeader(true);
        return *File;
    }
    TOMBRIXIndexFile& Open() {
        File = std::make_unique<TOMBRIXIndexFile>(&Owner, Name, InMemory, PageSize);
        File->SetTableStructure(IndexTestFields(), LocaleID);
        File->OpenFile();
        return *File;
    }
    // Writes everything cached, the definitions and the header, then closes.
    void Close() {
        if (!File) return;
        if (File->IsOpen()) {
            File->FlushBuffers();
            File->WriteIndexDefinitions(false);
            File->WriteHeader(false);
            File->CloseFile();
        }
        File.reset();
    }
    TOMBRIXIndexFile& Reopen() {
        Close();
        return Open();
    }
    std::vector<uint8_t> Bytes() const { return ReadFileBytes(Name, InMemory); }
    // The raw image of page n as it lies in the file.
    std::vector<uint8_t> RawPage(uint32_t Number) const {
        const std::vector<uint8_t> All = Bytes();
        // Pages start behind the 512-byte header and the 32 definition slots of 768 bytes.
        const size_t Start = 25088 + static_cast<size_t>(Number - 1) * PageSize;
        if (All.size() < Start + PageSize) return {};
        return std::vector<uint8_t>(All.begin() + static_cast<std::ptrdiff_t>(Start),
                                    All.begin() + static_cast<std::ptrdiff_t>(Start + PageSize));
    }
    void PatchBytes(int64_t Offset, const std::vector<uint8_t>& Bytes) { WriteFileBytes(Name, InMemory, Offset, Bytes); }

    TestTableOwner Owner{"IndexTable"};
    std::unique_ptr<TOMBRIXIndexFile> File;
    std::string Name;
    bool InMemory;
    uint32_t PageSize;
    uint32_t LocaleID;
};

// A record buffer of the test table.
class TestRecord {
public:
    TestRecord() : FBytes(IndexTestRecordLength(), 0), FFields(IndexTestFields()) {}
    uint8_t* Data() { return FBytes.data(); }
    const uint8_t* Data() const { return FBytes.data(); }
    const TOMBRIXFieldDefinition& Field(uint16_t FieldNum) const { return FFields[FieldNum - 1u]; }
    TestRecord& SetID(int32_t RecordID) {
        StoreLEInt32(FBytes.data() + OMBRIX_RECORD_ID_OFFSET, RecordID);
        return *this;
    }
    TestRecord& Blank(uint16_t FieldNum) {
        PutFieldBlank(Field(FieldNum), FBytes.data());
        return *this;
    }
    TestRecord& Int(uint16_t FieldNum, int32_t Value) {
        PutInt32Value(Field(FieldNum), FBytes.data(), Value);
        return *this;
    }
    TestRecord& Small(uint16_t FieldNum, int16_t Value) {
        PutSmallIntValue(Field(FieldNum), FBytes.data(), Value);
        return *this;
    }
    TestRecord& Float(uint16_t FieldNum, double Value) {
        PutDoubleValue(Field(FieldNum), FBytes.data(), Value);
        return *this;
    }
    TestRecord& Text(uint16_t FieldNum, const std::string& Value) {
        PutStringValue(Field(FieldNum), FBytes.data(), Value);
        return *this;
    }

private:
    std::vector<uint8_t> FBytes;
    std::vector<TOMBRIXFieldDefinition> FFields;
};

// Orders keys the way an index does.
struct LayoutLess {
    const TOMBRIXKeyLayout* Layout;
    bool operator()(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) const {
        return Layout->Compare(A.data(), B.data()) < 0;
    }
};
using IndexModel = std::map<std::vector<uint8_t>, uint32_t, LayoutLess>;

// Checks a tree against a model: the invariants (CheckIndexTree and the page accounting
// of the whole file), then every entry in order forwards and backwards with its sequence
// number, against the model. Adds a failure to the running test for each difference.
inline void ExpectTreeMatches(TOMBRIXIndexFile& File, uint32_t IndexPos, const IndexModel& Model,
                              const std::string& Where) {
    TOMBRIXIndexCheckReport Report;
    ASSERT_TRUE(File.CheckIndexTree(nullptr, IndexPos, Report)) << Where << ": " << Report.Problem;
    ASSERT_EQ(Report.KeyCount, Model.size()) << Where;
    TOMBRIXIndexCheckReport Pages;
    ASSERT_TRUE(File.CheckIndexPages(nullptr, Pages)) << Where << ": " << Pages.Problem;

    const bool Statistics = !File.GetIndexDefinition(IndexPos).NoKeyStatistics();
    TOMBRIXIndexLocation Location;
    TOMBRIXIndexResult Result = File.FirstEntry(nullptr, IndexPos, Location);
    if (Model.empty()) {
        ASSERT_EQ(Result, irEmpty) << Where;
        ASSERT_EQ(File.GetRootPageNumber(IndexPos), 0u) << Where;
        return;
    }
    uint32_t Sequence = 0;
    for (const auto& [Key, RecordNumber] : Model) {
        ++Sequence;
        ASSERT_EQ(Result, irOK) << Where << " at entry " << Sequence;
        ASSERT_EQ(Location.Key, Key) << Where << " at entry " << Sequence;
        ASSERT_EQ(Location.RecordNumber, RecordNumber) << Where << " at entry " << Sequence;
        if (Statistics) {
            ASSERT_EQ(Location.SequenceNumber, Sequence) << Where;
        }
        Result = File.NextEntry(nullptr, IndexPos, Location);
    }
    ASSERT_EQ(Result, irEnd) << Where << ": entries beyond the model";
    ASSERT_TRUE(Location.AtEOF);

    Result = File.LastEntry(nullptr, IndexPos, Location);
    for (auto It = Model.rbegin(); It != Model.rend(); ++It) {
        ASSERT_EQ(Result, irOK) << Where;
        ASSERT_EQ(Location.Key, It->first) << Where << " walking back";
        if (Statistics) {
            ASSERT_EQ(Location.SequenceNumber, Sequence) << Where;
        }
        --Sequence;
        Result = File.PriorEntry(nullptr, IndexPos, Location);
    }
    ASSERT_EQ(Result, irEnd) << Where << ": entries before the model's first";
}

}  // namespace ombrix::testing
