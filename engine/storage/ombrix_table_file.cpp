// The header prefix and the buffered-file operations the three table files share (layout
// in the header file).
#include "engine/storage/ombrix_table_file.h"

#include <algorithm>
#include <limits>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/core/ombrix_password.h"
#include "engine/core/ombrix_version.h"

namespace ombrix {

// ---------------------------------------------------------------------------------------
// TOMBRIXTableFileHeader

TMD5Digest TOMBRIXTableFileHeader::FileSignature() const {
    // The digest fills bytes 9 to 24, ending just before NextFreeBlock at 25. Copying bytes avoids
    // any alignment demand at this odd offset.
    TMD5Digest Value;
    std::memcpy(Value.data(), FBytes + OfsFileSignature, Value.size());
    return Value;
}

void TOMBRIXTableFileHeader::SetFileSignature(const TMD5Digest& Value) {
    std::memcpy(FBytes + OfsFileSignature, Value.data(), Value.size());
}

// ---------------------------------------------------------------------------------------
// TOMBRIXTableFile

TOMBRIXTableFile::TOMBRIXTableFile(TOMBRIXBufferedFileOwner* Owner, std::string FileName, bool InMemory)
    : TOMBRIXBufferedFile(Owner, std::move(FileName), InMemory) {}

// Declared noreturn, so the engine's RaiseError must not come back; callers put no return after
// it.
void TOMBRIXTableFile::RaiseTableError(uint16_t Code) const {
    Engine().RaiseError(Code, {.TableName = GetProperFileName()});
}

void TOMBRIXTableFile::CreateFile() {
    TOMBRIXBufferedFile::CreateFile();
    TOMBRIXTableFileHeader& Header = FileHeader();
    // Clearing also zeroes the stamp and the free chain, so the first WriteHeader stores stamp 1
    // unless the stamp is advanced before that.
    Header.Clear();
    Header.SetVersionNum(OMBRIX_TABLE_VERSION_BYTE);
    Header.SetFileSignature(Engine().SignatureDigest);
    Header.SetNextEndingBlock(1);
    Header.SetIsDirty(true);
}

void TOMBRIXTableFile::OpenFile() {
    // An open file keeps the header it holds, unwritten changes included, because nothing is read
    // again.
    if (IsOpen()) return;
    TOMBRIXBufferedFile::OpenFile();
    try {
        FileHeader().Clear();
        ReadHeader();
        CheckVersionAndSignature();
        OpenContents();
        InitializeBuffers();
    } catch (...) {
        try {
            // A second failure while closing is swallowed here, so the rethrow below still carries
            // the first exception.
            CloseFile();
        } catch (...) {
            // The open's own failure is the one to report.
        }
        throw;
    }
}

void TOMBRIXTableFile::CheckVersionAndSignature() const {
    const TOMBRIXTableFileHeader& Header = FileHeader();
    const uint8_t Version = Header.VersionNum();
    // The version is tested before the signature, so an older file with a foreign signature is
    // reported as an old version.
    if (Version != OMBRIX_TABLE_VERSION_BYTE)
        RaiseTableError(Version < OMBRIX_TABLE_VERSION_BYTE ? OMBRIX_OLDVERSION : OMBRIX_BADSIGNATURE);
    const TOMBRIXEngineManager& Manager = Engine();
    const TMD5Digest Signature = Header.FileSignature();
    if (Signature != Manager.SignatureDigest && Signature != Manager.DefaultSignatureDigest())
        RaiseTableError(OMBRIX_BADSIGNATURE);
}

void TOMBRIXTableFile::CheckFileLimits() {
    // One more block would wrap the counter from 4294967295 to 0, which GetIOBlocksUsed reads as
    // an empty file.
    if (FileHeader().NextEndingBlock() == std::numeric_limits<uint32_t>::max()) RaiseTableError(OMBRIX_TABLEFULL);
    const int64_t Limit = Engine().MaximumFileSize;
    // The sum is done in 64 bits because large files exceed 32. With a 512-byte header size, 9
    // blocks used and 4096-byte blocks, it gives 512 + 10 * 4096 = 41472; a limit of exactly 41472
    // still passes.
    const int64_t SizeAfter = static_cast<int64_t>(GetHeaderSize()) +
                              (static_cast<int64_t>(GetIOBlocksUsed()) + 1) * static_cast<int64_t>(GetIOBlockSize());
    if (Limit > 0 && SizeAfter > Limit) RaiseTableError(OMBRIX_TABLEFULL);
}

// Tests no limit itself; CheckFileLimits is what refuses the value that would wrap.
void TOMBRIXTableFile::IncIOBlocksUsed() {
    TOMBRIXTableFileHeader& Header = FileHeader();
    Header.SetNextEndingBlock(Header.NextEndingBlock() + 1);
    Header.SetIsDirty(true);
}

uint32_t TOMBRIXTableFile::GetIOBlocksUsed() const {
    const uint32_t Ending = FileHeader().NextEndingBlock();
    // A cleared header holds 0 here, and subtracting 1 from it would wrap to 4294967295 blocks.
    return Ending == 0 ? 0 : Ending - 1;
}

uint32_t TOMBRIXTableFile::BufferCountWithin(uint32_t MaxBufferSize, uint32_t MaxBufferCount) const {
    const uint32_t BufferSize = GetBufferSize();
    if (BufferSize == 0) return std::max(1u, MaxBufferCount);
    // With 4096-byte buffers, a size of 65536 and a count of 10, 16 buffers fit and 10 are taken;
    // a size of 1000 fits none and still gives 1.
    return std::max(1u, std::min(MaxBufferSize / BufferSize, MaxBufferCount));
}

void TOMBRIXTableFile::ReadHeaderImage(uint8_t* Image) {
    ReadAt(0, Image, TOMBRIXTableFileHeader::Size);
    if (HeaderEnciphered()) {
        // Without a cipher the bytes stay as read.
        if (const TOMBRIXPassword* Password = Cipher()) Password->Decrypt(Image, TOMBRIXTableFileHeader::Size);
    }
}

void TOMBRIXTableFile::ReadHeader() {
    uint8_t Image[TOMBRIXTableFileHeader::Size];
    ReadHeaderImage(Image);
    std::memcpy(FileHeader().Bytes(), Image, TOMBRIXTableFileHeader::Size);
    // The stored dirty mark only tells how the header was last written.
    FileHeader().SetIsDirty(false);
}

bool TOMBRIXTableFile::WriteHeader(bool ForceHeader) {
    TOMBRIXTableFileHeader& Header = FileHeader();
    if (!Header.IsDirty() && !ForceHeader) return false;
    // The stamp moves before the image is copied, so other openers see a new value. If the write
    // throws, the header stays dirty and a retry advances the stamp again.
    Header.SetUpdateStamp(Header.UpdateStamp() + 1);
    PrepareHeaderWrite();
    uint8_t Image[TOMBRIXTableFileHeader::Size];
    // Enciphering works on this copy, so the header in memory stays readable.
    std::memcpy(Image, Header.Bytes(), TOMBRIXTableFileHeader::Size);
    if (HeaderEnciphered()) {
        if (const TOMBRIXPassword* Password = Cipher()) Password->Encrypt(Image, TOMBRIXTableFileHeader::Size);
    }
    // The dirty mark goes to disk as it stands; it is cleared once the write succeeded.
    WriteAt(0, Image, TOMBRIXTableFileHeader::Size);
    if (FOwner != nullptr) FOwner->MarkWritten();
    Header.SetIsDirty(false);
    return true;
}

void TOMBRIXTableFile::UpdateHeaderStamp() {
    TOMBRIXTableFileHeader& Header = FileHeader();
    // Nothing is written here, and WriteHeader adds its own step: a stamp of 7 becomes 8 now and 9
    // on disk.
    Header.SetUpdateStamp(Header.UpdateStamp() + 1);
    Header.SetIsDirty(true);
    if (FOwner != nullptr) FOwner->MarkWritten();
}

bool TOMBRIXTableFile::CheckForChanges() {
    uint8_t Image[TOMBRIXTableFileHeader::Size];
    ReadHeaderImage(Image);
    TOMBRIXTableFileHeader& Header = FileHeader();
    // Any difference counts as a change, not just a higher stamp, so a wrapped stamp is noticed
    // too.
    if (LoadLE32(Image + TOMBRIXTableFileHeader::OfsUpdateStamp) == Header.UpdateStamp()) return false;
    // The whole header is replaced, along with any changes not yet written.
    std::memcpy(Header.Bytes(), Image, TOMBRIXTableFileHeader::Size);
    Header.SetIsDirty(false);
    return true;
}

void TOMBRIXTableFile::ClearBlocks() {
    const uint8_t Nothing = 0;
    WriteAt(GetHeaderSize(), &Nothing, 0);  // a write of no bytes cuts the file there
    if (FOwner != nullptr && FOwner->ForceBufferFlushes()) Flush();
    // Only the header in memory changes from here on; the file keeps its old block counts until
    // WriteHeader runs.
    TOMBRIXTableFileHeader& Header = FileHeader();
    Header.SetNextFreeBlock(0);
    Header.SetNextEndingBlock(1);
    Header.SetIsDirty(true);
}

// ---------------------------------------------------------------------------------------
// TOMBRIXHeaderExamination

void TOMBRIXHeaderExamination::Problem(const std::string& Message, std::string_view Outcome) {
    if (FMode == emCheck) FFile.RaiseTableError(OMBRIX_HEADERCORRUPT);
    // Set before the owner test, so Sound() answers correctly even when there is no owner to log
    // through.
    FSound = false;
    if (FFile.Owner() == nullptr) return;
    FFile.Owner()->LogMessage(FCursor, FMode == emRepair ? Message + std::string(Outcome) : Message);
}

}  // namespace ombrix
