// Connection strings and browse requests of hostile size: parsing a 1 MB connection string
// of 48 000 TablePasswordN items with the lookups a connection makes in it, gathering 96 000
// browse keys, and handing 48 000 table passwords to a session. Each must take time in
// proportion to its size.
//
// Items are attribute items (or passwords); bytes are bytes of connection string text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "driver/odbc_datasource.h"
#include "engine/session/ombrix_session_manager.h"

namespace {

using ombrix::TODBCAttributeList;

constexpr int kPasswords = 48000;
constexpr int kBrowseKeys = 96000;

// "ConnectionType=Local;CatalogName=...;TablePassword1=...;..." of about 1 MB.
const std::string& MegabyteConnectionString() {
    static const std::string Text = [] {
        std::string Result = "ConnectionType=Local;CatalogName=/srv/data/sales";
        for (int Number = 1; Number <= kPasswords; ++Number) {
            Result += ";TablePassword" + std::to_string(Number) + "=pw" + std::to_string(Number * 7919);
        }
        return Result;
    }();
    return Text;
}

// Parsing the string and every lookup a connection makes in it: the presence tests of
// completing the list, the attributes applied to the session, the table passwords, and the
// joined output string.
void BM_ParseMegabyteConnectionString(benchmark::State& State) {
    const std::string& Text = MegabyteConnectionString();
    for (auto _ : State) {
        TODBCAttributeList List = TODBCAttributeList::Parse(Text);
        bool Complete = List.IsPresent("DSN") || List.IsPresent("ConnectionType") || List.IsPresent("CatalogName");
        benchmark::DoNotOptimize(Complete);
        for (const char* Key : {"ConnectionType", "PrivateDirectory", "StrictChangeDetection", "ForceBufferFlush",
                                "LockRetryCount", "LockWaitTime", "ReadOnly", "CatalogName", "UID", "PWD"}) {
            std::string Value = List.Value(Key);
            benchmark::DoNotOptimize(Value);
        }
        std::vector<std::string> Passwords = List.TablePasswords();
        if (Passwords.size() != static_cast<size_t>(kPasswords)) State.SkipWithError("passwords lost");
        std::string Joined = List.Join();
        benchmark::DoNotOptimize(Joined);
    }
    State.SetItemsProcessed(State.iterations() * (kPasswords + 2));
    State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(Text.size()));
    State.counters["megabytes"] = static_cast<double>(Text.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ParseMegabyteConnectionString)->Unit(benchmark::kMillisecond);

// A browse walk fed 96 000 keys in requests of 1000: each request is measured against what
// the walk has gathered, then merged into it.
void BM_GatherBrowseKeys(benchmark::State& State) {
    std::vector<TODBCAttributeList> Requests;
    for (int First = 0; First < kBrowseKeys; First += 1000) {
        std::string Text;
        for (int Key = First; Key < First + 1000; ++Key) {
            if (!Text.empty()) Text += ';';
            // Every tenth key is met again with a new value.
            Text += "BrowseKey" + std::to_string(Key % 10 == 0 ? Key / 10 : Key) + "=v";
        }
        Requests.push_back(TODBCAttributeList::Parse(Text));
    }
    for (auto _ : State) {
        TODBCAttributeList Gathered;
        size_t Length = 0;
        for (const TODBCAttributeList& Request : Requests) {
            Length = Gathered.JoinedLengthAfterMerge(Request);
            Gathered.MergeReplacing(Request);
        }
        benchmark::DoNotOptimize(Length);
    }
    State.SetItemsProcessed(State.iterations() * kBrowseKeys);
}
BENCHMARK(BM_GatherBrowseKeys)->Unit(benchmark::kMillisecond);

// The session's side: 48 000 table passwords added (each new one makes its cipher context),
// then the same ones again, which must be found, not added twice.
void BM_SessionTablePasswords(benchmark::State& State) {
    const std::vector<std::string> Passwords = TODBCAttributeList::Parse(MegabyteConnectionString()).TablePasswords();
    for (auto _ : State) {
        ombrix::TOMBRIXSessionManager Session{"Bench"};
        for (const std::string& Password : Passwords) Session.AddPassword(Password);
        for (const std::string& Password : Passwords) Session.AddPassword(Password);
        if (Session.PasswordCount() != kPasswords) State.SkipWithError("passwords lost or doubled");
    }
    State.SetItemsProcessed(State.iterations() * kPasswords * 2);
}
BENCHMARK(BM_SessionTablePasswords)->Unit(benchmark::kMillisecond);

}  // namespace
