// The file layer: file objects, the engine manager's file lists and the engine file, for
// physical and memory files alike; the read-only attribute; the copy stream; passwords.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/support/ombrix_crypto.h"
#include "engine/core/ombrix_engine_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/core/ombrix_file.h"
#include "engine/core/ombrix_password.h"
#include "engine/platform/platform_thread.h"
#include "unit/support/core_files_fixture.h"

namespace ombrix {
namespace {

using testing::Pattern;
using testing::Raised;
using testing::ReadDiskFile;
using testing::ScratchDirectory;

// ---------------------------------------------------------------------------------------
// Behaviour shared by physical and memory files

class CoreFilesKinds : public ::testing::TestWithParam<bool> {
protected:
    bool InMemory() const { return GetParam(); }
    std::string Name(const std::string& File) const { return Dir / File; }

    // CreateFile leaves the new file open and its creator exclusive, so a test that wants several
    // openers first closes what this returns and then goes through Opened.
    std::unique_ptr<TOMBRIXEngineFile> Created(const std::string& File) {
        auto Result = std::make_unique<TOMBRIXEngineFile>(Name(File), InMemory());
        Result->CreateFile();
        return Result;
    }
    // The mode has to be set before OpenFile, because the open is what grants or refuses it. A
    // refused open raises, so a returned file is an open one.
    std::unique_ptr<TOMBRIXEngineFile> Opened(const std::string& File, bool Exclusive = false) {
        auto Result = std::make_unique<TOMBRIXEngineFile>(Name(File), InMemory());
        Result->SetExclusive(Exclusive);
        Result->OpenFile();
        return Result;
    }
    void TearDown() override {
        // Memory files outlive their handles: leave nothing behind for the next test.
        std::vector<std::string> Names;
        // Path and extension are both asked for, so that each name comes back complete and can be
        // handed straight to DeleteFile. The list asks for memory files in both runs of the suite.
        Engine().GetFileNames(true, Dir / "*", true, true, Names);
        for (const std::string& Each : Names) Engine().DeleteFile(Each, true);
    }

