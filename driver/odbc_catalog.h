// The catalog functions' result tables: each function's columns, the search patterns its
// name arguments are, and the table of the connection's in-memory catalog database that
// holds one result until the statement's next catalog call or its end.
//
// Thread safety: a statement's catalog table is used under its connection's lock; the
// pattern matcher is a pure function.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ombrix {

class TOMBRIXDatabaseManager;

// Whether Name matches the catalog search Pattern: "%" any sequence (also empty), "_" one
// character, "\" makes the next character literal; letters compare without regard to case.
// Once the name is used up only an empty rest or a rest of exactly "%" matches. Linear in
// pattern length times name length (no backtracking blow-up on patterns of many "%").
bool CatalogPatternMatches(std::string_view Pattern, std::string_view Name);

// Doubles every backslash, so that a directory path used as a pattern matches itself.
std::string DoubledBackslashes(std::string_view Text);

// Deletes a catalog result table of the catalog database (nothing for an empty name);
// errors are swallowed: the table is in memory and goes with the process at the latest.
void DropCatalogTable(TOMBRIXDatabaseManager* Database, std::string& TableName) noexcept;

}  // namespace ombrix
