// Helpers shared by the tests of the lock file: the engine's lock layout and lock timeouts
// for the length of a test, and the bytes a lock file should hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"

namespace ombrix::testing {

// The global engine gets the byte-range lock layout (which only Initialize sets) and the
// lock timeouts given, without becoming active; everything is put back afterwards. Declare
// it before anything that takes locks, so that it outlives them.
class EngineLockSettings {
public:
    EngineLockSettings(uint16_t ReadTimeout, uint16_t WriteTimeout, uint16_t TransTimeout) : FSaved(Capture(Engine())) {
        TOMBRIXEngineManager& E = Engine();
        Apply(Capture(Reference()), E);
        E.ReadLockTimeout = ReadTimeout;
        E.WriteLockTimeout = WriteTimeout;
        E.TransLockTimeout = TransTimeout;
    }
    ~EngineLockSettings() { Apply(FSaved, Engine()); }
    EngineLockSettings(const EngineLockSettings&) = delete;
    EngineLockSettings& operator=(const EngineLockSettings&) = delete;

private:
    struct Values {
        int64_t Layout[14];
        uint16_t Timeouts[3];
        std::string LockFileName;
    };
    static int64_t* LayoutField(TOMBRIXEngineManager& E, int Index) {
        int64_t* const Fields[14] = {&E.FileLockByte,   &E.RecordLockByte,     &E.FileLockRange,  &E.TransLockRange,
                                     &E.ReadLockRange,  &E.WriteLockRange,     &E.TransWriteLockRange,
                                     &E.RecordLockRange, &E.TransLockByte,     &E.ReadLockByte,   &E.WriteLockByte,
                                     &E.TransWriteLockByte, &E.SemaphoreLockByte, &E.SemaphoreLockRange};
        return Fields[Index];
    }
    static Values Capture(TOMBRIXEngineManager& E) {
        Values V;
        for (int I = 0; I < 14; ++I) V.Layout[I] = *LayoutField(E, I);
        V.Timeouts[0] = E.ReadLockTimeout;
        V.Timeouts[1] = E.WriteLockTimeout;
        V.Timeouts[2] = E.TransLockTimeout;
        V.LockFileName = E.LockFileName;
        return V;
    }
    static void Apply(const Values& V, TOMBRIXEngineManager& E) {
        for (int I = 0; I < 14; ++I) *LayoutField(E, I) = V.Layout[I];
        E.ReadLockTimeout = V.Timeouts[0];
        E.WriteLockTimeout = V.Timeouts[1];
        E.TransLockTimeout = V.Timeouts[2];
        E.LockFileName = V.LockFileName;
    }
    // An initialised engine of its own: the layout as Initialize sets it.
    static TOMBRIXEngineManager& Reference() {
        static TOMBRIXEngineManager Manager;
        static const bool Initialized = [] {
            Manager.Initialize("ombrix.lck");
            return true;
        }();
        (void)Initialized;
        return Manager;
    }

    Values FSaved;
};

// The bytes of a lock file: update count, list size, entries.
inline std::vector<uint8_t> LockFileBytes(uint32_t UpdateCount, const std::vector<std::string>& Names) {
    std::vector<uint8_t> Bytes(8);
    for (const std::string& Name : Names) {
        Bytes.push_back(static_cast<uint8_t>(Name.size()));
        Bytes.insert(Bytes.end(), Name.begin(), Name.end());
    }
    const uint32_t ListSize = static_cast<uint32_t>(Bytes.size() - 4);
    for (int I = 0; I < 4; ++I) {
        Bytes[static_cast<size_t>(I)] = static_cast<uint8_t>(UpdateCount >> (8 * I));
        Bytes[static_cast<size_t>(4 + I)] = static_cast<uint8_t>(ListSize >> (8 * I));
    }
    return Bytes;
}

}  // namespace ombrix::testing