    ScratchDirectory Dir;
};

// Each TEST_P below runs twice, with false for a file on disk and true for one in memory. The
// lambda only supplies the readable suffix of the test name.
INSTANTIATE_TEST_SUITE_P(CoreFiles, CoreFilesKinds, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Memory" : "Physical"; });

// The text is 21 bytes long. The cases form a chain: a case counted from the current position
// starts where the read of the case before it ended, so their order cannot be changed.
TEST_P(CoreFilesKinds, WriteReadAndSeekFromEachOrigin) {
    auto File = Created("seek.tst");
    const std::string Text = "hello brave new world";
    File->Write(Text.data(), static_cast<uint32_t>(Text.size()));
    EXPECT_EQ(File->GetPos(), static_cast<int64_t>(Text.size()));
    EXPECT_EQ(File->GetSize(), static_cast<int64_t>(Text.size()));

    struct Case {
        // Signed, since a seek from the current position may go back.
        int64_t Position;
        TOMBRIXSeekOrigin From;
        // The absolute position the seek must return, also used as the index into Text for
        // checking the bytes read.
        int64_t Expected;
    };
    // From the end, the position counts back: size - Position. Each read moves on by 5.
    const Case Cases[] = {{6, soFromBeginning, 6}, {4, soFromCurrent, 15}, {5, soFromEnd, 16}, {-21, soFromCurrent, 0}};
    // Traced through: seek to 6 and read to 11; 11 + 4 = 15 and read to 20; 21 - 5 = 16 and read
    // to 21; 21 - 21 = 0.
    for (const Case& C : Cases) {
        EXPECT_EQ(File->Seek(C.Position, C.From), C.Expected);
        char Got[5] = {};
        File->Read(Got, 5);
        EXPECT_EQ(std::string(Got, 5), Text.substr(static_cast<size_t>(C.Expected), 5));
    }
    // A negative result position is refused.
    EXPECT_NE(Raised([&] { File->Seek(-1, soFromBeginning); }).Code, 0);
    // The size does not move the position.
    File->Seek(3);
    EXPECT_EQ(File->GetSize(), static_cast<int64_t>(Text.size()));
    EXPECT_EQ(File->GetPos(), 3);
}

// A write of no bytes is not a no-op but the way to cut a file. The cut at 70000 falls inside the
// second chunk of 65536 bytes, so that chunk keeps a used front part and a stale rest.
TEST_P(CoreFilesKinds, WriteOfZeroBytesTruncatesAtThePosition) {
    auto File = Created("cut.tst");
    const std::vector<uint8_t> Data = Pattern(150000, 1);  // spans three memory chunks
    File->Write(Data.data(), static_cast<uint32_t>(Data.size()));
    File->Seek(70000);
    File->Write(nullptr, 0);
    EXPECT_EQ(File->GetSize(), 70000);
    EXPECT_EQ(File->GetPos(), 70000);
    // Growing it again leaves zeros in the gap, not the old bytes.
    File->Seek(140000);
    // Written at 140000, past the end at 70000, so the file grows to 140004 and the 70000 bytes in
    // between must be filled by the file layer.
    const uint8_t Tail[4] = {1, 2, 3, 4};
    File->Write(Tail, 4);
    EXPECT_EQ(File->GetSize(), 140004);
    std::vector<uint8_t> Back(140004);
    File->Seek(0);
    EXPECT_EQ(File->Read(Back.data(), static_cast<uint32_t>(Back.size())), Back.size());
    EXPECT_TRUE(std::equal(Back.begin(), Back.begin() + 70000, Data.begin()));
    // The gap covers the rest of the second chunk, from 70000 to 131071, and the start of the
    // third. Stale bytes from the first write would show up here, if the cut or the growth left
    // them.
    EXPECT_TRUE(std::all_of(Back.begin() + 70000, Back.begin() + 140000, [](uint8_t B) { return B == 0; }));
    EXPECT_EQ(Back[140003], 4);
    if (InMemory()) {
        auto* Memory = static_cast<TOMBRIXMemoryFile*>(File->BaseFile());
        // Memory is held in whole chunks: two hold 131072 bytes, too few for 140004, so three are
        // needed.
        EXPECT_EQ(Memory->FileBufferSize(), 3u * 65536u);
    }
}

TEST_P(CoreFilesKinds, ShortReadRaises9217UnlessAllowed) {
    auto File = Created("short.tst");
    const uint8_t Data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    File->Write(Data, sizeof(Data));
    File->Seek(4);
    uint8_t Buffer[20] = {};
    // Ten bytes less the four skipped leave six. With the third argument true the call returns
    // that count instead of raising.
    EXPECT_EQ(File->Read(Buffer, 20, true), 6u);
    EXPECT_EQ(Buffer[0], 5);
    // The read above used up the rest of the file, so the position goes back to have the strict
    // read meet the same six bytes.
    File->Seek(4);
    const auto Error = Raised([&] { File->Read(Buffer, 20); });
    EXPECT_EQ(Error.Code, OMBRIX_READERR);
    // A file that belongs to no table reports its own full name in the field for the table name.
    EXPECT_EQ(Error.TableName, Name("short.tst"));
    File->CloseFile();
    // On a closed file, reading and writing raise their usual error codes, so a caller needs no
    // separate handling for a missing handle.
    EXPECT_EQ(Raised([&] { File->Read(Buffer, 1); }).Code, OMBRIX_READERR);
    EXPECT_EQ(Raised([&] { File->Write(Buffer, 1); }).Code, OMBRIX_WRITEERR);
}

// The length byte is what limits a string to 255 characters. Nothing separates one string from the
// next, so they have to be read back in the order they were written.
TEST_P(CoreFilesKinds, StringsCarryALengthByte) {
    auto File = Created("strings.tst");
    File->WriteString("table");
    File->WriteString(std::string(300, 'x'));  // cut to 255
    File->WriteString("");
    // Three length bytes plus 5, 255 and 0 characters make 263 bytes; the empty string still costs
    // its length byte.
    EXPECT_EQ(File->GetSize(), 1 + 5 + 1 + 255 + 1);
    File->Seek(0);
    EXPECT_EQ(File->ReadString(), "table");
    EXPECT_EQ(File->ReadString(), std::string(255, 'x'));
    EXPECT_EQ(File->ReadString(), "");
}

TEST_P(CoreFilesKinds, ExclusiveOpenerShutsOutTheSecondUntilItCloses) {
    Created("excl.tst")->CloseFile();
    auto First = Opened("excl.tst", true);
    // An exclusive holder refuses a shared opener just as it does an exclusive one, so both kinds
    // are tried.
    for (bool SecondExclusive : {false, true}) {
        TOMBRIXEngineFile Second(Name("excl.tst"), InMemory());
        Second.SetExclusive(SecondExclusive);
        const auto Error = Raised([&] { Second.OpenFile(); });
        EXPECT_EQ(Error.Code, OMBRIX_OSEACCES);
        EXPECT_EQ(Error.TableName, Name("excl.tst"));
        // A refused open must leave the object closed, with no half-made handle that would later
        // count as an opener.
        EXPECT_FALSE(Second.IsOpen());
    }
    First->CloseFile();
    auto Second = Opened("excl.tst");
    EXPECT_TRUE(Second->IsOpen());
    // And the other way round: a shared opener shuts out an exclusive one.
    TOMBRIXEngineFile Third(Name("excl.tst"), InMemory());
    Third.SetExclusive(true);
    EXPECT_EQ(Raised([&] { Third.OpenFile(); }).Code, OMBRIX_OSEACCES);
    // Creating a file that is open is refused as well.
    TOMBRIXEngineFile Creator(Name("excl.tst"), InMemory());
    // Second still holds its shared handle here. Creating empties the file, so it needs the file
    // to itself.
    EXPECT_EQ(Raised([&] { Creator.CreateFile(); }).Code, OMBRIX_OSEACCES);
}

TEST_P(CoreFilesKinds, OpenersShareOneFileWithTheirOwnPositions) {
    Created("share.tst")->CloseFile();
    auto A = Opened("share.tst");
    auto B = Opened("share.tst");
    // Both openers end up on one underlying object, which carries the handles and locks; the
    // position belongs to each TOMBRIXEngineFile.
    EXPECT_EQ(A->BaseFile(), B->BaseFile());
    EXPECT_EQ(A->BaseFile()->UseCount(), 2u);
    EXPECT_NE(A->Handle(), B->Handle());
    A->Write("abcdef", 6);
    // A has moved on to 6 by writing, while B still stands at the start and yet sees the new bytes
    // once it seeks to 2.
    EXPECT_EQ(B->GetPos(), 0);
    char Got[3] = {};
    B->Seek(2);
    B->Read(Got, 3);
    EXPECT_EQ(std::string(Got, 3), "cde");
    // Handles count up for the life of the object.
    const uint32_t Last = B->Handle();
    B->CloseFile();
    auto C = Opened("share.tst");
    EXPECT_EQ(C->Handle(), Last + 1);
}

// Ranges side by side go with one call for the span they fill; a span that cuts a range, or
// holds none, gives up nothing.
TEST_P(CoreFilesKinds, RangesInsideASpanAreGivenUpTogether) {
    Created("span.tst")->CloseFile();
    auto A = Opened("span.tst");
    auto B = Opened("span.tst");
    // Locked from the top down, one byte at a time: neighbours are not merged, and the order of
    // locking must not matter to a later call for the whole span.
    for (uint64_t Byte = 500; Byte > 490; --Byte) ASSERT_TRUE(A->LockRegion(Byte, 1, true)) << Byte;  // 491 to 500
    ASSERT_TRUE(A->LockRegion(480, 5, true));  // 480 to 484
    // Ten single bytes and the range of five.
    EXPECT_EQ(A->BaseFile()->LockCount(), 11u);
    // The span runs from 482 to 501 and holds the ten single bytes whole, but it also cuts the
    // range that starts at 480. One cut range makes the whole call fail, and the count below stays
    // at 11.
    EXPECT_FALSE(A->UnlockRegionsWithin(482, 20));  // cuts 480 to 484
    EXPECT_FALSE(A->UnlockRegionsWithin(485, 6));   // 485 to 490 holds none
    // An empty span holds nothing and so fails as well.
    EXPECT_FALSE(A->UnlockRegionsWithin(491, 0));
    EXPECT_EQ(A->BaseFile()->LockCount(), 11u);
    EXPECT_TRUE(A->UnlockRegionsWithin(493, 8));  // 493 to 500
    // Eight of the eleven went; 491, 492 and the range from 480 to 484 remain.
    EXPECT_EQ(A->BaseFile()->LockCount(), 3u);
    // B can take 493 to 500 as a single range only if each of the eight bytes was really released.
    // The two refusals after it show that the neighbours still are held.
    EXPECT_TRUE(B->LockRegion(493, 8, true));
    EXPECT_FALSE(B->LockRegion(492, 1, true));
    EXPECT_FALSE(B->LockRegion(484, 1, true));
    // The span from 480 to 492 also covers 485 to 490, which no one locked. Unlocked bytes between
    // the ranges do no harm, as long as at least one range lies inside and none is cut.
    EXPECT_TRUE(A->UnlockRegionsWithin(480, 13));  // 480 to 484, 491 and 492
    // What is left is the range B took, 493 to 500.
    EXPECT_EQ(A->BaseFile()->LockCount(), 1u);
    EXPECT_TRUE(B->LockRegion(480, 13, true));
    B->CloseFile();
    A->CloseFile();
}

// Ranges belong to the file object and not to the opener that asked, so the overlap test takes no
// account of who holds a range. The last argument of LockRegion chooses between locking (true) and
// unlocking (false).
TEST_P(CoreFilesKinds, RangeLockedByAnyOpenerIsRefusedToEveryOpener) {
    Created("locks.tst")->CloseFile();
    auto A = Opened("locks.tst");
    auto B = Opened("locks.tst");
    ASSERT_TRUE(A->LockRegion(100, 100, true));    // bytes 100 to 199
    EXPECT_FALSE(B->LockRegion(150, 100, true));   // 150 to 249 overlaps
    EXPECT_FALSE(A->LockRegion(150, 100, true));   // the same opener too
    EXPECT_FALSE(A->LockRegion(100, 100, true));   // the same range again
    EXPECT_FALSE(B->LockRegion(50, 51, true));     // 50 to 100 touches the first byte
    EXPECT_TRUE(B->LockRegion(200, 100, true));    // 200 to 299 is free
    // Bytes 50 to 99 end right before 100: ranges that touch without sharing a byte do not
    // collide.
    EXPECT_TRUE(B->LockRegion(50, 50, true));      // 50 to 99 is free
    EXPECT_EQ(A->BaseFile()->LockCount(), 3u);
    // Unlocking takes a range exactly as locked; any opener of the process may do it.
    EXPECT_FALSE(A->LockRegion(100, 50, false));
    // Giving back a range that was never taken returns false and raises nothing.
    EXPECT_FALSE(A->LockRegion(400, 10, false));
    EXPECT_TRUE(B->LockRegion(100, 100, false));
    // The range 100 to 199 is gone, so a smaller one fits between the free bytes up to 149 and B's
    // range from 200.
    EXPECT_TRUE(A->LockRegion(150, 50, true));
    // Offsets up to 2^63 - 1; nothing empty, nothing past it.
    EXPECT_TRUE(A->LockRegion(0x7FFFFFFFFFFFFFFFULL, 1, true));
    EXPECT_FALSE(B->LockRegion(0x7FFFFFFFFFFFFFFFULL, 1, true));
    // Three bytes from 2^63 - 2 would end at 2^63, one past the last offset allowed.
    EXPECT_FALSE(A->LockRegion(0x7FFFFFFFFFFFFFFEULL, 3, true));
    EXPECT_FALSE(A->LockRegion(1000, 0, true));
    // The locks go with the last close.
    A->CloseFile();
    // A took this range and has closed, but B keeps the file open, so the range is still held. It
    // falls only when B closes too, which is why C can lock it again below.
    EXPECT_FALSE(B->LockRegion(150, 50, true));
    B->CloseFile();
    auto C = Opened("locks.tst");
    EXPECT_TRUE(C->LockRegion(150, 50, true));
    EXPECT_TRUE(C->LockRegion(0x7FFFFFFFFFFFFFFFULL, 1, true));
    C->CloseFile();
    EXPECT_FALSE(C->LockRegion(0, 1, true));  // not open
}

// Opening, deleting and renaming a missing file raise the same code, so callers can test for one
// value. Exists answers false without raising.
TEST_P(CoreFilesKinds, MissingFileRaises11010NamingTheFile) {
    TOMBRIXEngineFile File(Name("missing.tst"), InMemory());
    const auto Error = Raised([&] { File.OpenFile(); });
    EXPECT_EQ(Error.Code, OMBRIX_OSENOENT);
    EXPECT_EQ(Error.TableName, Name("missing.tst"));
    EXPECT_NE(Error.Message.find("Table or backup file '" + Name("missing.tst") + "' does not exist"),
              std::string::npos);
    EXPECT_FALSE(File.Exists());
    EXPECT_EQ(Raised([&] { File.DeleteFile(); }).Code, OMBRIX_OSENOENT);
    EXPECT_EQ(Raised([&] { File.RenameFile(Name("other.tst")); }).Code, OMBRIX_OSENOENT);
}

TEST_P(CoreFilesKinds, TemporaryFileGoesWithItsLastClose) {
    TOMBRIXEngineFile Creator(Name("temp.tst"), InMemory());
    Creator.SetTemporary(true);
    Creator.CreateFile();
    Creator.Write("data", 4);
    // A second handle on the same object keeps it alive.
    TOMBRIXFile* Object = nullptr;
    bool MarkedReadOnly = false;
    bool ReadOnly = false;
    // The creator's handle is exclusive: no second handle.
    EXPECT_EQ(Engine().OpenFile(Name("temp.tst"), InMemory(), Object, MarkedReadOnly, ReadOnly, false, true, false),
              -static_cast<int32_t>(OMBRIX_OSEACCES));
    Creator.CloseFile();
    EXPECT_FALSE(Engine().FileExists(Name("temp.tst"), InMemory(), false));
    // The file must vanish from the manager's list as well as from storage, or a later open by
    // this name would find a dead object.
    EXPECT_EQ(Engine().FindFile(Name("temp.tst"), InMemory()), nullptr);

    // Shared handles on a temporary file: it lives until the last of them closes.
    auto Keep = Created("temp2.tst");
    Keep->CloseFile();
    TOMBRIXEngineFile A(Name("temp2.tst"), InMemory());
    // Set on a file that already exists, and before the open, which passes the mark on to the
    // shared object.
    A.SetTemporary(true);
    A.OpenFile();
    TOMBRIXEngineFile B(Name("temp2.tst"), InMemory());
    B.OpenFile();
    // A was the opener that asked for a temporary file, yet its close deletes nothing, since B
    // still has a handle. The mark outlives A on the object, so B's close deletes the file
    // although B never set it.
    A.CloseFile();
    EXPECT_TRUE(B.Exists());
    B.CloseFile();
    EXPECT_FALSE(B.Exists());
}

TEST_P(CoreFilesKinds, ContentsOutliveTheHandles) {
    auto File = Created("keep.tst");
    File->Write("persist", 7);
    File->CloseFile();
    EXPECT_TRUE(File->Exists());
    // After the last close the manager still lists a memory file, because the object itself holds
    // the contents. A physical file's object is dropped, as its bytes are on disk.
    EXPECT_EQ(Engine().FindFile(Name("keep.tst"), InMemory()) != nullptr, InMemory());
    File->SetExclusive(false);  // the creator was exclusive
    File->OpenFile();
    char Got[7] = {};
    File->Read(Got, 7);
    EXPECT_EQ(std::string(Got, 7), "persist");
    // Names are matched after trimming blanks and ignoring case.
    std::string Upper = Name("KEEP.TST");
    if (InMemory()) {
        // File is still open and shared here, so a second opener is allowed; had it stayed
        // exclusive, this open would be refused. The same BaseFile shows that blanks and capitals
        // led to the existing object and not to a new one.
        TOMBRIXEngineFile Again("  " + Upper + " ", true);
        Again.OpenFile();
        EXPECT_EQ(Again.BaseFile(), File->BaseFile());
    }
}

// Both operations are refused while a handle is open, even when it is the handle of the object
// asking, so each is tried before and after CloseFile.
TEST_P(CoreFilesKinds, RenameAndDeleteNeedAFileWithoutHandles) {
    auto File = Created("old.tst");
    File->Write("x", 1);
    EXPECT_EQ(Raised([&] { File->RenameFile(Name("new.tst")); }).Code, OMBRIX_OSEACCES);
    EXPECT_EQ(Raised([&] { File->DeleteFile(); }).Code, OMBRIX_OSEACCES);
    File->CloseFile();
    Created("taken.tst")->CloseFile();
    // The new name is in use.
    EXPECT_EQ(Raised([&] { File->RenameFile(Name("taken.tst")); }).Code, OMBRIX_OSEACCES);
    File->RenameFile(Name("new.tst"));
    // A rename also changes the name kept in the object, so the OpenFile below reaches the file
    // under its new name.
    EXPECT_EQ(File->FileName(), Name("new.tst"));
    EXPECT_FALSE(Engine().FileExists(Name("old.tst"), InMemory(), false));
    EXPECT_TRUE(Engine().FileExists(Name("new.tst"), InMemory(), false));
    File->OpenFile();
    char Got = 0;
    File->Read(&Got, 1);
    EXPECT_EQ(Got, 'x');
    File->CloseFile();
    File->DeleteFile();
    EXPECT_FALSE(File->Exists());
    // With the file gone the code changes from access refused to no such file.
    EXPECT_EQ(Raised([&] { File->DeleteFile(); }).Code, OMBRIX_OSENOENT);
}

TEST_P(CoreFilesKinds, FileNamesMatchTheMask) {
    // Names in mixed case and two extensions, so that the masks below can show that case is
    // ignored and that ? stands for exactly one character, which keeps ab.dat out of the second
    // case.
    for (const char* Each : {"b.dat", "a.dat", "C.DAT", "a.idx", "ab.dat"}) Created(Each)->CloseFile();
    struct Case {
        std::string Mask;
        bool IncludePath;
        // When false, the names come back without their extension; the mask is still matched
        // against the full name.
        bool IncludeExtensions;
        std::vector<std::string> Expected;
    };
    // The directory with its trailing separator, put before each mask and before the names
    // expected with a path.
    const std::string D = Name("");
    const Case Cases[] = {
        {"*.dat", false, true, {"a.dat", "ab.dat", "b.dat", "C.DAT"}},
        {"?.dat", false, false, {"a", "b", "C"}},
        {"a*", true, true, {D + "a.dat", D + "a.idx", D + "ab.dat"}},
        {"*.IDX", false, true, {"a.idx"}},
        {"*.*", false, true, {"a.dat", "a.idx", "ab.dat", "b.dat", "C.DAT"}},
        {"z*", false, true, {}},
    };
    for (const Case& C : Cases) {
        std::vector<std::string> Names;
        Engine().GetFileNames(InMemory(), D + C.Mask, C.IncludePath, C.IncludeExtensions, Names);
        std::vector<std::string> Sorted = Names;
        // The order of the list is not part of the test, so it is sorted first. Sorting by MakeKey
        // ignores case and puts C.DAT last; by plain bytes a capital C would come before every
        // small letter.
        std::sort(Sorted.begin(), Sorted.end(), [](const std::string& X, const std::string& Y) {
            return TOMBRIXFile::MakeKey(X) < TOMBRIXFile::MakeKey(Y);
        });
        EXPECT_EQ(Sorted, C.Expected) << C.Mask;
    }
}

TEST_P(CoreFilesKinds, TempFileNamesCountUpPastExistingOnes) {
    // A temporary name is made of the first five digits of the thread id and a counter. Thread
    // 1234567 would get 123450.tmp and, once that exists, 123451.tmp.
    const std::string Thread = std::to_string(platform::PlatformCurrentThreadID()).substr(0, 5);
    const std::string First = Engine().GetTempFileName(Dir.Path().string(), ".tmp", InMemory(), false);
    EXPECT_EQ(First, Name("") + Thread + "0.tmp");
    TOMBRIXEngineFile Taken(First, InMemory());
    // Creating the file is what makes the first name taken, so that the next call has to count on.
    // That call passes the folder with a trailing slash and must not double it.
    Taken.CreateFile();
    EXPECT_EQ(Engine().GetTempFileName(Dir.Path().string() + "/", ".tmp", InMemory(), false),
              Name("") + Thread + "1.tmp");
}

// Copy streams: level 0 is the file as it is, levels 1 to 9 the marker, the level and
// compressed chunks. Both read back to the same bytes.
TEST_P(CoreFilesKinds, CopyStreamOfOneChunkAtLevels0And6) {
    auto Source = Created("copy.src");
    // Exactly one chunk, which lets the size check below expect a single chunk length after the
    // preamble.
    const std::vector<uint8_t> Data = Pattern(65536, 7);
    Source->Write(Data.data(), 65536);

    // Source still stands at its end after the write, and the copy is complete all the same:
    // CopyToFile does not depend on the caller's position.
    Source->CopyToFile(Name("copy0.bak"), 0, nullptr, 10);
    auto Plain = Opened("copy0.bak");
    EXPECT_EQ(Plain->GetSize(), 65536);

    Source->CopyToFile(Name("copy6.bak"), 6, nullptr, 10);
    auto Packed = Opened("copy6.bak");
    std::vector<uint8_t> Stream(static_cast<size_t>(Packed->GetSize()));
    Packed->Read(Stream.data(), static_cast<uint32_t>(Stream.size()));
    // Sixteen bytes of marker, one of level and four of chunk length make 21. The assertion stops
    // the test before the fixed offsets below could run past the vector.
    ASSERT_GT(Stream.size(), 21u);
    const TMD5Digest Marker = MD5Digest(std::string_view(OMBRIX_COPY_DIGEST_TEXT));
    EXPECT_TRUE(std::equal(Marker.begin(), Marker.end(), Stream.begin()));
    EXPECT_EQ(Stream[16], 6);
    // The length of the compressed chunk is stored with its lowest byte first and does not count
    // its own four bytes.
    const uint32_t ChunkBytes = Stream[17] | (Stream[18] << 8) | (Stream[19] << 16) | (Stream[20] << 24);
    EXPECT_EQ(Stream.size(), 17u + 4u + ChunkBytes);  // the preamble and exactly one chunk

    for (const char* Backup : {"copy0.bak", "copy6.bak"}) {
        auto Target = Created(std::string("restored_") + Backup);
        // Leftovers for the restore to replace; if it appended to them, the size would come out 40
        // bytes too large.
        Target->Write("old contents that are longer than nothing", 40);
        // The level is not passed in. The reader has to tell a compressed stream from a plain copy
        // by the marker at its start.
        Target->CopyFromFile(Name(Backup), nullptr, 10);
        EXPECT_EQ(Target->GetSize(), 65536) << Backup;
        std::vector<uint8_t> Back(65536);
        Target->Seek(0);
        Target->Read(Back.data(), 65536);
        EXPECT_EQ(Back, Data) << Backup;
    }
}

// Several files are written one after another into one backup, the way a backup of many files
// needs it. Nothing in a plain stream marks its end, so the reader must be told each size and must
// take the streams in the order they were written.
TEST_P(CoreFilesKinds, StreamsBackToBackStopAtTotalBytes) {
    const std::vector<uint8_t> First = Pattern(100000, 1);
    const std::vector<uint8_t> Second = Pattern(3000, 2);
    for (uint8_t Level : {0, 1, 9}) {
        auto A = Created("a.src");
        A->Write(First.data(), static_cast<uint32_t>(First.size()));
        auto B = Created("b.src");
        B->Write(Second.data(), static_cast<uint32_t>(Second.size()));
        auto Empty = Created("e.src");
        auto Backup = Created("all.bak");
        // CopyTo writes at the backup's current position and leaves it at the end of what it
        // wrote. The 100000 bytes of A take two chunks, 65536 and 34464.
        A->CopyTo(*Backup, Level, nullptr, 10);
        Empty->CopyTo(*Backup, Level, nullptr, 10);
        B->CopyTo(*Backup, Level, nullptr, 10);

        Backup->Seek(0);
        auto RestoredA = Created("a.out");
        RestoredA->CopyFrom(*Backup, static_cast<int64_t>(First.size()), nullptr, 10);
        // Where the first stream ends, kept to check SkipFrom against. For compressed levels it
        // depends on how well the data packed, so it has to be measured.
        const int64_t AfterA = Backup->GetPos();
        auto RestoredEmpty = Created("e.out");
        // A total of zero must consume just what the copy of the empty file wrote, or B's stream
        // would be read from the wrong place.
        RestoredEmpty->CopyFrom(*Backup, 0, nullptr, 10);
        auto RestoredB = Created("b.out");
        RestoredB->CopyFrom(*Backup, static_cast<int64_t>(Second.size()), nullptr, 10);
        // Ending exactly at the end of the backup shows that no restore read too little or too
        // much.
        EXPECT_EQ(Backup->GetPos(), Backup->GetSize()) << int(Level);
        if (Level == 0) {
            EXPECT_EQ(AfterA, static_cast<int64_t>(First.size()));  // exactly TotalBytes
        }

        std::vector<uint8_t> Back(First.size());
        RestoredA->Seek(0);
        // A short read is allowed here so that a restore that lost bytes fails the comparison of
        // counts instead of ending the test with an exception.
        EXPECT_EQ(RestoredA->Read(Back.data(), static_cast<uint32_t>(Back.size()), true), First.size());
        EXPECT_EQ(Back, First) << int(Level);
        EXPECT_EQ(RestoredEmpty->GetSize(), 0);
        Back.assign(Second.size(), 0);
        RestoredB->Seek(0);
        RestoredB->Read(Back.data(), static_cast<uint32_t>(Back.size()));
        EXPECT_EQ(Back, Second) << int(Level);
        EXPECT_EQ(RestoredB->GetSize(), static_cast<int64_t>(Second.size()));

        // Skipping passes over the same stretches.
        Backup->Seek(0);
        // Skipping must advance the backup just as far as restoring did, so that a caller can pass
        // over one file and restore the next.
        RestoredB->SkipFrom(*Backup, static_cast<int64_t>(First.size()));
        EXPECT_EQ(Backup->GetPos(), AfterA) << int(Level);
        // The next level creates files under the same names, and CreateFile refuses a name that
        // still has an open handle.
        for (auto* Each : {A.get(), B.get(), Empty.get(), Backup.get(), RestoredA.get(), RestoredEmpty.get(),
                           RestoredB.get()}) {
            Each->CloseFile();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Physical files only

class CoreFilesPhysical : public ::testing::Test {
protected:
    ScratchDirectory Dir;
};

TEST_F(CoreFilesPhysical, ReadOnlyAttributeOpensReadOnlyAndMarked) {
    const std::string Name = Dir / "ro.tst";
    { std::ofstream(Name) << "read me"; }
    // No write permission is left for anyone, which is what counts as the read-only attribute. The
    // next test leaves the group its write permission and expects no mark.
    std::filesystem::permissions(Name, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    TOMBRIXEngineFile File(Name, false);
    File.OpenFile();
    // The object never asked for read-only access: OpenFile falls back to it and reports both the
    // fact and the reason.
    EXPECT_TRUE(File.ReadOnly());
    EXPECT_TRUE(File.MarkedReadOnly());
    char Got[7] = {};
    File.Read(Got, 7);
    EXPECT_EQ(std::string(Got, 7), "read me");
    EXPECT_EQ(Raised([&] { File.Write("x", 1); }).Code, OMBRIX_WRITEERR);
    File.CloseFile();
    EXPECT_EQ(ReadDiskFile(Name).size(), 7u);
}

// A file that may be read but not written, without the read-only attribute: as root an
// immutable file, otherwise one whose owner has no write permission while its group has.
TEST_F(CoreFilesPhysical, UnwritableFileOpensReadOnlyWithoutTheMark) {
    const std::string Name = Dir / "locked.tst";
    { std::ofstream(Name) << "content"; }
    namespace fs = std::filesystem;
    fs::permissions(Name, fs::perms::owner_read | fs::perms::group_read | fs::perms::group_write);
    bool Immutable = false;
    // Opening for append tries out write access without emptying the file. It succeeds for a user
    // such as root, whom permissions do not hold back.
    if (std::ofstream(Name, std::ios::app).is_open()) {
        // Permissions do not stop this user: make the file immutable instead.
        fs::permissions(Name, fs::perms::owner_read | fs::perms::owner_write);
        const std::string Command = "chattr +i '" + Name + "' 2>/dev/null";
        // Zero from the shell command means the flag was set. File systems or users that do not
        // allow it end in a skipped test, not in a failed one.
        Immutable = std::system(Command.c_str()) == 0;
        if (!Immutable) GTEST_SKIP() << "no way to make a file unwritable for this user here";
    }
    TOMBRIXEngineFile File(Name, false);
    File.OpenFile();
    EXPECT_TRUE(File.ReadOnly());
    EXPECT_FALSE(File.MarkedReadOnly());
    char Got[7] = {};
    File.Read(Got, 7);
    EXPECT_EQ(std::string(Got, 7), "content");
    EXPECT_NE(Raised([&] { File.Write("x", 1); }).Code, 0);
    File.CloseFile();
    // An immutable file cannot be deleted, even by root, so the flag has to come off before the
    // scratch directory can be cleared.
    if (Immutable) {
        const std::string Command = "chattr -i '" + Name + "' 2>/dev/null";
        EXPECT_EQ(std::system(Command.c_str()), 0);
    }
}

TEST_F(CoreFilesPhysical, LaterOpenerCannotGainWritingOnAReadingHandle) {
    const std::string Name = Dir / "reader.tst";
    { std::ofstream(Name) << "abc"; }
    TOMBRIXEngineFile Reader(Name, false);
    // Reader must come first and stay open: its open fixes the access of the descriptor that
    // Writer then shares.
    Reader.SetReadOnly(true);
    Reader.OpenFile();
    EXPECT_TRUE(Reader.ReadOnly());
    TOMBRIXEngineFile Writer(Name, false);
    Writer.OpenFile();
    // The process has one descriptor for the file, opened for reading.
    EXPECT_TRUE(Writer.ReadOnly());
    // The mark tells of the attribute on the file. Here the limit comes from the existing
    // descriptor, so ReadOnly is true without it.
    EXPECT_FALSE(Writer.MarkedReadOnly());
}

// The directory has a name like a data file. It must count as missing in lookup, open and listing
// alike.
TEST_F(CoreFilesPhysical, DirectoryIsNoFile) {
    std::filesystem::create_directory(Dir.Path() / "sub.dat");
    EXPECT_FALSE(Engine().FileExists(Dir / "sub.dat", false, false));
    TOMBRIXEngineFile File(Dir / "sub.dat", false);
    EXPECT_EQ(Raised([&] { File.OpenFile(); }).Code, OMBRIX_OSENOENT);
    std::vector<std::string> Names;
    Engine().GetFileNames(false, Dir / "*", false, true, Names);
    EXPECT_TRUE(Names.empty());
}

TEST_F(CoreFilesPhysical, CreateEmptiesAnExistingFile) {
    const std::string Name = Dir / "again.tst";
    { std::ofstream(Name) << "old contents"; }
    TOMBRIXEngineFile File(Name, false);
    File.CreateFile();
    EXPECT_EQ(File.GetSize(), 0);
    // Creating makes the handle exclusive without a call to SetExclusive.
    EXPECT_TRUE(File.Exclusive());
    File.Write("new", 3);
    File.Flush();
    File.CloseFile();
    EXPECT_EQ(ReadDiskFile(Name), (std::vector<uint8_t>{'n', 'e', 'w'}));
}

// Progress of a copy: 0 first, 100 last, rising by at least the step in between.
TEST_F(CoreFilesPhysical, CopyProgressRisesByTheStep) {
    TOMBRIXEngineFile Source(Dir / "progress.src", false);
    Source.CreateFile();
    // Twenty full chunks and a last one of 5 bytes, 21 in all, each full chunk being close to 5
    // percent of the file.
    const std::vector<uint8_t> Data = Pattern(20 * 65536 + 5, 3);
    Source.Write(Data.data(), static_cast<uint32_t>(Data.size()));
    for (uint8_t Step : {1, 20, 50}) {
        std::vector<int> Seen;
        std::string SeenName;
        Source.CopyToFile(Dir / "progress.bak", 1,
                          [&](const std::string& FileName, uint8_t Percent) {
                              SeenName = FileName;
                              Seen.push_back(Percent);
                          },
                          Step);
        ASSERT_GE(Seen.size(), 2u);
        EXPECT_EQ(Seen.front(), 0);
        EXPECT_EQ(Seen.back(), 100);
        // The last value is left out of the check, because 100 is reported at the end however
        // small the rise. With a step of 20, a report of 95 could be followed by 100.
        for (size_t I = 1; I + 1 < Seen.size(); ++I) EXPECT_GE(Seen[I] - Seen[I - 1], Step);
        // 21 chunks: with a step of 1 nearly every chunk reports.
        if (Step == 1) {
            EXPECT_GE(Seen.size(), 20u);
        }
        if (Step == 50) {
            // For example 0, about 55 after eleven chunks, then 100: no value between 55 and 100
            // is a full step of 50 further on.
            EXPECT_LE(Seen.size(), 3u);
        }
        // The name reported is that of the file being read, not of the backup.
        EXPECT_EQ(SeenName, Dir / "progress.src");

        std::vector<int> Restored;
        TOMBRIXEngineFile Target(Dir / "progress.out", false);
        Target.CreateFile();
        Target.CopyFromFile(Dir / "progress.bak",
                            [&](const std::string&, uint8_t Percent) { Restored.push_back(Percent); }, Step);
        // Restoring keeps the same rule as copying: 0 at the start and 100 at the end.
        EXPECT_EQ(Restored.front(), 0);
        EXPECT_EQ(Restored.back(), 100);
        EXPECT_EQ(Target.GetSize(), static_cast<int64_t>(Data.size()));
    }
}

// ---------------------------------------------------------------------------------------
// Passwords and the cipher

TEST(CoreFilesPassword, EncryptingThirteenBytesLeavesTheLastFive) {
    TOMBRIXPassword Password("secret");
    uint8_t Buffer[13];
    for (int I = 0; I < 13; ++I) Buffer[I] = static_cast<uint8_t>(I * 17 + 1);
    uint8_t Original[13];
    std::memcpy(Original, Buffer, 13);
    Password.Encrypt(Buffer, 13);
    EXPECT_NE(std::memcmp(Buffer, Original, 8), 0);
    EXPECT_EQ(std::memcmp(Buffer + 8, Original + 8, 5), 0);
    Password.Decrypt(Buffer, 13);
    EXPECT_EQ(std::memcmp(Buffer, Original, 13), 0);
}

TEST(CoreFilesPassword, EveryCallStartsFromTheInitialVector) {
    TOMBRIXPassword Password("secret");
    // Two equal halves of 8 bytes, needed for the check of chaining at the end.
    uint8_t A[16] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t B[16];
    std::memcpy(B, A, 16);
    // The same object is used twice on purpose: if the chain ran on from one call to the next, the
    // second result would differ. A fresh start for each call is what lets blocks be decrypted in
    // any order.
    Password.Encrypt(A, 16);
    Password.Encrypt(B, 16);
    EXPECT_EQ(std::memcmp(A, B, 16), 0);
    // Chained: equal plain blocks give different cipher blocks within one call.
    EXPECT_NE(std::memcmp(A, A + 8, 8), 0);
}

TEST(CoreFilesPassword, StoredDigestMatchesOnlyItsPassword) {
    TOMBRIXPassword Password("secret");
    EXPECT_EQ(Password.Digest(), MD5Digest(std::string_view("secret")));
    EXPECT_EQ(Password.DataBytes(), 4184u);
    // The stored form is not the digest itself, so it cannot be compared with Digest directly;
    // CompareDigest has to be used.
    const TMD5Digest Stored = Password.StoredDigest();
    EXPECT_NE(Stored, Password.Digest());
    EXPECT_TRUE(Password.CompareDigest(Stored));
    // Differs only in the case of one letter: passwords are case-sensitive, unlike file names.
    TOMBRIXPassword Other("Secret");
    EXPECT_FALSE(Other.CompareDigest(Stored));
    // A new object made from the same password accepts the stored digest, so the stored form
    // depends on the password alone and can be checked after a restart.
    EXPECT_TRUE(TOMBRIXPassword("secret").CompareDigest(Stored));
    EXPECT_TRUE(Password.ComparePassword("secret"));
    EXPECT_FALSE(Password.ComparePassword("SECRET"));
}

}  // namespace
}  // namespace ombrix
