// The machinery the index file's tree operations share across their source files: holds
// on pages that survive change detection, the "start over" signal, and the descent path.
// Private to engine/storage/ombrix_index_*.cpp.
#pragma once

#include <cstdint>

#include "engine/storage/ombrix_index_file.h"

namespace ombrix {
namespace indextree {

// Thrown inside the tree machinery when change detection dropped the cache before a key
// operation changed anything; the public operations answer it as "start over".
struct TCacheDropped {};

// Holds one page in use and hands it back when it goes, unless change detection dropped the
// cache meanwhile (the page is gone then).
class TPageRef {
public:
    explicit TPageRef(TOMBRIXIndexFile& File, TOMBRIXPage* Page = nullptr) : FFile(File) { Reset(Page); }
    ~TPageRef() { Release(); }
    TPageRef(const TPageRef&) = delete;
    TPageRef& operator=(const TPageRef&) = delete;

    void Reset(TOMBRIXPage* Page) {
        Release();
        FPage = Page;
        FHeldAt = FFile.DropCount();
    }
    void Release() {
        TOMBRIXPage* Page = FPage;
        FPage = nullptr;
        if (Page != nullptr && FHeldAt == FFile.DropCount()) FFile.PutPage(Page);
    }
    TOMBRIXPage* Get() const { return FPage; }
    // Hands the hold over to the caller.
    TOMBRIXPage* Detach() {
        TOMBRIXPage* Page = FPage;
        FPage = nullptr;
        return Page;
    }
    TOMBRIXPage* operator->() const { return FPage; }
    TOMBRIXPage& operator*() const { return *FPage; }

private:
    TOMBRIXIndexFile& FFile;
    TOMBRIXPage* FPage = nullptr;
    uint32_t FHeldAt = 0;
};

// Marks a key operation as changing pages from the point it is set, for the rest of the
// operation.
class TChangingGuard {
public:
    explicit TChangingGuard(bool& Flag) : FFlag(Flag) { FFlag = false; }
    ~TChangingGuard() { FFlag = false; }
    TChangingGuard(const TChangingGuard&) = delete;
    TChangingGuard& operator=(const TChangingGuard&) = delete;

private:
    bool& FFlag;
};

}  // namespace indextree

// The descent path of a key operation: per level the page and the entry followed (on the
// leaf: the entry's position), and the keys counted before the leaf.
struct TOMBRIXIndexFile::TPath {
    uint32_t Depth = 0;
    uint32_t Pages[OMBRIX_MAX_INDEX_DEPTH] = {};
    uint32_t KeyCounters[OMBRIX_MAX_INDEX_DEPTH] = {};
    uint32_t Sequence = 0;

    bool Holds(uint32_t PageNumber) const {
        for (uint32_t I = 0; I < Depth; ++I)
            if (Pages[I] == PageNumber) return true;
        return false;
    }
};

}  // namespace ombrix
