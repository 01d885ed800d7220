// The data-page stream of an index slot: items written to and read from the chain of its
// data pages (layout in ombrix_index_file.h).
#include "engine/storage/ombrix_index_file.h"

#include <cstring>

#include "engine/support/ombrix_bytes.h"

namespace ombrix {

// ---------------------------------------------------------------------------------------
// TOMBRIXDataPageStream

TOMBRIXDataPageStream::TOMBRIXDataPageStream(TOMBRIXIndexFile& File, TOMBRIXCursor* Cursor, uint32_t IndexPos)
    : FFile(File), FCursor(Cursor), FIndexPos(IndexPos) {}

TOMBRIXDataPageStream::~TOMBRIXDataPageStream() { Release(); }

bool TOMBRIXDataPageStream::HasData() const { return FFile.GetDataRootPageNumber(FIndexPos) != 0; }

void TOMBRIXDataPageStream::Release() {
    TOMBRIXPage* Page = FPage;
    FPage = nullptr;
    if (Page != nullptr && FHeldAt == FFile.DropCount()) FFile.PutPage(Page);
}

namespace {

TOMBRIXPage* OpenDataPage(TOMBRIXIndexFile& File, TOMBRIXCursor* Cursor, uint32_t Number) {
    TOMBRIXPage* Page = nullptr;
    if (!File.GetDataPage(Cursor, Number, Page)) File.RaiseIndexCorrupt();
    return Page;
}

TOMBRIXPage* NewDataPage(TOMBRIXIndexFile& File, TOMBRIXCursor* Cursor, uint32_t IndexPos) {
    TOMBRIXPage* Page = nullptr;
    if (!File.AllocatePage(Cursor, IndexPos, ptData, Page)) File.RaiseIndexCorrupt();
    return Page;
}

}  // namespace

void TOMBRIXDataPageStream::Advance(bool Writing) {
    const uint32_t Next = FPage->GetRightNumber();
    if (Writing) {
        std::memset(FPage->RawData() + FPos, 0, FPage->BufferSize() - FPos);
        FPage->SetDirty();
    }
    TOMBRIXPage* Following = nullptr;
    if (Next == 0) {
        if (!Writing) FFile.RaiseIndexCorrupt();
        Following = NewDataPage(FFile, FCursor, FIndexPos);
        FPage->SetRightNumber(Following->Number());
    } else {
        if (!FVisited.insert(Next).second) FFile.RaiseIndexCorrupt();  // the chain runs in a circle
        Following = OpenDataPage(FFile, FCursor, Next);
    }
    FVisited.insert(Following->Number());
    Release();
    FPage = Following;
    FHeldAt = FFile.DropCount();
    FPos = 0;
}

void TOMBRIXDataPageStream::Read(void* Buffer, uint32_t Size) {
    if (FPage == nullptr) {
        const uint32_t Root = FFile.GetDataRootPageNumber(FIndexPos);
        if (Root == 0) FFile.RaiseIndexCorrupt();
        FPage = OpenDataPage(FFile, FCursor, Root);
        FHeldAt = FFile.DropCount();
        FPos = 0;
        FVisited.insert(Root);
    }
    if (Size > FPage->BufferSize()) FFile.RaiseIndexCorrupt();
    if (FPos + Size > FPage->BufferSize()) Advance(false);
    std::memcpy(Buffer, FPage->RawData() + FPos, Size);
    FPos += Size;
}

uint32_t TOMBRIXDataPageStream::ReadInteger() {
    uint8_t Bytes[4];
    Read(Bytes, 4);
    return LoadLE32(Bytes);
}

void TOMBRIXDataPageStream::Write(const void* Buffer, uint32_t Size) {
    if (FPage == nullptr) {
        const uint32_t Root = FFile.GetDataRootPageNumber(FIndexPos);
        if (Root == 0) {
            FPage = NewDataPage(FFile, FCursor, FIndexPos);
            FFile.SetDataRootPageNumber(FIndexPos, FPage->Number());
        } else {
            FPage = OpenDataPage(FFile, FCursor, Root);
        }
        FHeldAt = FFile.DropCount();
        FPos = 0;
        FVisited.insert(FPage->Number());
    }
    if (Size > FPage->BufferSize()) FFile.RaiseIndexCorrupt();
    if (FPos + Size > FPage->BufferSize()) Advance(true);
    if (Size > 0) std::memcpy(FPage->RawData() + FPos, Buffer, Size);
    FPos += Size;
    FPage->SetDirty();
}

void TOMBRIXDataPageStream::WriteInteger(uint32_t Value) {
    uint8_t Bytes[4];
    StoreLE32(Bytes, Value);
    Write(Bytes, 4);
}

void TOMBRIXDataPageStream::Finish() {
    if (FPage == nullptr) return;
    std::memset(FPage->RawData() + FPos, 0, FPage->BufferSize() - FPos);
    uint32_t Next = FPage->GetRightNumber();
    FPage->SetRightNumber(0);
    FPage->SetDirty();
    Release();
    // Pages of the chain beyond the stream's end go to the free chain.
    while (Next != 0) {
        if (!FVisited.insert(Next).second) FFile.RaiseIndexCorrupt();
        TOMBRIXPage* Page = OpenDataPage(FFile, FCursor, Next);
        Next = Page->GetRightNumber();
        FFile.FreePage(*Page);
        FFile.PutPage(Page);
    }
}

}  // namespace ombrix
