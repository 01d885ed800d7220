// The SQL parser fed with arbitrary statement text.
//
// FuzzSqlParse prepares the bytes as a statement on an in-memory database (no executor, so
// preparing is the parse and its checks), and for a statement that parses walks everything
// the parse holds (the canonical print visits every clause, tree, table and sub-query) and
// sets its parameters from a record. Every engine error is an expected answer to bad text;
// anything else (a crash, a hang, a sanitizer report, another exception) is a finding. The
// libFuzzer target and the corpus replay test share this one entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ombrix_errors.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "engine/storage/ombrix_field_types.h"
#include "unit/support/sql_support.h"

namespace ombrix::testing {

// The statement's text is cut here: longer texts only repeat what shorter ones reach.
inline constexpr size_t kSqlFuzzMaxText = 64 * 1024;

inline SqlTestDatabase& SqlFuzzDatabase() {
    static SqlTestDatabase Database;
    return Database;
}

// Every parameter an integer, one after another in the record.
inline void SetFuzzParameters(TOMBRIXStatementManager& Statement) {
    const uint32_t Count = std::min<uint32_t>(Statement.ParametersCount(), 64);
    std::vector<TOMBRIXFieldDefinition> Definitions;
    std::vector<uint8_t> Record(Count * 5u + 1u, 0);
    for (uint32_t I = 0; I < Count; ++I) {
        Definitions.emplace_back(static_cast<uint16_t>(I + 1), "P", dtInteger);
        Definitions.back().SetOffset(static_cast<uint16_t>(I * 5));
        Record[I * 5] = static_cast<uint8_t>(I % 2);
        Record[I * 5 + 1] = static_cast<uint8_t>(I);
    }
    Statement.SetStatementParameters(static_cast<uint16_t>(Count), Definitions.data(), Record.data());
}

inline int FuzzSqlParse(const uint8_t* Data, size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), std::min(Size, kSqlFuzzMaxText));
    auto Statement = SqlFuzzDatabase().NewStatement();
    try {
        Statement->PrepareStatement(Text, Size % 3, Size % 5);
    } catch (const EOMBRIXEngineError&) {
        return 0;  // bad text: refused with a message
    }
    const std::string Printed = SqlPrinter(*Statement).Statement();
    if (Printed.empty()) __builtin_trap();
    try {
        SetFuzzParameters(*Statement);
    } catch (const EOMBRIXEngineError&) {
    }
    return 0;
}

}  // namespace ombrix::testing
