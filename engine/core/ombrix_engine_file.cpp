#include "engine/core/ombrix_engine_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/support/ombrix_crypto.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/core/ombrix_file.h"
#include "engine/support/ombrix_bytes.h"

namespace ombrix {

namespace {

// The digest of this text marks compressed copies. With another text, compressed copies made
// earlier would no longer be recognised and would be read as plain bytes; the assertion catches
// only a change of length.
static_assert(std::char_traits<char>::length(OMBRIX_COPY_DIGEST_TEXT) == 11, "the copy digest text has 11 characters");

const TMD5Digest& CopyDigest() {
    static const TMD5Digest Digest = MD5Digest(std::string_view(OMBRIX_COPY_DIGEST_TEXT));
    return Digest;
}

// Reports a copy's progress: 0 at the start, then whenever the percentage has grown by at
// least the step since the last report, and 100 at the end.
class TCopyProgress {
public:
    // Event and file name are kept as references, so both must outlive this object. A step of 0 is
    // raised to 1, otherwise Update would report on every call.
    TCopyProgress(const TOMBRIXCopyFileEvent& Event, const std::string& FileName, uint8_t Step)
        : FEvent(Event), FFileName(FileName), FStep(std::max<uint8_t>(Step, 1)) {}

    void Start() { Report(0); }
    void Update(int64_t Done, int64_t Total) {
        if (!FEvent || Total <= 0) return;
        // The cap at 99 leaves 100 to Finish. With step 10 and a total of 2000, 190 bytes (9%)
        // report nothing and 200 bytes report 10; after a jump to 27 the next report comes at 37
        // or later.
        const int64_t Percent = std::min<int64_t>(Done * 100 / Total, 99);
        if (Percent >= FLast + FStep) Report(static_cast<uint8_t>(Percent));
    }
    void Finish() { Report(100); }

private:
    void Report(uint8_t Percent) {
        FLast = Percent;
        if (FEvent) FEvent(FFileName, Percent);
    }

