// A second process for the tests of the file layer. It reads commands from its standard
// input, one per line, and answers each with one line on its standard output:
//
//   open <path> shared|exclusive     open a file                  -> OK | ERR <code>
//   lock <offset> <length>           lock a range of it           -> OK | FAIL
//   unlock <offset> <length>                                      -> OK | FAIL
//   close                                                         -> OK
//   stamp-open <path>                open a test block file shared -> OK <stamp> | ERR <code>
//   stamp-write <block> <byte>       fill the block, flush it, write the header, flush the file
//                                                                 -> OK <stamp>
//   stamp-close                                                   -> OK
//   alloc-count                      operator new calls over a run of cache hits and over a
//                                    run of misses on a memory file -> OK <hits> <misses>
//   quit                             ends the program
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/core/ombrix_engine_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "tests/unit/support/core_files_test_file.h"
#include "tests/unit/support/test_table_owner.h"
#include "tests/support/counted_new.h"
#include "tests/tools/probe_loop.h"

namespace {

using namespace ombrix;
using ombrix::testing::TestBlockFile;
using ombrix::testing::TestFileLayout;
using ombrix::testing::TestTableOwner;

std::string Answer(const std::string& Command, std::istringstream& Args, std::unique_ptr<TOMBRIXEngineFile>& File,
                    std::unique_ptr<TestBlockFile>& StampFile, TestTableOwner& Owner) {
    if (Command == "open") {
        std::string Path, Mode;
        Args >> Path >> Mode;
        File = std::make_unique<TOMBRIXEngineFile>(Path, false);
        File->SetExclusive(Mode == "exclusive");
        File->OpenFile();
        return "OK";
    }
    if (Command == "lock" || Command == "unlock") {
        uint64_t Offset = 0, Length = 0;
        Args >> Offset >> Length;
        if (!File) return "FAIL";
        return File->LockRegion(Offset, Length, Command == "lock") ? "OK" : "FAIL";
    }
    if (Command == "close") {
        if (File) File->CloseFile();
        File.reset();
        return "OK";
    }
    if (Command == "stamp-open") {
        std::string Path;
        Args >> Path;
        StampFile = std::make_unique<TestBlockFile>(&Owner, Path, false);
        StampFile->OpenFile();
        return "OK " + std::to_string(StampFile->GetLastUpdateStamp());
    }
    if (Command == "stamp-write") {
        uint32_t Block = 0;
        int Byte = 0;
        Args >> Block >> Byte;
        TOMBRIXBuffer* Buffer = nullptr;
        StampFile->GetBuffer(nullptr, 0, Block, false, rdNone, Buffer);
        std::memset(Buffer->Data(), Byte, Buffer->Size());
        Buffer->SetDirty();
        StampFile->PutBuffer(Buffer);
        StampFile->FlushBuffers();
        StampFile->WriteHeader(true);
        StampFile->Flush();
        return "OK " + std::to_string(StampFile->GetLastUpdateStamp());
    }
    if (Command == "stamp-close") {
        if (StampFile) StampFile->CloseFile();
        StampFile.reset();
        return "OK";
    }
    if (Command == "alloc-count") {
        TestFileLayout Layout;
        Layout.MaxBuffers = 64;
        TestBlockFile Memory(&Owner, "probe/alloc.tst", true, Layout);
        Memory.CreateFile();
        ombrix::testing::AppendBlocks(Memory, 32, [](uint32_t N) { return static_cast<int>(N); });
        TOMBRIXBuffer* Buffer = nullptr;
        // Warm: every block cached. Then only hits, through the probe of the most recently
        // used buffers and through the binary search.
        const uint64_t HitsBefore = tests::AllocationCount();
        for (int Round = 0; Round < 1000; ++Round) {
            for (uint32_t Block = 1; Block <= 32; ++Block) {
                Memory.GetBuffer(nullptr, 0, Block, true, rdForward, Buffer);
                Memory.PutBuffer(Buffer);
            }
            Memory.GetBuffer(nullptr, 0, 32, false, rdNone, Buffer);
            Memory.PutBuffer(Buffer);
        }
        const uint64_t HitAllocations = tests::AllocationCount() - HitsBefore;
        // Misses on a fresh cache allocate their buffers: the counter must see them.
        Memory.FreeBuffers();
        const uint64_t MissesBefore = tests::AllocationCount();
        for (uint32_t Block = 1; Block <= 32; ++Block) {
            Memory.GetBuffer(nullptr, 0, Block, false, rdNone, Buffer);
            Memory.PutBuffer(Buffer);
        }
        const uint64_t MissAllocations = tests::AllocationCount() - MissesBefore;
        Memory.CloseFile();
        Memory.DeleteFile();
        return "OK " + std::to_string(HitAllocations) + " " + std::to_string(MissAllocations);
    }
    return "ERR unknown command";
}

}  // namespace

int main() {
    std::unique_ptr<TOMBRIXEngineFile> File;
    std::unique_ptr<TestBlockFile> StampFile;
    TestTableOwner Owner("ProbeTable");
    testing::RunProbeLoop([&](const std::string& Command, std::istringstream& Args) { return Answer(Command, Args, File, StampFile, Owner); });
    return 0;
}
