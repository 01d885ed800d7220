// The plan text of a SELECT: what execution will do, in lines appended to the statement's
// plan (blocks separated by an empty line).
#include <string>

#include "engine/core/ombrix_version.h"
#include "engine/sql/ombrix_select_plan.h"
#include "engine/sql/ombrix_statement_manager.h"

namespace ombrix {

namespace {

// Turns a prepared SELECT plan into readable lines, appended to the line list held by the query's
// statement manager. The main routine only reads the plan: it reports the tables, how the result
// is produced, the conditions of each join level, the conditions left to each candidate row, and
// the join order. Small helpers word indexes, tables and join types alike in every section.
// Because table, filter and cursor pointers are followed directly, the plan must be prepared and
// its tables still open. A closing routine adds the row count and time, so it belongs after
// execution.
std::string Rule(char C) { return std::string(80, C); }

// Position 0 is worded specially and needs no lookup; any other value goes straight to
// GetIndexDefinition. Callers must therefore pass a real position, not the 0xFF that the plan's
// position fields start with.
std::string IndexNameOf(TOMBRIXCursor& Cursor, uint8_t Pos) {
    if (Pos == 0) return "primary index";
    return "index " + Cursor.GetIndexDefinition(Pos).IndexName();
}

// The correlation name is what tells the two sides apart when a table is joined to itself.
std::string TableText(const TOMBRIXSourceTable& Table) {
    return Table.FTableName + " table (" + Table.CorrelationName() + ")";
}

// Every value other than the two named ones, jtNone included, reads as a Cartesian join. The join
// section relies on this by passing jtNone for a level without conditions.
std::string JoinTypeName(TOMBRIXJoinType Type) {
    switch (Type) {
        case jtInner: return "INNER JOIN";
        case jtLeftOuter: return "LEFT OUTER JOIN";
        default: return "CARTESIAN JOIN";
    }
}

}  // namespace

namespace select_detail {

// Outermost picks the banner and, for a live result, the wording of the row order. Calls for
// sub-queries and merged queries append to whatever the list already holds, so the order of the
// calls is the order of the blocks. Nothing is cleared here.
void AppendPlan(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan, bool Outermost) {
    std::vector<std::string>& Lines = Query.FStatementManager->FPlan;
    if (Outermost) {
        Lines.push_back(Rule('='));
        Lines.push_back("SQL statement (Executed with " + std::string(OMBRIX_ENGINE_VERSION_TEXT) + ")");
        Lines.push_back(Rule('='));
        Lines.push_back("");
    } else {
        Lines.push_back(Rule('-'));
        // A nested query that carries a merge type is titled by it; mtNone means the query is
        // nested in an expression or condition instead.
        Lines.push_back(Query.FMergeType != mtNone ? std::string(MergeTypeName(Query.FMergeType)) + " query"
                                                   : std::string("Sub-query"));
        Lines.push_back(Rule('-'));
    }
    Lines.push_back(Query.FStatementText);
    Lines.push_back("");
    // A SELECT without source tables has no levels, so the section is left out rather than printed
    // empty.
    if (!Plan.Levels.empty()) {
        Lines.push_back("Tables Involved");
        Lines.push_back("---------------");
        Lines.push_back("");
        for (const TOMBRIXJoinLevel& Level : Plan.Levels) {
            const TOMBRIXSourceTable& Table = *Level.Table;
            Lines.push_back(Table.FTableName + " (" + Table.CorrelationName() + ") table opened " +
                            (Table.FExclusive ? "exclusive" : "shared") + ", has " +
                            std::to_string(Table.FCursor->GetTotalRecordCount()) + " rows");
        }
        Lines.push_back("");
    }
    Lines.push_back("Result Set Generation");
    Lines.push_back("---------------------");
    Lines.push_back("");
    // A live result is the driver table's own cursor, so this branch takes the first level without
    // checking that there is one. Live must not be set on a plan with no levels.
    if (Plan.Live) {
        TOMBRIXSourceTable& Driver = *Plan.Levels.front().Table;
        const TOMBRIXSqlTableFilter& Filter = *Plan.Levels.front().Filter;
        Lines.push_back("Result set will be live");
        Lines.push_back("");
        Lines.push_back("Result set will consist of one or more rows");
        Lines.push_back("");
        // The index of a range wins over the one chosen for the ORDER BY, since the cursor can be
        // set to one index only. With a range on index 2 the text names index 2 whatever
        // OrderIndexPos holds; without a range, an OrderIndexPos of 3 is used if OrderFromIndex is
        // set, and otherwise 0, the primary index.
        const uint8_t Pos = Filter.UsesRange() ? Filter.IndexPos() : Plan.OrderFromIndex ? Plan.OrderIndexPos : 0;
        if (!Outermost) Lines.push_back("Result set will be in physical record order for the table " + Driver.FTableName);
        else if (Pos == 0) Lines.push_back("Result set will be ordered by the primary index for the table " + Driver.FTableName);
        else
            Lines.push_back("Result set will be ordered by the index " +
                            Driver.FCursor->GetIndexDefinition(Pos).IndexName() + " for the table " + Driver.FTableName);
    } else {
        Lines.push_back("Result set will be canned");
        Lines.push_back("");
        // The first matching shape decides the text: single row, then grouped, then distinct. A
        // plan that is both grouped and distinct is described as grouped only.
        if (Plan.SingleRow) {
            Lines.push_back("Result set will consist of one grouped row");
            // An aggregate can be selected without any table, so the driver's filter may be null
            // here and is tested before use.
            const TOMBRIXSqlTableFilter* Driver = Plan.Levels.empty() ? nullptr : Plan.Levels.front().Filter.get();
            // A count with cursor filters comes from the filtered cursor, not from one index. MIN,
            // MAX and a count without cursor filters fall to the next branch, which looks up
            // SimpleIndexPos and so needs it to be set.
            if (Plan.SimpleFunction && Plan.Columns.front().Calculation == rcCount && Driver != nullptr &&
                !Driver->CursorConditions().empty()) {
                Lines.push_back("");
                Lines.push_back("The count will be answered from the filtered record count of the " +
                                TableText(*Plan.Levels.front().Table));
            } else if (Plan.SimpleFunction) {
                Lines.push_back("");
                Lines.push_back("The aggregate will be answered from the " +
                                IndexNameOf(*Plan.Levels.front().Table->FCursor, Plan.SimpleIndexPos) +
                                " of the " + TableText(*Plan.Levels.front().Table));
            }
        } else if (Plan.Grouped) {
            Lines.push_back("Result set will consist of one or more grouped rows");
            Lines.push_back("");
            Lines.push_back("Result set will be grouped by the following column(s) using a temporary index:");
            Lines.push_back("");
            // GroupColumns holds indexes into Columns, where hidden columns follow the visible
            // ones, so a name listed here need not appear in the result.
            for (size_t G : Plan.GroupColumns) Lines.push_back(Plan.Columns[G].Name);
            if (Plan.Having != nullptr) {
                Lines.push_back("");
                Lines.push_back("The expression:");
                Lines.push_back("");
                // The text is taken from the query's token tree, while the test above looks at the
                // plan's expression. If the tree is absent an empty line stands in for it.
                Lines.push_back(Query.FHavingExpressionTokens ? Query.FHavingExpressionTokens->FTokenLiteral : "");
                Lines.push_back("");
                Lines.push_back("will be applied to each grouped row in the result set after the result set is generated");
            }
        } else if (Plan.Distinct) {
            Lines.push_back("Result set will consist of one or more distinct rows");
            Lines.push_back("");
            Lines.push_back("Duplicate result set rows will be removed using a temporary index on all of the result "
                            "set columns");
        } else {
            Lines.push_back("Result set will consist of one or more rows");
        }
        if (!Plan.OrderColumns.empty()) {
            Lines.push_back("");
            Lines.push_back(std::string("Result set will be ordered by the following column(s) using a ") +
                            (Plan.OrderCaseInsensitive ? "case-insensitive" : "case-sensitive") + " temporary index:");
            Lines.push_back("");
            for (auto [Column, Descending] : Plan.OrderColumns)
                Lines.push_back(Plan.Columns[Column].Name + " " + (Descending ? "DESC" : "ASC"));
            // Reading through an index is reported in addition to the temporary index, because a
            // canned result still has its own table.
            if (Plan.OrderFromIndex)
                Lines.push_back("The rows are read in this order through the " +
                                IndexNameOf(*Plan.Levels.front().Table->FCursor, Plan.OrderIndexPos) + " of the " +
                                TableText(*Plan.Levels.front().Table));
        } else if (Plan.Grouped) {
            Lines.push_back("");
            Lines.push_back("Result set will be ordered by the temporary index created for the grouping");
        }
        if (!Query.FMergeQueries.empty()) {
            Lines.push_back("");
            Lines.push_back("Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT "
                            "operations, and any distinct merging will use a temporary index");
        }
    }
    Lines.push_back("");

    // Conditions, table by table in join order.
    bool AnyCondition = !Plan.ScanConditions.empty();
    // Conditions decided per candidate row are never served by an index, so a single one is enough
    // to make the heading mixed.
    bool AnyUnoptimised = !Plan.ScanConditions.empty();
    for (const TOMBRIXJoinLevel& Level : Plan.Levels) {
        for (TOMBRIXExprToken* Condition : Level.Conditions) {
            AnyCondition = true;
            // A condition counts as un-optimized when no range serves it and it has either no
            // cursor filter or one at level olNone. A partly optimized filter does not count, so a
            // query whose one condition is olPartial still gets the "Optimized Only" heading.
            const auto* Filter = Level.Filter->CursorConditionOf(Condition);
            if (!Level.Filter->ServedByRange(Condition) && (Filter == nullptr || Filter->Level == olNone))
                AnyUnoptimised = true;
        }
    }
    // Scan conditions alone also bring up this heading; the loops below then add nothing and the
    // scan section follows.
    if (AnyCondition) {
        Lines.push_back(AnyUnoptimised ? "WHERE Clause Execution (Optimized and Un-Optimized)"
                                       : "WHERE Clause Execution (Optimized Only)");
        Lines.push_back("----------------------------------------------------");
        Lines.push_back("");
        // The index is needed because level 0 is read before any join, while later levels are read
        // again for the rows before them.
        for (size_t L = 0; L < Plan.Levels.size(); ++L) {
            const TOMBRIXJoinLevel& Level = Plan.Levels[L];
            TOMBRIXCursor& Cursor = *Level.Table->FCursor;
            for (TOMBRIXExprToken* Condition : Level.Conditions) {
                const bool Ranged = Level.Filter->ServedByRange(Condition);
                const auto* Filter = Level.Filter->CursorConditionOf(Condition);
                Lines.push_back("The expression:");
                Lines.push_back("");
                Lines.push_back(Condition->FTokenLiteral);
                Lines.push_back("");
                std::string Text;
                // The range is tested first, so a condition that has both a range and a cursor
                // filter is reported through the range.
                if (Ranged) {
                    // The figure is the table's total record count, not the number of keys inside
                    // the range.
                    Text = "is OPTIMIZED through the " + IndexNameOf(Cursor, Level.Filter->IndexPos()) + ", covers " +
                           std::to_string(Cursor.GetTotalRecordCount()) + " rows or index keys, and will be applied to the " +
                           TableText(*Level.Table) + (L == 0 ? " before any joins" : " as it is joined");
                } else if (Filter != nullptr) {
                    // A cursor filter: the level, count and cost its optimiser gave.
                    Text = Filter->Rewritten ? "has been rewritten and is " : "is ";
                    // This wording shows three levels, whereas the section heading knows only two.
                    Text += Filter->Level == olFull      ? "OPTIMIZED"
                            : Filter->Level == olPartial ? "PARTIALLY-OPTIMIZED"
                                                         : "UN-OPTIMIZED";
                    Text += ", covers " + std::to_string(Filter->Count) + " rows or index keys, costs " +
                            std::to_string(Filter->Cost) + " bytes, and will be applied to the " + TableText(*Level.Table) +
                            (Filter->Joined ? " as it is joined, with the values of the rows joined to" : " before any joins");
                    // The sentence is pushed at once so that Text can be reused for a second line
                    // naming the index. It is cleared when there is no index to name, which stops
                    // the push after the branches from repeating the sentence.
                    Lines.push_back(Text);
                    // The bound of 0xFF comes before the cast because a larger number would be cut
                    // to eight bits: 256 would become 0 and be reported as the primary index. The
                    // check against IndexCount keeps an out-of-range position from being looked
                    // up.
                    if (Filter->Level != olNone && Filter->IndexNumber <= 0xFFu &&
                        Filter->IndexNumber <= Cursor.IndexCount())
                        Text = "through the " + IndexNameOf(Cursor, static_cast<uint8_t>(Filter->IndexNumber));
                    else
                        Text.clear();
                } else {
                    // With neither a range nor a cursor filter, the condition is tested on each
                    // row read, so the whole table is the count given.
                    Text = "is UN-OPTIMIZED, covers " + std::to_string(Cursor.GetTotalRecordCount()) +
                           " rows or index keys, and will be applied to each row of the " + TableText(*Level.Table) +
                           (L == 0 ? " before any joins" : " as it is joined");
                }
                if (!Text.empty()) Lines.push_back(Text);
                Lines.push_back("");
            }
        }
    }
    if (!Plan.ScanConditions.empty()) {
        Lines.push_back("Scan Expression Execution");
        Lines.push_back("-------------------------");
        Lines.push_back("");
        for (TOMBRIXExprToken* Condition : Plan.ScanConditions) {
            Lines.push_back("The expression:");
            Lines.push_back("");
            Lines.push_back(Condition->FTokenLiteral);
            Lines.push_back("");
            Lines.push_back("is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result "
                            "set is generated");
            Lines.push_back("");
        }
    }
    // With a single table there is no order to report.
    if (Plan.Levels.size() > 1) {
        Lines.push_back("Join Ordering");
        Lines.push_back("-------------");
        Lines.push_back("");
        Lines.push_back("The driver table is the " + TableText(*Plan.Levels.front().Table));
        Lines.push_back("");
        for (size_t L = 1; L < Plan.Levels.size(); ++L) {
            const TOMBRIXJoinLevel& Level = Plan.Levels[L];
            // The table named as the other side is simply the previous level. With levels A, B and
            // C, the text says C is joined to B even when C's condition compares it with A. An
            // inner level without conditions is passed as jtNone and reads as a Cartesian join; a
            // left outer level keeps its name, since it still yields a row when nothing matches.
            std::string Text = "The " + TableText(*Level.Table) + " is joined to the " +
                               TableText(*Plan.Levels[L - 1].Table) + " with the " +
                               JoinTypeName(Level.Conditions.empty() && Level.JoinType != jtLeftOuter ? jtNone
                                                                                                      : Level.JoinType);
            Lines.push_back(Text + (Level.Conditions.empty() ? "" : " expression:"));
            // This is the same list the WHERE section walks, so each condition of a joined table
            // appears in both places.
            for (TOMBRIXExprToken* Condition : Level.Conditions) Lines.push_back(Condition->FTokenLiteral);
            if (Level.Filter->UsesRange())
                Lines.push_back("and reads only the matching keys of its " + IndexNameOf(*Level.Table->FCursor,
                                                                                          Level.Filter->IndexPos()));
            Lines.push_back("");
        }
        // The choice rests on the NOJOINOPTIMIZE flag alone; the levels are not compared with any
        // other order.
        Lines.push_back(Query.FNoJoinOptimizations
                            ? "The joins have not been attempted to be optimized due to the inclusion of the "
                              "NOJOINOPTIMIZE clause"
                            : "The joins are already in optimal order and cannot be optimized any further");
        Lines.push_back("");
    }
}

// Reads FRowsAffected and FExecutionTime as they stand, so both must be final before the call. The
// lines go to the end of the shared list, which means after the blocks of all nested queries.
void AppendPlanEnd(TOMBRIXQueryManager& Query) {
    std::vector<std::string>& Lines = Query.FStatementManager->FPlan;
    Lines.push_back(Rule('='));
    Lines.push_back(">>>>> " + std::to_string(Query.FRowsAffected) + " rows affected in " +
                    std::to_string(Query.FExecutionTime) + " seconds");
    Lines.push_back(Rule('='));
}

}  // namespace select_detail

}  // namespace ombrix
