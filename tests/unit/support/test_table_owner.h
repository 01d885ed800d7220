// A stand-in for the table that owns buffered files, for tests of the file kinds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/ombrix_buffered_file.h"
#include "engine/core/ombrix_password.h"

namespace ombrix::testing {

// The answers to the owner interface come from public fields that a test sets beforehand, while
// calls that report something leave a trace in Written, BlockReadsPrepared and Log for later
// checks. The cursor arguments are ignored.
class TestTableOwner : public TOMBRIXBufferedFileOwner {
public:
    explicit TestTableOwner(std::string Name = "TestTable") : FName(std::move(Name)) {}

    std::string OwnerTableName() const override { return FName; }
    const TOMBRIXPassword* OwnerCipher() const override { return Password.get(); }
    bool StrictChangeDetection() const override { return Strict; }
    bool ForceBufferFlushes() const override { return ForceFlushes; }
    // The call is counted even when it answers false, which it does as long as ReportChange is
    // set.
    bool PrepareBlockRead(TOMBRIXCursor*) override {
        ++BlockReadsPrepared;
        return !ReportChange;
    }
    bool TolerateShortReads() const override { return ShortReadsTolerated; }
    bool HoldsChangesInCache() const override { return InTransaction; }
    void MarkWritten() override { Written = true; }
    uint32_t ReadAheadCount(TOMBRIXCursor*, uint32_t, TOMBRIXReadDirection) override { return ReadAhead; }
    void LogMessage(TOMBRIXCursor*, const std::string& Message) override { Log.push_back(Message); }

    // Replacing the password destroys the previous one, so a pointer obtained earlier from
    // OwnerCipher must not be used after this call.
    void Encrypt(const std::string& Text) { Password = std::make_unique<TOMBRIXPassword>(Text); }

    // Stays null until Encrypt is called, and OwnerCipher returns null until then.
    std::unique_ptr<TOMBRIXPassword> Password;
    bool Strict = true;
    bool ForceFlushes = false;
    bool ReportChange = false;
    bool ShortReadsTolerated = false;
    bool InTransaction = false;
    bool Written = false;
    uint32_t ReadAhead = 0;
    int BlockReadsPrepared = 0;
    std::vector<std::string> Log;

private:
    std::string FName;
};

}  // namespace ombrix::testing
