// The engine manager's file operations over the process-wide file lists.
//
// Both lists (FileList for operating-system files, MemoryFileList for memory files) hold
// TOMBRIXFile objects ordered by their key (the trimmed name in upper case), so a name is
// found by binary search. Lookups take the list's lock for reading; every change (create,
// open, close, rename, delete) takes it for writing. A physical file object lives in the
// list while it has handles; a memory file object lives there until it is deleted, or, when
// temporary, until its last handle closes.
#include <algorithm>
#include <cstdlib>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_file.h"
#include "engine/platform/platform_file.h"
#include "engine/platform/platform_os.h"
#include "engine/platform/platform_thread.h"

namespace ombrix {

namespace {


// The cast is unchecked, so these lists may hold nothing but TOMBRIXFile objects. No lock is taken
// here; the caller must hold the list's lock.
TOMBRIXFile* FileAt(const TOMBRIXObjectList& List, int32_t Index) {
    return static_cast<TOMBRIXFile*>(List.GetObject(Index));
}

// The index of Key in List, or where it would go; Found tells which.
int32_t SearchList(const TOMBRIXObjectList& List, const std::string& Key, bool& Found) {
    // With keys A, C, E, a search for D tries C (Low becomes 2), then E (High becomes 1), and
    // returns 2 with Found false, the place where D belongs. An empty list gives High = -1 and
    // returns 0.
    int32_t Low = 0;
    int32_t High = List.Count() - 1;
    while (Low <= High) {
        const int32_t Middle = Low + (High - Low) / 2;
        const int Compare = FileAt(List, Middle)->Key().compare(Key);
        if (Compare == 0) {
            Found = true;
            return Middle;
        }
        if (Compare < 0) {
            Low = Middle + 1;
        } else {
            High = Middle - 1;
        }
    }
    Found = false;
    // Every key before Low is smaller and every key from Low on is greater, so inserting at Low
    // keeps the order that the next search depends on.
    return Low;
}

// Takes the object at Index out of the list and frees it.
void DropFile(TOMBRIXObjectList& List, int32_t Index) { List.Delete(Index); }

// Where a name's directory part ends (just past the last separator); 0 without one.
size_t DirectoryEnd(const std::string& Name) {
    // With '/' as the separator, "data/x.dat" gives 5: the first five characters are the directory
    // with its separator, the rest is the file name.
    const size_t Separator = Name.find_last_of(platform::PlatformPathSeparator);
    return Separator == std::string::npos ? 0 : Separator + 1;
}

// Only the ASCII letters a to z change; every other byte passes through as it is.
char UpperChar(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C; }

// A pattern with * (any run of characters) and ? (one character), ignoring case. "*.*"
// stands for every name, as on the systems where directory masks come from.
bool MatchesMask(const std::string& Pattern, const std::string& Name) {
    // An empty pattern comes from a mask that names only a directory, and so lists everything in
    // it. "*.*" needs its own test because the loop below would demand a dot in the name.
    if (Pattern.empty() || Pattern == "*" || Pattern == "*.*") return true;
    size_t P = 0;
    size_t N = 0;
    // StarP remembers the last * met and StarN the name position where its run currently ends. On
    // a mismatch the * takes one more character and matching resumes behind it. For "A*B" against
    // "AXBB", the B first pairs with the name's third character, one character is left over, the *
    // grows to cover "XB", and the last B matches.
    size_t StarP = std::string::npos;
    size_t StarN = 0;
    while (N < Name.size()) {
        if (P < Pattern.size() && (Pattern[P] == '?' || UpperChar(Pattern[P]) == UpperChar(Name[N]))) {
            ++P;
            ++N;
        } else if (P < Pattern.size() && Pattern[P] == '*') {
            StarP = P++;
            StarN = N;
        } else if (StarP != std::string::npos) {
            // Going back to the latest * is enough: whatever an earlier * could absorb, the later
            // one can absorb too.
            P = StarP + 1;
            N = ++StarN;
        } else {
            return false;
        }
    }
    while (P < Pattern.size() && Pattern[P] == '*') ++P;
    // Pattern left over here needs characters the name no longer has, so "AB?" does not match
    // "AB".
    return P == Pattern.size();
}

// Only the last extension goes: "a.tar.gz" becomes "a.tar". A name whose only dot is the first
// character, such as ".profile", stays whole. Expects a name without its directory, as a dot in a
// directory name would be taken for the extension.
std::string WithoutExtension(const std::string& FileName) {
    const size_t Dot = FileName.find_last_of('.');
    return (Dot == std::string::npos || Dot == 0) ? FileName : FileName.substr(0, Dot);
}

}  // namespace

// Returns the new handle, or a negated engine error code with NewFile left null.
int32_t TOMBRIXEngineManager::CreateFile(const std::string& Value, bool IsMemory, TOMBRIXFile*& NewFile,
                                         bool IsTemporary, bool IsHidden) {
    NewFile = nullptr;
    TOMBRIXObjectList& List = IsMemory ? MemoryFileList : FileList;
    // The lock is held from the search to the end, because Index is valid only while nobody else
    // changes the list, and two callers must not both insert the same name.
    TOMBRIXWriteGuard Guard(IsMemory ? MemoryFileListLock : FileListLock);
    const std::string Name = TOMBRIXFile::TrimFileName(Value);
    bool Found = false;
    int32_t Index = SearchList(List, TOMBRIXFile::MakeKey(Name), Found);
    TOMBRIXFile* File;
    if (Found) {
        File = FileAt(List, Index);
        if (File->UseCount() > 0) return -static_cast<int32_t>(OMBRIX_OSEACCES);
        // The entry was found by its key, so the new name can differ from the old one only in ways
        // the key ignores, such as case. Its place in the list therefore still holds.
        File->SetFileName(Name);
    } else {
        if (IsMemory) {
            File = new TOMBRIXMemoryFile(*this, Name);
        } else {
            File = new TOMBRIXPhysicalFile(*this, Name);
        }
        List.Insert(Index, File);
    }
    File->SetTemporary(IsTemporary);
    File->SetHidden(IsHidden);
    // A freshly created file is exclusive: while its handle is open, OpenFile refuses a further
    // one.
    File->SetExclusive(true);
    File->SetReadOnly(false);
    const int32_t Handle = File->CreateNew();
    if (Handle < 0) {
        // A physical entry is listed only while it has handles, and this one got none.
        if (!IsMemory) DropFile(List, Index);
        return Handle;
    }
    NewFile = File;
    return Handle;
}

// IsReadOnly goes in as the wanted mode and comes out as the mode the file ended up with. On
// failure both it and IsMarkedReadOnly keep the caller's values, and NewFile is null.
int32_t TOMBRIXEngineManager::OpenFile(const std::string& Value, bool IsMemory, TOMBRIXFile*& NewFile,
                                       bool& IsMarkedReadOnly, bool& IsReadOnly, bool IsExclusive, bool IsTemporary,
                                       bool IsHidden) {
    NewFile = nullptr;
    TOMBRIXObjectList& List = IsMemory ? MemoryFileList : FileList;
    TOMBRIXWriteGuard Guard(IsMemory ? MemoryFileListLock : FileListLock);
    const std::string Name = TOMBRIXFile::TrimFileName(Value);
    bool Found = false;
    int32_t Index = SearchList(List, TOMBRIXFile::MakeKey(Name), Found);
    TOMBRIXFile* File = Found ? FileAt(List, Index) : nullptr;
    if (File != nullptr && File->UseCount() > 0) {
        // Open in the process already: one more handle on the same file.
        if (File->Exclusive() || IsExclusive) return -static_cast<int32_t>(OMBRIX_OSEACCES);
        File->SetReadOnly(IsReadOnly || !File->CanWrite());
        const int32_t Handle = File->Open();
        if (Handle < 0) return Handle;
        IsMarkedReadOnly = File->MarkedReadOnly();
        IsReadOnly = File->ReadOnly();
        NewFile = File;
        return Handle;
    }
    if (File == nullptr) {
        // A memory file exists only as a list entry, so an unlisted name is simply not found. For
        // a physical file, only the Open below can tell.
        if (IsMemory) return -static_cast<int32_t>(OMBRIX_OSENOENT);
        File = new TOMBRIXPhysicalFile(*this, Name);
        List.Insert(Index, File);
    }
    // An entry without handles may still carry the flags of its last use, for instance the
    // exclusive mode set by CreateFile, so all of them are set anew before opening.
    File->SetExclusive(IsExclusive);
    File->SetReadOnly(IsReadOnly);
    File->SetTemporary(IsTemporary);
    File->SetHidden(IsHidden);
    const int32_t Handle = File->Open();
    if (Handle < 0) {
        if (!IsMemory) DropFile(List, Index);
        return Handle;
    }
    IsMarkedReadOnly = File->MarkedReadOnly();
    IsReadOnly = File->ReadOnly();
    NewFile = File;
    return Handle;
}

int32_t TOMBRIXEngineManager::CloseFile(const std::string& ExistingFile, bool IsMemory, uint32_t FileHandle) {
    TOMBRIXObjectList& List = IsMemory ? MemoryFileList : FileList;
    TOMBRIXWriteGuard Guard(IsMemory ? MemoryFileListLock : FileListLock);
    bool Found = false;
    const int32_t Index = SearchList(List, TOMBRIXFile::MakeKey(ExistingFile), Found);
    if (!Found) return -static_cast<int32_t>(OMBRIX_OSENOENT);
    TOMBRIXFile* File = FileAt(List, Index);
    const int32_t Result = File->Close(FileHandle);
    // After a failed close the entry stays listed and nothing is deleted.
    if (Result < 0) return Result;
    if (File->UseCount() == 0) {
        if (IsMemory) {
            if (File->Temporary()) DropFile(List, Index);
        } else {
            // A temporary file that cannot be deleted (removed by hand, say) is no failure of
            // the close.
            if (File->Temporary()) File->Delete();
            // This frees the object, so pointers to it handed out by CreateFile, OpenFile or
            // FindFile must not be used after the last close.
            DropFile(List, Index);
        }
    }
    return 0;
}

int32_t TOMBRIXEngineManager::RenameFile(const std::string& Value, bool IsMemory, const std::string& NewName) {
    TOMBRIXObjectList& List = IsMemory ? MemoryFileList : FileList;
    TOMBRIXWriteGuard Guard(IsMemory ? MemoryFileListLock : FileListLock);
    const std::string Target = TOMBRIXFile::TrimFileName(NewName);
    bool Found = false;
    const int32_t Index = SearchList(List, TOMBRIXFile::MakeKey(Value), Found);
    bool TargetFound = false;
    SearchList(List, TOMBRIXFile::MakeKey(Target), TargetFound);
    // This test comes before the one for the source, so a listed target gives an access error even
    // when the source does not exist. For a listed file it also refuses a change of case alone,
    // since both names have the same key.
    if (TargetFound) return -static_cast<int32_t>(OMBRIX_OSEACCES);
    if (!Found) {
        if (IsMemory) return -static_cast<int32_t>(OMBRIX_OSENOENT);
        // Not open in the process: rename it on disk.
        const std::string Name = TOMBRIXFile::TrimFileName(Value);
        // A nonzero result from the hook stands in for an operating-system error: the rename is
        // skipped and the code takes the same path as a real failure.
        int Error = FileTestHooks != nullptr
                        ? FileTestHooks->BeforeChange(fcRename, Name, 0, Target.data(), static_cast<uint32_t>(Target.size()))
                        : 0;
        if (Error == 0) Error = platform::PlatformFileRename(Name, Target);
        if (Error == 0) {
            if (FileTestHooks != nullptr) FileTestHooks->AfterChange(fcRename, Name);
            return 0;
        }
        const uint16_t Code = MapOSErrorToEngineCode(Error);
        SetPendingOSError(Code);
        return -static_cast<int32_t>(Code);
    }
    TOMBRIXFile* File = FileAt(List, Index);
    if (File->UseCount() > 0) return -static_cast<int32_t>(OMBRIX_OSEACCES);
    const int32_t Result = File->Rename(Target);
    if (Result < 0) return Result;
    // The new name has its own place in the order.
    List.Extract(Index);
    bool Ignored = false;
    // The search must follow the Extract, as removing the entry shifts the others. With keys A, B,
    // C, renaming A to D leaves B, C and inserts at 2; searching beforehand would have given 3,
    // past the end.
    List.Insert(SearchList(List, File->Key(), Ignored), File);
    return 0;
}

int32_t TOMBRIXEngineManager::DeleteFile(const std::string& Value, bool IsMemory) {
    TOMBRIXObjectList& List = IsMemory ? MemoryFileList : FileList;
    TOMBRIXWriteGuard Guard(IsMemory ? MemoryFileListLock : FileListLock);
    bool Found = false;
    const int32_t Index = SearchList(List, TOMBRIXFile::MakeKey(Value), Found);
    // An unlisted physical file has no object in the process, so it is deleted directly on disk,
    // with the hooks called around the change as in RenameFile.
    if (!Found) {
        if (IsMemory) return -static_cast<int32_t>(OMBRIX_OSENOENT);
        const std::string Name = TOMBRIXFile::TrimFileName(Value);
        int Error = FileTestHooks != nullptr ? FileTestHooks->BeforeChange(fcDelete, Name, 0, nullptr, 0) : 0;
        if (Error == 0) Error = platform::PlatformFileDelete(Name);
        if (Error == 0) {
            if (FileTestHooks != nullptr) FileTestHooks->AfterChange(fcDelete, Name);
            return 0;
        }
        const uint16_t Code = MapOSErrorToEngineCode(Error);
        SetPendingOSError(Code);
        return -static_cast<int32_t>(Code);
    }
    TOMBRIXFile* File = FileAt(List, Index);
    if (File->UseCount() > 0) return -static_cast<int32_t>(OMBRIX_OSEACCES);
    const int32_t Result = File->Delete();
    // The entry is dropped only once the deletion has succeeded; after a failure it stays
    // findable.
    if (Result < 0) return Result;
    DropFile(List, Index);
    return 0;
}

bool TOMBRIXEngineManager::FileExists(const std::string& Value, bool IsMemory, bool IsHidden) {
    if (!IsMemory) return platform::PlatformFileExists(TOMBRIXFile::TrimFileName(Value));
    // For memory files, being listed is existing, whether or not a handle is open.
    TOMBRIXReadGuard Guard(MemoryFileListLock);
    bool Found = false;
    SearchList(MemoryFileList, TOMBRIXFile::MakeKey(Value), Found);
    return Found;
}

int64_t TOMBRIXEngineManager::FileLength(const std::string& Value, bool IsMemory) {
    if (!IsMemory) return platform::PlatformFileLength(TOMBRIXFile::TrimFileName(Value));
    TOMBRIXReadGuard Guard(MemoryFileListLock);
    bool Found = false;
    const int32_t Index = SearchList(MemoryFileList, TOMBRIXFile::MakeKey(Value), Found);
    // The size is read while the lock still keeps the object from being freed. A missing memory
    // file gives -1, which no real length can be.
    return Found ? FileAt(MemoryFileList, Index)->GetSize() : -1;
}

int32_t TOMBRIXEngineManager::FlushDirectory(const std::string& Value, bool IsMemory) {
    if (IsMemory) return 0;
    const std::string Name = TOMBRIXFile::TrimFileName(Value);
    std::string Directory = Name.substr(0, DirectoryEnd(Name));
    // The trailing separator is dropped, but a directory that consists of the separator alone is
    // the root and must keep it.
    if (Directory.size() > 1 && Directory.back() == platform::PlatformPathSeparator) Directory.pop_back();
    if (FileTestHooks != nullptr) FileTestHooks->BeforeDirectoryFlush(Directory);
    const int Error = platform::PlatformDirectoryFlush(Directory);
    if (Error == 0) return 0;
    const uint16_t Code = MapOSErrorToEngineCode(Error);
    SetPendingOSError(Code);
    return -static_cast<int32_t>(Code);
}

void TOMBRIXEngineManager::GetFileNames(bool IsMemory, const std::string& DirMask, bool IncludePath,
                                        bool IncludeExtensions, std::vector<std::string>& List) {
    List.clear();
    const std::string Mask = TOMBRIXFile::TrimFileName(DirMask);
    const size_t PatternStart = DirectoryEnd(Mask);
    const std::string Directory = Mask.substr(0, PatternStart);
    const std::string Pattern = Mask.substr(PatternStart);
    // The path put in front is the directory as written in the mask, not as spelled in a memory
    // file's own name.
    auto Output = [&](const std::string& FileName) {
        std::string Result = IncludePath ? Directory : std::string();
        Result += IncludeExtensions ? FileName : WithoutExtension(FileName);
        List.push_back(std::move(Result));
    };
    if (IsMemory) {
        const std::string DirectoryKey = TOMBRIXFile::MakeKey(Directory);
        TOMBRIXReadGuard Guard(MemoryFileListLock);
        for (int32_t I = 0; I < MemoryFileList.Count(); ++I) {
            const std::string& Name = FileAt(MemoryFileList, I)->FileName();
            const size_t NameStart = DirectoryEnd(Name);
            // Directories are compared by key, so case does not matter, and they must match whole:
            // files in subdirectories are left out.
            if (TOMBRIXFile::MakeKey(Name.substr(0, NameStart)) != DirectoryKey) continue;
            const std::string FileName = Name.substr(NameStart);
            if (MatchesMask(Pattern, FileName)) Output(FileName);
        }
        return;
    }
    std::vector<std::string> Names;
    std::string ListDirectory = Directory;
    if (ListDirectory.size() > 1 && ListDirectory.back() == platform::PlatformPathSeparator) ListDirectory.pop_back();
    // A directory that cannot be listed gives an empty result, not an error, as List was cleared
    // at the start.
    if (platform::PlatformListDirectory(ListDirectory, Names) != 0) return;
    // A listing in a fixed order: by name, ignoring case, as the memory list is kept.
    std::sort(Names.begin(), Names.end(), [](const std::string& A, const std::string& B) {
        const std::string KeyA = TOMBRIXFile::MakeKey(A);
        const std::string KeyB = TOMBRIXFile::MakeKey(B);
        // Names that differ only in case have equal keys; comparing them as written keeps the
        // order fixed however the system listed them.
        return KeyA != KeyB ? KeyA < KeyB : A < B;
    });
    for (const std::string& FileName : Names) {
        if (MatchesMask(Pattern, FileName)) Output(FileName);
    }
}

// Only picks a name and creates nothing: until the file is created, another call on the same
// thread with the same arguments returns the same name.
std::string TOMBRIXEngineManager::GetTempFileName(const std::string& TempDirectory, const std::string& Extension,
                                                  bool IsMemory, bool IsHidden) {
    std::string Prefix = TOMBRIXFile::TrimFileName(TempDirectory);
    if (!Prefix.empty() && Prefix.back() != platform::PlatformPathSeparator) Prefix += platform::PlatformPathSeparator;
    // The id may turn negative as a 32-bit value. Holding it in 64 bits lets even the smallest one
    // be negated without overflow.
    const int64_t ThreadID = static_cast<int32_t>(platform::PlatformCurrentThreadID());
    // At most five digits are kept: id 1234567 gives "12345", and the first name tried ends in
    // "123450" plus the extension. Threads sharing these digits are kept apart by the counter,
    // which moves past names already present.
    Prefix += std::to_string(ThreadID < 0 ? -ThreadID : ThreadID).substr(0, 5);
    for (uint32_t Counter = 0;; ++Counter) {
        std::string Name = Prefix + std::to_string(Counter) + Extension;
        if (!FileExists(Name, IsMemory, IsHidden)) return Name;
    }
}

// Returns null for a physical file that is on disk but not open in the process. The lock ends with
// the call, so the pointer is good only as long as the entry stays listed.
TOMBRIXFile* TOMBRIXEngineManager::FindFile(const std::string& Value, bool IsMemory) {
    TOMBRIXObjectList& List = IsMemory ? MemoryFileList : FileList;
    TOMBRIXReadGuard Guard(IsMemory ? MemoryFileListLock : FileListLock);
    bool Found = false;
    const int32_t Index = SearchList(List, TOMBRIXFile::MakeKey(Value), Found);
    return Found ? FileAt(List, Index) : nullptr;
}

}  // namespace ombrix
