// The data file's open and check path fed with arbitrary bytes.
//
// DataHeaderFuzzOne stores the bytes as an in-memory table data file and runs what the
// engine does with a data file it finds: open it (version, signature, field count,
// password, definitions), check the header, verify and repair it, write the repaired header
// back and open it again, and read its records when the header is sound. Every engine
// error is an expected answer to bad bytes; anything else (a crash, a sanitizer report,
// another exception) is a finding. The libFuzzer target and the corpus replay test share
// this one entry.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/ombrix_engine_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/storage/ombrix_data_file.h"
#include "unit/support/file_bytes.h"
#include "unit/support/test_table_owner.h"

namespace ombrix::fuzz {

namespace detail {

inline constexpr const char* kDataFuzzFileName = "fuzz_data_header.dat";
// Records read back from a sound file, at most.
inline constexpr uint32_t kMaxRecordsRead = 64;

// Reads the records of an open file whose header passed its check.
inline void ReadRecords(TOMBRIXDataFile& File) {
    uint32_t Used = std::min(File.GetIOBlocksUsed(), kMaxRecordsRead);
    for (uint32_t Number = 1; Number <= Used; ++Number) {
        TOMBRIXRecord* Record = nullptr;
        if (!File.GetRecord(nullptr, Number, true, rdForward, Record)) continue;
        (void)Record->GetStatus();
        (void)Record->GetNextFreeNumber();
        (void)File.CalcRecordHash(Record->Data());
        for (uint16_t Pos = 1; Pos <= File.FieldCount(); ++Pos) {
            const TOMBRIXFieldDefinition* Definition = File.GetFieldDefinitionByPos(Pos);
            if (Definition != nullptr && Definition->DataType() == dtString && !FieldIsBlank(*Definition, Record->Data()))
                (void)GetStringValue(*Definition, Record->Data());
        }
        File.PutBuffer(Record);
    }
}

// One pass over the stored file: open, check, verify, repair, write, reopen.
inline void ExamineStoredFile(testing::TestTableOwner& Owner) {
    bool Repaired = false;
    {
        TOMBRIXDataFile File(&Owner, kDataFuzzFileName, true);
        try {
            File.OpenFile();
        } catch (const EOMBRIXEngineError&) {
            return;  // refused at open: nothing more to look at
        }
        try {
            File.CheckHeader();
            ReadRecords(File);
        } catch (const EOMBRIXEngineError&) {
        }
        try {
            (void)File.GetFieldDefinitionByName("RecordID");
            (void)File.GetFieldNumber("x");
            File.RepairHeader(nullptr, true);
            File.RepairHeader(nullptr, false);
            File.WriteHeader(true);
            File.WriteFieldDefinitions(true);
            Repaired = true;
        } catch (const EOMBRIXEngineError&) {
        }
        try {
            File.CloseFile();
        } catch (const EOMBRIXEngineError&) {
        }
    }
    if (!Repaired) return;
    TOMBRIXDataFile File(&Owner, kDataFuzzFileName, true);
    try {
        File.OpenFile();
        File.CheckHeader();
        ReadRecords(File);
    } catch (const EOMBRIXEngineError&) {
    }
}

// Stores the bytes as the in-memory data file (replacing an earlier one).
inline bool StoreBytes(const uint8_t* Data, size_t Size) {
    try {
        TOMBRIXEngineFile Writer(kDataFuzzFileName, true);
        Writer.CreateFile();
        if (Size > 0) Writer.Write(Data, static_cast<uint32_t>(std::min<size_t>(Size, 16u << 20)));
        Writer.CloseFile();
    } catch (const EOMBRIXEngineError&) {
        return false;
    }
    return true;
}

}  // namespace detail

inline void DataHeaderFuzzOne(const uint8_t* Data, size_t Size) {
    // Record and size limits as an initialised engine has them (nothing here appends).
    TOMBRIXEngineManager& Manager = Engine();
    if (Manager.MaximumNumRecords == 0) Manager.MaximumNumRecords = 1000000000;
    if (Manager.MaximumFileSize == 0) Manager.MaximumFileSize = 128000000000LL;
    // Without a password, then with one, so that encrypted headers get past the password
    // check when their digest belongs to it.
    for (const char* Password : {"", "fuzz"}) {
        if (!detail::StoreBytes(Data, Size)) break;
        testing::TestTableOwner Owner("FuzzTable");
        if (*Password != 0) Owner.Encrypt(Password);
        detail::ExamineStoredFile(Owner);
    }
    testing::DeleteTestFile(detail::kDataFuzzFileName, true);
}

}  // namespace ombrix::fuzz