    const TOMBRIXCopyFileEvent& FEvent;
    const std::string& FFileName;
    int64_t FStep;
    int64_t FLast = 0;
};

// Reads one copy stream from Source at its position, writing what it produces into Target
// (none: the data are passed over). Stops after TotalBytes bytes of file data (no limit when
// negative) or at the end of the stream.
void ReadCopyStream(TOMBRIXEngineFile& Source, TOMBRIXEngineFile* Target, int64_t TotalBytes,
                    TCopyProgress& Progress) {
    const int64_t Start = Source.GetPos();
    const int64_t StreamEnd = Source.GetSize();
    auto Report = [&](int64_t Produced) {
        // Without a byte limit the unpacked length is not known in advance, so progress is
        // measured by how far the source has been read.
        if (TotalBytes >= 0) {
            Progress.Update(Produced, TotalBytes);
        } else {
            Progress.Update(Source.GetPos() - Start, StreamEnd - Start);
        }
    };
    int64_t Produced = 0;
    uint8_t Marker[16];
    // A short read is allowed because a plain stream may have fewer than 16 bytes. When the marker
    // does not match, the seek back to Start returns these bytes to the data.
    const uint32_t MarkerBytes = Source.Read(Marker, sizeof(Marker), true);
    if (MarkerBytes == sizeof(Marker) && std::memcmp(Marker, CopyDigest().data(), sizeof(Marker)) == 0) {
        uint8_t Level = 0;
        // Read only to step over it; unpacking does not use the level.
        Source.Read(&Level, 1, true);
        std::vector<uint8_t> Packed;
        std::vector<uint8_t> Unpacked;
        // The limit is tested between blocks and counts unpacked bytes. Given the length that
        // CopyTo packed, the loop ends right after the last block and leaves the source at
        // whatever follows.
        while (TotalBytes < 0 || Produced < TotalBytes) {
            uint8_t Length[4];
            if (Source.Read(Length, sizeof(Length), true) < sizeof(Length)) break;
            const int32_t ChunkBytes = static_cast<int32_t>(LoadLE32(Length));
            // Ends the stream on a zero length or one with the top bit set, before the value is
            // used as a buffer size.
            if (ChunkBytes <= 0) break;
            Packed.resize(static_cast<size_t>(ChunkBytes));
            // A block cut short raises a read error here, whereas a missing length above is a
            // normal end.
            Source.Read(Packed.data(), static_cast<uint32_t>(ChunkBytes));
            Engine().Decompress(Packed.data(), static_cast<uint32_t>(ChunkBytes), Unpacked);
            if (Target != nullptr && !Unpacked.empty()) {
                Target->Write(Unpacked.data(), static_cast<uint32_t>(Unpacked.size()));
            }
            Produced += static_cast<int64_t>(Unpacked.size());
            Report(Produced);
        }
        return;
    }
    // No marker: the stream is the file's bytes as they are.
    Source.Seek(Start);
    std::vector<uint8_t> Piece(OMBRIX_COPY_CHUNK_SIZE);
    for (;;) {
        uint32_t Wanted = OMBRIX_COPY_CHUNK_SIZE;
        // Asks for no more than the limit leaves, so bytes after the stream stay unread. With a
        // limit of 100, the first pass wants 100 and, if it gets them, the second wants 0 and
        // stops.
        if (TotalBytes >= 0) Wanted = static_cast<uint32_t>(std::min<int64_t>(Wanted, TotalBytes - Produced));
        if (Wanted == 0) break;
        const uint32_t Got = Source.Read(Piece.data(), Wanted, true);
        if (Got > 0 && Target != nullptr) Target->Write(Piece.data(), Got);
        Produced += Got;
        Report(Produced);
        if (Got < Wanted) break;
    }
}

}  // namespace

TOMBRIXEngineFile::TOMBRIXEngineFile(std::string FileName, bool InMemory)
    : FFileName(std::move(FileName)), FInMemory(InMemory) {}

TOMBRIXEngineFile::~TOMBRIXEngineFile() {
    if (!FIsOpen) return;
    try {
        // Nothing may escape a destructor, as that would end the program, so code that needs to
        // know about a failed close must call CloseFile itself.
        TOMBRIXEngineFile::CloseFile();
    } catch (...) {
        // A failing close while the opener goes away has no one left to report to.
    }
}

// Callers go on to use FBaseFile or the result straight after this call, so they depend on
// RaiseError not returning.
void TOMBRIXEngineFile::RaiseFileError(uint16_t Code) const {
    Engine().RaiseError(Code, TOMBRIXErrorContext{.TableName = GetProperFileName()});
}

void TOMBRIXEngineFile::OpenFile() {
    if (FIsOpen) return;
    TOMBRIXEngineManager& Manager = Engine();
    if (!Manager.FileExists(FFileName, FInMemory, FHidden)) RaiseFileError(OMBRIX_OSENOENT);
    bool MarkedReadOnly = false;
    bool ReadOnly = FReadOnly;
    TOMBRIXFile* File = nullptr;
    const int32_t Result =
        Manager.OpenFile(FFileName, FInMemory, File, MarkedReadOnly, ReadOnly, FExclusive, FTemporary, FHidden);
    // Results of zero or more are handles, negative ones are negated error codes. The members are
    // set only below this line, so a failed open leaves the object closed with its options
    // unchanged.
    if (Result < 0) RaiseFileError(static_cast<uint16_t>(-Result));
    FBaseFile = File;
    FHandle = static_cast<uint32_t>(Result);
    FMarkedReadOnly = MarkedReadOnly;
    FReadOnly = ReadOnly;
    FIsOpen = true;
}

void TOMBRIXEngineFile::CreateFile() {
    // Creating on an object that is already open gives up the old handle first, since FHandle and
    // FBaseFile are about to be overwritten.
    if (FIsOpen) TOMBRIXEngineFile::CloseFile();
    TOMBRIXFile* File = nullptr;
    const int32_t Result = Engine().CreateFile(FFileName, FInMemory, File, FTemporary, FHidden);
    if (Result < 0) RaiseFileError(static_cast<uint16_t>(-Result));
    FBaseFile = File;
    FHandle = static_cast<uint32_t>(Result);
    FExclusive = true;
    FReadOnly = false;
    FMarkedReadOnly = false;
    FIsOpen = true;
}

void TOMBRIXEngineFile::CloseFile() {
    if (!FIsOpen) return;
    // The name is copied before the manager closes the file and comes from the base file, because
    // RenameFile updates FFileName only in the object it is called on.
    const std::string Name = FBaseFile->FileName();
    const uint32_t Handle = FHandle;
    // State is cleared before the close, so after a failure the object counts as closed and the
    // destructor does not try again.
    FIsOpen = false;
    FBaseFile = nullptr;
    FHandle = 0;
    const int32_t Result = Engine().CloseFile(Name, FInMemory, Handle);
    if (Result < 0) RaiseFileError(static_cast<uint16_t>(-Result));
}

void TOMBRIXEngineFile::DeleteFile() {
    const int32_t Result = Engine().DeleteFile(FFileName, FInMemory);
    if (Result < 0) RaiseFileError(static_cast<uint16_t>(-Result));
}

void TOMBRIXEngineFile::RenameFile(const std::string& NewName) {
    const int32_t Result = Engine().RenameFile(FFileName, FInMemory, NewName);
    if (Result < 0) RaiseFileError(static_cast<uint16_t>(-Result));
    // Reached only when the rename succeeded; after a failure the old name still applies.
    FFileName = NewName;
}

bool TOMBRIXEngineFile::Exists() const { return Engine().FileExists(FFileName, FInMemory, FHidden); }

uint32_t TOMBRIXEngineFile::Read(void* Buffer, uint32_t NumBytes, bool IgnoreLessBytes) {
    if (!FIsOpen) RaiseFileError(OMBRIX_READERR);
    const int64_t Result = FBaseFile->Read(FHandle, Buffer, NumBytes);
    // With 4 bytes left and 10 wanted, this returns 4 if IgnoreLessBytes is set and raises an
    // error otherwise. A negative result raises in both cases.
    if (Result < 0 || (Result < NumBytes && !IgnoreLessBytes)) RaiseFileError(OMBRIX_READERR);
    return static_cast<uint32_t>(Result);
}

// Reads what WriteString writes: a length byte, then that many bytes. With IgnoreLessBytes, the
// end of the file gives an empty string, just like a stored empty one, and a cut text comes back
// shortened.
std::string TOMBRIXEngineFile::ReadString(bool IgnoreLessBytes) {
    uint8_t Length = 0;
    if (Read(&Length, 1, IgnoreLessBytes) == 0) return std::string();
    std::string Value(Length, '\0');
    const uint32_t Got = Read(Value.data(), Length, IgnoreLessBytes);
    Value.resize(Got);
    return Value;
}

void TOMBRIXEngineFile::Write(const void* Buffer, uint32_t NumBytes) {
    if (!FIsOpen) RaiseFileError(OMBRIX_WRITEERR);
    if (FReadOnly) {
        // This opener asked for (or was given) reading only.
        Engine().SetPendingOSError(OMBRIX_OSEACCES);
        RaiseFileError(OMBRIX_WRITEERR);
    }
    BeforeWrite(NumBytes);
    const int64_t Result = FBaseFile->Write(FHandle, Buffer, NumBytes);
    if (Result != static_cast<int64_t>(NumBytes)) RaiseFileError(OMBRIX_WRITEERR);
}

void TOMBRIXEngineFile::WriteString(const std::string& Value) {
    uint8_t Record[256];
    // The length must fit one byte, so 300 characters are cut to 255 and the record fills all 256
    // bytes of the buffer.
    const size_t Length = std::min<size_t>(Value.size(), 255);
    Record[0] = static_cast<uint8_t>(Length);
    std::memcpy(Record + 1, Value.data(), Length);
    Write(Record, static_cast<uint32_t>(Length + 1));
}

int64_t TOMBRIXEngineFile::Seek(int64_t Position, TOMBRIXSeekOrigin From) {
    if (!FIsOpen) RaiseFileError(OMBRIX_OSEBADF);
    const int64_t Result = FBaseFile->Seek(FHandle, Position, From);
    if (Result < 0) RaiseFileError(static_cast<uint16_t>(-Result));
    return Result;
}

int64_t TOMBRIXEngineFile::GetPos() {
    if (!FIsOpen) RaiseFileError(OMBRIX_OSEBADF);
    const int64_t Result = FBaseFile->GetPos(FHandle);
    if (Result < 0) RaiseFileError(static_cast<uint16_t>(-Result));
    return Result;
}

int64_t TOMBRIXEngineFile::GetSize() {
    if (!FIsOpen) RaiseFileError(OMBRIX_OSEBADF);
    // The size comes from the file itself; this handle's position is not moved.
    const int64_t Result = FBaseFile->GetSize();
    if (Result < 0) RaiseFileError(static_cast<uint16_t>(-Result));
    return Result;
}

void TOMBRIXEngineFile::Flush() {
    if (!FIsOpen) RaiseFileError(OMBRIX_OSEBADF);
    const int32_t Result = FBaseFile->Flush();
    if (Result < 0) RaiseFileError(static_cast<uint16_t>(-Result));
}

void TOMBRIXEngineFile::FlushDirectory() {
    const int32_t Result = Engine().FlushDirectory(FFileName, FInMemory);
    if (Result < 0) RaiseFileError(static_cast<uint16_t>(-Result));
}

uint32_t TOMBRIXEngineFile::ReadAt(int64_t Position, void* Buffer, uint32_t NumBytes, bool IgnoreLessBytes) {
    if (!FIsOpen) RaiseFileError(OMBRIX_READERR);
    // Holds the guard across seek and read so that another user of the file's section cannot move
    // the position in between. The earlier position is not restored.
    TOMBRIXFileSectionGuard Guard(*this);
    Seek(Position);
    return Read(Buffer, NumBytes, IgnoreLessBytes);
}

void TOMBRIXEngineFile::WriteAt(int64_t Position, const void* Buffer, uint32_t NumBytes) {
    if (!FIsOpen) RaiseFileError(OMBRIX_WRITEERR);
    TOMBRIXFileSectionGuard Guard(*this);
    Seek(Position);
    Write(Buffer, NumBytes);
}

bool TOMBRIXEngineFile::LockRegion(uint64_t Offset, uint64_t LockLength, bool LockIt) {
    if (!FIsOpen) return false;
    return LockIt ? FBaseFile->Lock(Offset, LockLength) : FBaseFile->Unlock(Offset, LockLength);
}

bool TOMBRIXEngineFile::UnlockRegionsWithin(uint64_t Offset, uint64_t Length) {
    if (!FIsOpen) return false;
    return FBaseFile->UnlockWithin(Offset, Length);
}

void TOMBRIXEngineFile::LockFile() {
    // Does nothing on a closed file, so the file must not be opened or closed between LockFile and
    // UnlockFile, or entries and leaves would not match.
    if (FBaseFile != nullptr) FBaseFile->FileSection().Enter();
}

void TOMBRIXEngineFile::UnlockFile() {
    if (FBaseFile != nullptr) FBaseFile->FileSection().Leave();
}

// ---------------------------------------------------------------------------------------
// Copies

void TOMBRIXEngineFile::CopyToFile(const std::string& NewName, uint8_t Compression,
                                   const TOMBRIXCopyFileEvent& OnCopyFile, uint8_t ProgressPercent) {
    TOMBRIXEngineFile Target(NewName, FInMemory);
    Target.CreateFile();
    CopyTo(Target, Compression, OnCopyFile, ProgressPercent);
    // Flushing and closing here lets their errors reach the caller; the destructor would swallow a
    // failed close.
    Target.Flush();
    Target.CloseFile();
}

void TOMBRIXEngineFile::CopyFromFile(const std::string& FromName, const TOMBRIXCopyFileEvent& OnCopyFile,
                                     uint8_t ProgressPercent) {
    if (!FIsOpen) RaiseFileError(OMBRIX_WRITEERR);
    TOMBRIXEngineFile Source(FromName, FInMemory);
    // Must come before OpenFile, which passes the option to the manager.
    Source.SetReadOnly(true);
    Source.OpenFile();
    TOMBRIXFileSectionGuard Guard(*this);
    Seek(0);
    CopyFrom(Source, -1, OnCopyFile, ProgressPercent);
    // The file holds exactly what the stream held.
    Write(nullptr, 0);
    Source.CloseFile();
}

void TOMBRIXEngineFile::CopyTo(TOMBRIXEngineFile& Target, uint8_t Compression, const TOMBRIXCopyFileEvent& OnCopyFile,
                               uint8_t ProgressPercent) {
    if (!FIsOpen) RaiseFileError(OMBRIX_READERR);
    if (!Target.IsOpen()) Target.RaiseFileError(OMBRIX_WRITEERR);
    const uint8_t Level = std::min<uint8_t>(Compression, 9);
    TOMBRIXFileSectionGuard SourceGuard(*this);
    TOMBRIXFileSectionGuard TargetGuard(Target);
    TCopyProgress Progress(OnCopyFile, FFileName, ProgressPercent);
    Progress.Start();
    const int64_t Total = GetSize();
    // The whole source is copied whatever its position was, while Target is written from its
    // current position, so a copy can be appended to other data.
    Seek(0);
    if (Level > 0) {
        // Sixteen digest bytes and the level. An empty source copied with compression yields just
        // these 17 bytes.
        uint8_t Preamble[17];
        std::memcpy(Preamble, CopyDigest().data(), 16);
        Preamble[16] = Level;
        Target.Write(Preamble, sizeof(Preamble));
    }
    std::vector<uint8_t> Chunk(OMBRIX_COPY_CHUNK_SIZE);
    std::vector<uint8_t> Packed;
    int64_t Done = 0;
    for (;;) {
        const uint32_t Got = Read(Chunk.data(), OMBRIX_COPY_CHUNK_SIZE, true);
        if (Got > 0) {
            if (Level == 0) {
                Target.Write(Chunk.data(), Got);
            } else {
                Engine().Compress(Chunk.data(), Got, Level, Packed);
                // Each block carries its packed length, low byte first: 300 is stored as 2C 01 00
                // 00. No end mark follows the last block, so a reader needs the total or the end
                // of the file.
                uint8_t Length[4];
                StoreLE32(Length, static_cast<uint32_t>(Packed.size()));
                Target.Write(Length, sizeof(Length));
                Target.Write(Packed.data(), static_cast<uint32_t>(Packed.size()));
            }
            Done += Got;
            Progress.Update(Done, Total);
        }
        // A short read marks the end. A source that is an exact multiple of the chunk size takes
        // one more pass, which reads 0 bytes and writes nothing.
        if (Got < OMBRIX_COPY_CHUNK_SIZE) break;
    }
    Progress.Finish();
}

void TOMBRIXEngineFile::CopyFrom(TOMBRIXEngineFile& Source, int64_t TotalBytes, const TOMBRIXCopyFileEvent& OnCopyFile,
                                 uint8_t ProgressPercent) {
    if (!FIsOpen) RaiseFileError(OMBRIX_WRITEERR);
    if (!Source.IsOpen()) Source.RaiseFileError(OMBRIX_READERR);
    TOMBRIXFileSectionGuard SourceGuard(Source);
    TOMBRIXFileSectionGuard TargetGuard(*this);
    TCopyProgress Progress(OnCopyFile, FFileName, ProgressPercent);
    Progress.Start();
    // Both files are used from their current positions, unlike in CopyTo, so callers seek first if
    // they need to.
    ReadCopyStream(Source, this, TotalBytes, Progress);
    Progress.Finish();
}

void TOMBRIXEngineFile::SkipFrom(TOMBRIXEngineFile& Source, int64_t TotalBytes) {
    if (!Source.IsOpen()) Source.RaiseFileError(OMBRIX_READERR);
    TOMBRIXFileSectionGuard SourceGuard(Source);
    // Needs a named variable because TCopyProgress keeps a reference to it. Being empty, it makes
    // each Update return at once.
    const TOMBRIXCopyFileEvent NoEvent;
    TCopyProgress Progress(NoEvent, FFileName, 1);
    ReadCopyStream(Source, nullptr, TotalBytes, Progress);
}

}  // namespace ombrix
