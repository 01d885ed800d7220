// Preparing a SELECT: tables, columns, joins, conditions, the live rule, the result table.
#include <algorithm>
#include <cstring>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/sql/ombrix_select_executor.h"
#include "engine/sql/ombrix_select_plan.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "engine/support/ombrix_text.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"

namespace ombrix {

namespace {

// Turns a parsed SELECT into a plan that an executor can run. OpenTables attaches a cursor to each
// source table; PrepareSelect then checks the expressions, builds the result columns, places the
// conditions on join levels, picks indexes and decides whether the result is live. A live result
// is the driver table's own cursor, and otherwise CreateResultTable builds a table from the plan's
// columns. The steps share the query and plan objects, and the plan borrows pointers into the
// query's expression trees. Visible columns come first and hidden ones are appended after them, so
// a column index stays valid once it has been handed out.
constexpr uint8_t kNoIndex = 0xFF;
// Checked separately for the select list, GROUP BY, ORDER BY and DISTINCT; hidden columns do not
// count towards it. The error texts spell the number out, so they have to change together with it.
constexpr uint32_t kMaxColumns = 1024;
// Serves twice: as the assumed size of strings and byte values whose size is unknown, and as the
// upper limit for computed columns. One error text repeats the number.
constexpr uint32_t kMaxExpressionSize = 512;

bool SameName(const std::string& A, const std::string& B) { return SameTextIgnoringCase(A, B); }

// An operator that is not an aggregate gives rcNone, which AggregatePrefix in turn answers with
// its default name.
TOMBRIXResultCalculation CalculationOf(TOMBRIXExprOperator Operator) {
    switch (Operator) {
        case eoSUM: return rcSum;
        case eoRUNSUM: return rcRunSum;
        case eoCOUNT: return rcCount;
        case eoMIN: return rcMin;
        case eoMAX: return rcMax;
        case eoAVG: return rcAvg;
        case eoSTDDEV: return rcStdDev;
        case eoLIST: return rcList;
        default: return rcNone;
    }
}

// With OverColumn the text ends in a space and the caller adds the column name; without it the
// text is already the whole name. SUM(Price) becomes "Sum Of Price", and SUM(Price * 2) becomes
// "Sum Of Expr".
const char* AggregatePrefix(TOMBRIXResultCalculation Calculation, bool OverColumn) {
    switch (Calculation) {
        case rcSum: return OverColumn ? "Sum Of " : "Sum Of Expr";
        case rcRunSum: return OverColumn ? "Running Sum Of " : "Running Sum Of Expr";
        case rcMin: return OverColumn ? "Min Of " : "Min Of Expr";
        case rcMax: return OverColumn ? "Max Of " : "Max Of Expr";
        case rcAvg: return OverColumn ? "Average Of " : "Average Of Expr";
        case rcStdDev: return OverColumn ? "StdDev Of " : "StdDev Of Expr";
        case rcCount: return OverColumn ? "Count Of " : "Count Of Expr";
        case rcList: return OverColumn ? "List Of " : "List of Expr";
        default: return OverColumn ? "" : "Expression";
    }
}

// Collects the field nodes and the aggregate nodes of a tree (sub-select holders left out).
void CollectNodes(TOMBRIXExprToken* Token, std::vector<TOMBRIXExprToken*>& Fields,
                  std::vector<TOMBRIXExprToken*>* Aggregates, bool InsideAggregate = false) {
    // With an Aggregates list the walk records the outermost aggregate and ignores what lies under
    // it: A + SUM(B) gives Fields {A} and Aggregates {SUM(B)}. With a null list InsideAggregate is
    // never set, so fields under aggregates are collected too. The pointers are borrowed and go
    // stale when their node is replaced.
    if (Token == nullptr) return;
    if (Token->FTokenType == etFUNC && IsAggregateOperator(Token->FTokenOperator) && Aggregates != nullptr &&
        !InsideAggregate) {
        Aggregates->push_back(Token);
        InsideAggregate = true;
    }
    // A sub-select holder is also an etFIELD node, but its FDataSource is null, and this test is
    // what leaves it out.
    if (Token->FTokenType == etFIELD && Token->FDataSource != nullptr && !InsideAggregate) Fields.push_back(Token);
    CollectNodes(Token->FLeftExpToken.get(), Fields, Aggregates, InsideAggregate);
    CollectNodes(Token->FRightExpToken.get(), Fields, Aggregates, InsideAggregate);
    for (auto& Argument : Token->FArgumentExpTokens) CollectNodes(Argument.get(), Fields, Aggregates, InsideAggregate);
}

// Looks at operands and arguments only. The query behind a sub-select holder is not entered, so an
// aggregate used inside a sub-select does not make the outer expression an aggregate one.
bool ContainsAggregate(const TOMBRIXExprToken* Token) {
    if (Token == nullptr) return false;
    if (Token->FTokenType == etFUNC && IsAggregateOperator(Token->FTokenOperator)) return true;
    if (ContainsAggregate(Token->FLeftExpToken.get()) || ContainsAggregate(Token->FRightExpToken.get())) return true;
    for (const auto& Argument : Token->FArgumentExpTokens) {
        if (ContainsAggregate(Argument.get())) return true;
    }
    return false;
}

// The source tables a tree reads (of any query), sub-select holders and their queries
// left out.
void TablesOf(const TOMBRIXExprToken* Token, std::vector<TOMBRIXSourceTable*>& Tables) {
    // Each table is listed once, in the order it is met. Tables of enclosing queries may be among
    // them, so callers filter by FQueryManager or by a level of -1.
    if (Token == nullptr) return;
    if (Token->FTokenType == etFIELD && Token->FDataSource != nullptr) {
        auto* Table = static_cast<TOMBRIXSourceTable*>(Token->FDataSource);
        if (std::find(Tables.begin(), Tables.end(), Table) == Tables.end()) Tables.push_back(Table);
    }
    TablesOf(Token->FLeftExpToken.get(), Tables);
    TablesOf(Token->FRightExpToken.get(), Tables);
    for (const auto& Argument : Token->FArgumentExpTokens) TablesOf(Argument.get(), Tables);
}

// The queries of the sub-selects in a tree.
void SubQueriesOf(const TOMBRIXExprToken* Token, std::vector<TOMBRIXQueryManager*>& Queries) {
    if (Token == nullptr) return;
    switch (Token->FTokenOperator) {
        case eoSUBIN:
        case eoNOTSUBIN:
        case eoSUBEXISTS:
        case eoNOTSUBEXISTS:
            for (const auto& Argument : Token->FArgumentExpTokens) {
                if (Argument && Argument->FTokenType == etFIELD && Argument->FDataSource == nullptr &&
                    Argument->FSourceObject != nullptr) {
                    if (auto* Sub = dynamic_cast<TOMBRIXQueryManager*>(Argument->FSourceObject))
                        Queries.push_back(Sub);
                }
            }
            break;
        default:
            break;
    }
    SubQueriesOf(Token->FLeftExpToken.get(), Queries);
    SubQueriesOf(Token->FRightExpToken.get(), Queries);
    for (const auto& Argument : Token->FArgumentExpTokens) SubQueriesOf(Argument.get(), Queries);
}

// Derives the result field's type from a verified node, so the tree must have been through Verify
// first. For a plain column of the query's own table, PrepareColumns later overwrites the length
// and decimals with the declared ones.
void SetColumnType(TOMBRIXResultColumn& Column, const TOMBRIXExprToken& Token) {
    Column.DataType = Token.FDataType;
    Column.SubType = Token.FSubType;
    Column.Decimals = Token.FDataDecimals;
    switch (Token.FDataType) {
        case dtString: {
            // The data size counts bytes including a terminator, while Length counts characters. A
            // wide string of 22 bytes gives 21, halved to 10 characters; an unknown size gives
            // 512, or 256 when wide. The lower bound of 1 keeps a string column from having no
            // length.
            uint32_t Chars = Token.FDataSize == 0 ? kMaxExpressionSize : Token.FDataSize - 1;
            if (Token.FSubType == stWideChar) Chars /= 2;
            Column.Length = static_cast<uint16_t>(std::max<uint32_t>(Chars, 1));
            break;
        }
        case dtBytes:
        case dtVarBytes:
            Column.Length = static_cast<uint16_t>(Token.FDataSize == 0 ? kMaxExpressionSize : Token.FDataSize);
            break;
        case dtBCD:
            Column.Length = 32;
            break;
        case dtInteger:
            // An automatic value of a source becomes a plain integer in a result.
            if (Column.SubType == stAutoInc) Column.SubType = stPlain;
            break;
        default:
            Column.Length = 0;
            break;
    }
}

// Makes a constant node that serves as a typed value holder. Its buffer is sized from the field of
// the created table rather than from the expression, so the table must exist first. A BLOB gets
// size 0 because its content has no fixed length.
std::unique_ptr<TOMBRIXExprToken> TypedNode(const TOMBRIXResultColumn& Column, const TOMBRIXFieldDefinition& Field) {
    auto Node = std::make_unique<TOMBRIXExprToken>();
    Node->FTokenType = etCONST;
    Node->FTokenOperator = eoCONST;
    Node->FDataType = Column.DataType;
    Node->FSubType = Column.SubType;
    Node->FDataDecimals = Column.DataType == dtBCD ? Field.Decimals() : 0;
    Node->SetDataSize(Column.DataType == dtBlob ? 0 : Field.DataSize());
    return Node;
}

}  // namespace

// =======================================================================================
// Tables and columns

namespace select_detail {

TOMBRIXStatementManager& StatementOf(TOMBRIXQueryManager& Query) { return *Query.FStatementManager; }
TOMBRIXExprVerifier& VerifierOf(TOMBRIXQueryManager& Query) { return *Query.FStatementManager->FExpressionVerifier; }

// Can be called again: a finished plan returns at once, and after a failure the tables that did
// open are skipped. It has to run before PrepareSelect, since expanding "*" and resolving names
// read the cursors.
void OpenTables(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan) {
    if (Plan.TablesOpen) return;
    TOMBRIXDatabaseManager& Database = Query.FStatementManager->DatabaseManager();
    for (auto& Source : Query.FSourceTables) {
        if (Source->FCursor != nullptr) continue;
        // A backslash in the name marks a table qualified with another database, which is refused
        // before a cursor is created.
        if (Source->FTableName.find('\\') != std::string::npos)
            Query.ExecuteError("Tables of another database cannot be read by a query of this database: " +
                               Source->FTableName);
        TOMBRIXCursor* Cursor = TOMBRIXCursor::Create(Database);
        try {
            Cursor->SetTableName(Source->FTableName);
            Cursor->SetExclusive(Source->FExclusive);
            Cursor->SetSourceTable(true);
            Cursor->OpenCursor();
        } catch (...) {
            // The cursor does not belong to the source table yet, so nothing else would release it
            // if one of these calls throws.
            Cursor->Free();
            throw;
        }
        // Assigned only after a successful open, so a non-null FCursor means an open table. The
        // skip at the top of the loop and ResolveField both depend on that.
        Source->FCursor = Cursor;
        // Later steps compare this owner with the current query to tell its own columns from those
        // of an enclosing query.
        Source->FQueryManager = &Query;
        Source->FDatabaseManager = &Database;
        Source->FRecordSize = Cursor->RecordSize();
        Source->FCurRecordBuffer.assign(Cursor->RecordSize(), 0);
        // No record has been read yet, so the zeroed buffer must not pass for a current row.
        Source->FEndOfTable = true;
    }
    Plan.TablesOpen = true;
}

// Resolves a column node of Query (or, in a sub-select, of an enclosing query).
bool ResolveField(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan, TOMBRIXExprToken& Token) {
    // The search starts at the query the parser attached to the node, or at Query itself when
    // there is none.
    auto* Scope = dynamic_cast<TOMBRIXQueryManager*>(Token.FSourceObject);
    if (Scope == nullptr) Scope = &Query;
    // Goes outward from a sub-select to its parent and stops at a query that is not a sub-select,
    // so a merge query does not see its parent's tables. Inner tables are searched first and
    // therefore hide outer ones of the same name.
    for (TOMBRIXQueryManager* Q = Scope; Q != nullptr; Q = Q->FSubSelectType == stSubSelect ? Q->FParentQuery : nullptr) {
        for (auto& Source : Q->FSourceTables) {
            // A qualified name must match the correlation name. An unqualified one is tried on
            // each table in FROM order, and the first table that has the column wins.
            if (!Token.FSourceAlias.empty() && !SameName(Source->CorrelationName(), Token.FSourceAlias)) continue;
            if (Source->FCursor == nullptr) continue;
            const TOMBRIXFieldDefinition* Field = Source->FCursor->GetFieldDefinitionByName(Token.FFieldName);
            bool Found = false;
            // The record ID and record hash have no field definition, so they are resolved by name
            // with a null definition, and only when the table has no declared field of that name.
            if (Field != nullptr) Found = ResolveExprField(Field, 1, Token);
            else if (SameName(Token.FFieldName, OMBRIX_RECORDID_FIELD_NAME) ||
                     SameName(Token.FFieldName, OMBRIX_RECORDHASH_FIELD_NAME))
                Found = ResolveExprField(nullptr, 0, Token);
            if (!Found) continue;
            Token.FDataSource = Source.get();
            // The value comes from a row of another query, so the result of this one depends on
            // where that query stands.
            if (Q != &Query) Plan.Correlated = true;
            return true;
        }
    }
    return false;
}

}  // namespace select_detail

using namespace select_detail;

namespace {

// Verifies a tree of the query with its columns resolved.
void Verify(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan, std::unique_ptr<TOMBRIXExprToken>& Tree,
            bool TransformBooleans) {
    // One verifier serves the whole statement, so the callback is set again for each tree to bind
    // it to this query and plan. The tree is passed as its owning pointer, which lets the verifier
    // replace the root; callers must fetch node references after this call, not before.
    TOMBRIXExprVerifier& Verifier = VerifierOf(Query);
    Verifier.FOnVerifyField = [&Query, &Plan](TOMBRIXExprToken& Token) { return ResolveField(Query, Plan, Token); };
    Verifier.VerifyExpression(Tree, TransformBooleans, false, true);
}

TOMBRIXSourceTable* FindTable(TOMBRIXQueryManager& Query, const std::string& Alias) {
    for (auto& Source : Query.FSourceTables) {
        if (SameName(Source->CorrelationName(), Alias)) return Source.get();
    }
    return nullptr;
}

// Builds an already resolved column node. It takes its line and column from the "*" it stands for,
// so that an error on the expanded column points to that place in the statement. The alias is
// filled in so that a later Verify finds the same table again.
std::unique_ptr<TOMBRIXExprToken> FieldNode(TOMBRIXSourceTable& Table, const TOMBRIXFieldDefinition& Field,
                                            const TOMBRIXExprToken& Position) {
    auto Node = std::make_unique<TOMBRIXExprToken>();
    Node->FTokenType = etFIELD;
    Node->FTokenOperator = eoFIELD;
    Node->FFieldName = Field.FieldName();
    Node->FSourceAlias = Table.CorrelationName();
    Node->FLine = Position.FLine;
    Node->FColumn = Position.FColumn;
    ResolveExprField(&Field, 1, *Node);
    Node->FDataSource = &Table;
    return Node;
}

// Expands "*" and t.* into one result field per column.
void ExpandAllColumns(TOMBRIXQueryManager& Query) {
    // Needs open cursors and must run before the select list is verified. With three columns in t,
    // the list "a, t.*, b" grows from three entries to five and keeps its order.
    std::vector<std::unique_ptr<TOMBRIXResultField>> Expanded;
    for (auto& Field : Query.FResultFields) {
        // Only a bare star is expanded. The star of COUNT(*) sits inside an expression with a
        // calculation type and is moved over unchanged.
        if (Field->FIsExpression || Field->FCalculationType != rcNone || Field->FFieldName != "*") {
            Expanded.push_back(std::move(Field));
            continue;
        }
        std::vector<TOMBRIXSourceTable*> Tables;
        if (Field->FAliasName.empty()) {
            // An unqualified star takes the tables in FROM order. Joins are arranged later, so a
            // RIGHT OUTER JOIN does not change the order of the columns.
            for (auto& Source : Query.FSourceTables) Tables.push_back(Source.get());
        } else {
            TOMBRIXSourceTable* Table = FindTable(Query, Field->FAliasName);
            if (Table == nullptr)
                VerifierOf(Query).GeneralError(*Field->FExpressionTokens,
                                               "Invalid use of column correlation name " + Field->FAliasName);
            Tables.push_back(Table);
        }
        for (TOMBRIXSourceTable* Table : Tables) {
            TOMBRIXCursor& Cursor = *Table->FCursor;
            for (uint16_t Num = 1; Num <= Cursor.FieldCount(); ++Num) {
                const TOMBRIXFieldDefinition& Definition = *Cursor.GetFieldDefinition(Num);
                auto Item = std::make_unique<TOMBRIXResultField>();
                Item->FFieldName = Definition.FieldName();
                Item->FAliasName = Table->CorrelationName();
                Item->FExpressionLiteral = Item->FFieldName;
                Item->FExpressionTokens = FieldNode(*Table, Definition, *Field->FExpressionTokens);
                Expanded.push_back(std::move(Item));
            }
        }
    }
    Query.FResultFields = std::move(Expanded);
}

// Names are compared without regard to case, and the record ID and record hash names count as
// taken. A second "Expression" becomes "Expression_1" and a third "Expression_2". The result is
// never longer than 60 characters.
std::string UniqueName(const std::vector<TOMBRIXResultColumn>& Columns, std::string Base) {
    if (Base.size() > 60) Base.resize(60);
    auto Taken = [&Columns](const std::string& Name) {
        if (SameName(Name, OMBRIX_RECORDID_FIELD_NAME) || SameName(Name, OMBRIX_RECORDHASH_FIELD_NAME)) return true;
        for (const auto& Column : Columns) {
            if (SameName(Column.Name, Name)) return true;
        }
        return false;
    };
    if (!Taken(Base)) return Base;
    for (uint32_t Counter = 1;; ++Counter) {
        const std::string Suffix = "_" + std::to_string(Counter);
        // The base is shortened to make room for the suffix: a base of 60 characters keeps its
        // first 58 before "_1". The search ends because only finitely many names are taken.
        std::string Name = Base.substr(0, 60 - std::min<size_t>(60, Suffix.size())) + Suffix;
        if (!Taken(Name)) return Name;
    }
}

// Adds an aggregate column for the aggregate node (its argument evaluated per row).
size_t AddAggregate(TOMBRIXSelectPlan& Plan, TOMBRIXExprToken& Node, const std::string& Name, bool Hidden) {
    // Takes its types from the verified function node and borrows the argument pointer. A caller
    // that removes the node from its tree must point Expression at a surviving copy, as
    // BindToResult does.
    TOMBRIXResultColumn Column;
    Column.Kind = ckAggregate;
    Column.Hidden = Hidden;
    Column.Calculation = CalculationOf(Node.FTokenOperator);
    TOMBRIXExprToken* Argument = Node.GetArgumentExpToken(0);
    // No argument or a star means that rows are counted and no value is evaluated, so Expression
    // stays null. Readers of Expression have to allow for that.
    Column.CountAll = Argument == nullptr || Argument->IsAllFields();
    Column.Expression = Column.CountAll ? nullptr : Argument;
    if (Column.Calculation == rcList) {
        if (TOMBRIXExprToken* Separator = Node.GetArgumentExpToken(1)) {
            // Only a constant that is not null replaces the separator the column starts with; the
            // value is read here once, not per row.
            if (Separator->FTokenType == etCONST && !Separator->FIsNull)
                Column.Separator = reinterpret_cast<const char*>(Separator->Value());
        }
    }
    SetColumnType(Column, Node);
    // A count is a plain integer whatever type its argument has.
    if (Column.Calculation == rcCount) {
        Column.DataType = dtInteger;
        Column.SubType = stPlain;
    }
    if (Column.Calculation == rcStdDev) Column.Calculation = rcStdDev;
    Column.Name = Name;
    Plan.Columns.push_back(std::move(Column));
    // An index is returned rather than a reference, since the next column added may move the
    // vector's storage.
    return Plan.Columns.size() - 1;
}

// Replaces an aggregate node inside an expression by a column node of the result row.
void ReplaceByResultColumn(TOMBRIXSelectPlan& Plan, TOMBRIXExprToken& Node, size_t ColumnIndex,
                           std::unique_ptr<TOMBRIXExprToken>& Root) {
    // The new node copies the type, size and position of the aggregate, so the expression around
    // it, which is already verified, stays valid and is not verified again.
    auto Replacement = std::make_unique<TOMBRIXExprToken>();
    Replacement->FTokenType = etFIELD;
    Replacement->FTokenOperator = eoFIELD;
    Replacement->FFieldName = Plan.Columns[ColumnIndex].Name;
    // Field numbers in the result table start at 1 and column indexes at 0, so column 3 is read as
    // field 4. CreateResultTable numbers its fields in the same way.
    Replacement->FFieldNumber = static_cast<uint16_t>(ColumnIndex + 1);
    Replacement->FDataType = Node.FDataType;
    Replacement->FSubType = Node.FSubType;
    Replacement->FDataDecimals = Node.FDataDecimals;
    Replacement->SetDataSize(Node.FDataSize);
    // The node keeps the address of the plan's ResultRow, so the plan must not move in memory
    // while the tree is in use.
    Replacement->FDataSource = &Plan.ResultRow;
    Replacement->FLine = Node.FLine;
    Replacement->FColumn = Node.FColumn;
    // The root has no parent slot, so the owning pointer itself is exchanged. The assignment
    // destroys Node, and nothing may read it afterwards.
    if (&Node == Root.get()) {
        Replacement->FUpperExpToken = nullptr;
        Root = std::move(Replacement);
        return;
    }
    TOMBRIXExprToken* Parent = Node.FUpperExpToken;
    std::unique_ptr<TOMBRIXExprToken>* Slot = Parent != nullptr ? Parent->ChildSlot(&Node) : nullptr;
    if (Slot == nullptr) return;
    // The parent link is set before the move into the slot; that move destroys the old aggregate
    // together with its arguments.
    Replacement->FUpperExpToken = Parent;
    *Slot = std::move(Replacement);
}

}  // namespace

namespace select_detail {

// Builds the result columns of the select list, the grouping and the ordering.
void PrepareColumns(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan) {
    // The order of the steps matters. The select list gives the visible columns, then GROUP BY,
    // aggregates in expressions, HAVING, the helpers and ORDER BY may append hidden ones. No
    // column is removed or moved, so the indexes stored in GroupColumns, OrderColumns and
    // CountColumn remain right.
    TOMBRIXExprVerifier& Verifier = VerifierOf(Query);
    ExpandAllColumns(Query);
    // Checked after the expansion, so a star counts with all the columns it stands for. Entry 1024
    // is the first one over the limit, and its position is reported.
    if (Query.FResultFields.size() > kMaxColumns)
        Verifier.GeneralError(*Query.FResultFields[kMaxColumns]->FExpressionTokens,
                              "Maximum number of columns (1024) exceeded");
    Plan.Grouped = !Query.FGroupByFields.empty();
    bool AnyAggregate = false;
    bool AnyPlain = false;
    // These expressions cannot be bound yet: their plain columns must be matched with grouped
    // columns, which are known only after GROUP BY. The index refers both to FResultFields and to
    // Plan.Columns, as each result field adds exactly one column.
    std::vector<std::pair<size_t, TOMBRIXResultField*>> AggregateExpressions;
    for (size_t I = 0; I < Query.FResultFields.size(); ++I) {
        TOMBRIXResultField& Field = *Query.FResultFields[I];
        Verify(Query, Plan, Field.FExpressionTokens, false);
        TOMBRIXExprToken& Tree = *Field.FExpressionTokens;
        if (Tree.IsNullConstant()) Verifier.GeneralError(Tree, "Invalid column expression");
        TOMBRIXResultColumn Column;
        const bool IsAggregate = Tree.FTokenType == etFUNC && IsAggregateOperator(Tree.FTokenOperator);
        // SUM(x) on its own is an aggregate column. SUM(x) + 1 is not an aggregate itself but
        // contains one, so it becomes a ckAggExpression that is computed from the result row.
        // Everything else is a plain value.
        const bool HasAggregate = ContainsAggregate(&Tree);
        if (IsAggregate) {
            TOMBRIXExprToken* Argument = Tree.GetArgumentExpToken(0);
            if (Argument != nullptr && ContainsAggregate(Argument))
                Verifier.GeneralError(Tree, "Invalid nesting of aggregate functions");
            // COUNT(*) does not count as being over a column, so its automatic name is "Count Of
            // Expr".
            const bool OverColumn = Argument != nullptr && Argument->FTokenType == etFIELD && !Argument->IsAllFields();
            std::string Name = Field.FAutoResultName
                                   ? std::string(AggregatePrefix(CalculationOf(Tree.FTokenOperator), OverColumn)) +
                                         (OverColumn ? Argument->FFieldName : std::string())
                                   : Field.FResultName;
            AddAggregate(Plan, Tree, UniqueName(Plan.Columns, Name), false);
            AnyAggregate = true;
        } else {
            if (HasAggregate) {
                Column.Kind = ckAggExpression;
                AnyAggregate = true;
                AggregateExpressions.emplace_back(I, &Field);
            } else {
                AnyPlain = true;
            }
            // Borrowed from the result field, which must keep its tree for as long as the plan is
            // used.
            Column.Expression = &Tree;
            SetColumnType(Column, Tree);
            if (Tree.FTokenType == etFIELD && Tree.FDataSource != nullptr) {
                auto* Source = static_cast<TOMBRIXSourceTable*>(Tree.FDataSource);
                // Only a declared field of one of this query's own tables gets a source. The
                // record ID, the record hash and columns of an enclosing query stay without one,
                // and that keeps them out of a live result and out of an ORDER BY taken from an
                // index.
                if (Source->FQueryManager == &Query && Tree.FFieldNumber <= Source->FCursor->FieldCount()) {
                    Column.SourceField = Tree.FFieldNumber;
                    Column.SourceTable = Source;
                    const TOMBRIXFieldDefinition& Definition = *Source->FCursor->GetFieldDefinition(Tree.FFieldNumber);
                    // The declared length and decimals replace the values SetColumnType worked out
                    // from the data size.
                    Column.Length = Definition.Length();
                    Column.Decimals = Definition.Decimals();
                }
            } else {
                Query.FHasExpressions = true;
                // A string's data size includes its terminator, so 513 is the largest size let
                // through: 512 characters and one more byte.
                if ((Column.DataType == dtString || Column.DataType == dtBytes || Column.DataType == dtVarBytes) &&
                    Tree.FDataSize > kMaxExpressionSize + 1)
                    Verifier.GeneralError(Tree, "Maximum field size (512) exceeded for column expression " +
                                                    Field.FExpressionLiteral);
                if (Column.DataType == dtBlob) Query.FHasBlobExpressions = true;
            }
            std::string Name = Field.FResultName;
            if (Field.FAutoResultName)
                Name = Column.SourceTable != nullptr ? Tree.FFieldName : std::string(AggregatePrefix(rcNone, false));
            Column.Name = UniqueName(Plan.Columns, Name);
            Plan.Columns.push_back(std::move(Column));
        }
        // Written back because UniqueName may have changed the name. FResultNum is the column's
        // number counted from 1.
        Field.FResultName = Plan.Columns.back().Name;
        Field.FResultNum = static_cast<int32_t>(Plan.Columns.size());
        Field.FResultDataType = Plan.Columns.back().DataType;
        Field.FResultSubType = Plan.Columns.back().SubType;
        Field.FResultDataDecimals = Plan.Columns.back().Decimals;
        Field.FResultDataSize =
            ComputeDataSize(Plan.Columns.back().DataType, Plan.Columns.back().SubType, Plan.Columns.back().Length);
        // A plain column names the table it comes from (what describes the column's origin).
        if (Field.FSourceTable == nullptr && Plan.Columns.back().Kind == ckValue)
            Field.FSourceTable = Plan.Columns.back().SourceTable;
    }
    // Fixed here for good. Columns below this count match FResultFields one to one; whatever is
    // appended from now on is hidden.
    Plan.VisibleCount = Plan.Columns.size();
    Query.FContainsCalcFields = AnyAggregate;
    Query.FContainsNonCalcFields = AnyPlain;

    // Aggregates without GROUP BY fold all rows into one, so a plain column has no single value to
    // show: SELECT Name, COUNT(*) is refused. The loop looks for the first select item without an
    // aggregate to give the error a position.
    if (AnyAggregate && !Plan.Grouped) {
        if (AnyPlain) {
            for (auto& Field : Query.FResultFields) {
                if (!ContainsAggregate(Field->FExpressionTokens.get()))
                    Verifier.GeneralError(*Field->FExpressionTokens,
                                          "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
            }
        }
        Plan.SingleRow = true;
    }
    Query.FSingleRowResult = Plan.SingleRow;
    Query.FGroupedResult = Plan.Grouped || Plan.SingleRow;

    // GROUP BY: each item names a result column (by position, by name) or becomes a hidden one.
    if (Query.FGroupByFields.size() > kMaxColumns)
        Verifier.GeneralError(*Query.FResultFields.front()->FExpressionTokens,
                              "Maximum number of GROUP BY columns (1024) exceeded");
    for (auto& Group : Query.FGroupByFields) {
        // The column count stands for "not found", since no valid index can equal it.
        size_t Index = Plan.Columns.size();
        if (Group->FFieldNum > 0) {
            if (static_cast<size_t>(Group->FFieldNum) > Plan.VisibleCount)
                Verifier.GeneralError(*Query.FResultFields.front()->FExpressionTokens,
                                      "Invalid GROUP BY column number " + std::to_string(Group->FFieldNum));
            // Positions count from 1 over the visible columns only: GROUP BY 2 means index 1.
            Index = static_cast<size_t>(Group->FFieldNum - 1);
        } else {
            if (!Group->FExpressionTokens) continue;
            Verify(Query, Plan, Group->FExpressionTokens, false);
            // Expressions are compared as trees, so GROUP BY A + B finds a selected A + B. If the
            // same expression is selected twice the last one is taken; the earlier one still
            // passes the coverage check below when it is a plain column.
            for (size_t C = 0; C < Plan.VisibleCount; ++C) {
                const TOMBRIXResultColumn& Column = Plan.Columns[C];
                if (Column.Kind == ckValue && Column.Expression != nullptr &&
                    Column.Expression->Compare(*Group->FExpressionTokens))
                    Index = C;
            }
            if (Index == Plan.Columns.size()) {
                // The group value is needed in the result row although it was not selected, so it
                // gets a hidden column. HAVING can read it there as well.
                TOMBRIXResultColumn Column;
                Column.Hidden = true;
                Column.Expression = Group->FExpressionTokens.get();
                SetColumnType(Column, *Column.Expression);
                Column.Name = UniqueName(Plan.Columns, "Sys__Group");
                Plan.Columns.push_back(std::move(Column));
            }
        }
        // Group columns become key fields of the "GroupBy" index, and a BLOB is not accepted for
        // that.
        if (Plan.Columns[Index].DataType == dtBlob)
            Verifier.GeneralError(*Query.FResultFields.front()->FExpressionTokens,
                                  Group->FFieldNum > 0 ? "Invalid GROUP BY BLOB column number"
                                                       : "Invalid GROUP BY BLOB column name");
        Plan.GroupColumns.push_back(Index);
    }
    if (Plan.Grouped) {
        // Plain columns of the select list must be grouped.
        for (size_t C = 0; C < Plan.VisibleCount; ++C) {
            const TOMBRIXResultColumn& Column = Plan.Columns[C];
            if (Column.Kind != ckValue) continue;
            if (std::find(Plan.GroupColumns.begin(), Plan.GroupColumns.end(), C) != Plan.GroupColumns.end()) continue;
            std::vector<TOMBRIXExprToken*> Fields;
            // A column that is not grouped itself is still allowed if each field it reads is
            // grouped. With GROUP BY A, B a selected A + B passes; with GROUP BY A + B a selected
            // A fails. A constant reads no field and passes.
            CollectNodes(Column.Expression, Fields, nullptr);
            bool Grouped = true;
            for (TOMBRIXExprToken* Node : Fields) {
                bool Covered = false;
                for (size_t G : Plan.GroupColumns) {
                    const TOMBRIXExprToken* Group = Plan.Columns[G].Expression;
                    // Source table and field number are compared instead of names, so it makes no
                    // difference how the column was qualified or renamed.
                    if (Group != nullptr && Group->FTokenType == etFIELD && Group->FDataSource == Node->FDataSource &&
                        Group->FFieldNumber == Node->FFieldNumber)
                        Covered = true;
                }
                Grouped = Grouped && Covered;
            }
            if (!Grouped) Verifier.GeneralError(*Column.Expression, "Invalid use of non-aggregated column in expression");
        }
    }

    // Aggregates inside expressions (select list and HAVING): each gets a hidden column, and
    // the expression reads it from the result row; plain columns there read grouped columns.
    auto BindToResult = [&](std::unique_ptr<TOMBRIXExprToken>& Root) {
        std::vector<TOMBRIXExprToken*> Fields;
        std::vector<TOMBRIXExprToken*> Aggregates;
        // Both lists are gathered before anything changes, because the loops below rewrite and
        // replace the nodes of this tree. The tree must already be verified, and must not be
        // verified again, as ResolveField would point its columns back at the source tables.
        CollectNodes(Root.get(), Fields, &Aggregates);
        for (TOMBRIXExprToken* Node : Fields) {
            size_t Found = Plan.Columns.size();
            for (size_t C = 0; C < Plan.Columns.size(); ++C) {
                const TOMBRIXExprToken* Expression = Plan.Columns[C].Expression;
                // Searches hidden columns too, so HAVING may use a grouped column that was not
                // selected. Without a match the value would differ between the rows of a group, so
                // the query is refused.
                if (Plan.Columns[C].Kind == ckValue && Expression != nullptr && Expression->FTokenType == etFIELD &&
                    Expression->FDataSource == Node->FDataSource && Expression->FFieldNumber == Node->FFieldNumber)
                    Found = C;
            }
            if (Found == Plan.Columns.size())
                Verifier.GeneralError(*Node, "Invalid use of non-aggregated column in expression");
            // From here the node reads the finished result row instead of the source table. A
            // grouped column at index 0 is read as field 1 of ResultRow.
            Node->FDataSource = &Plan.ResultRow;
            Node->FFieldNumber = static_cast<uint16_t>(Found + 1);
        }
        for (TOMBRIXExprToken* Node : Aggregates) {
            if (TOMBRIXExprToken* Argument = Node->GetArgumentExpToken(0); Argument != nullptr && ContainsAggregate(Argument))
                Verifier.GeneralError(*Node, "Invalid nesting of aggregate functions");
            // Each occurrence gets its own hidden column, even when the same aggregate is already
            // selected.
            const size_t Index = AddAggregate(Plan, *Node, UniqueName(Plan.Columns, "Sys__Aggregate"), true);
            // The argument is kept alive by a copy: the node itself leaves the tree.
            auto Kept = Node->Clone();
            TOMBRIXExprToken* KeptArgument = Kept->GetArgumentExpToken(0);
            // AddAggregate had pointed this at the original argument, which is destroyed when the
            // node is replaced. The copy in OwnedTokens lives on with the plan.
            Plan.Columns[Index].Expression = Plan.Columns[Index].CountAll ? nullptr : KeptArgument;
            // Field nodes of the copy keep their sources (Clone copies FDataSource).
            Plan.OwnedTokens.push_back(std::move(Kept));
            // Must come last for each aggregate, because it destroys Node.
            ReplaceByResultColumn(Plan, *Node, Index, Root);
        }
    };
    for (auto& [Index, Field] : AggregateExpressions) {
        BindToResult(Field->FExpressionTokens);
        // Read again from the field after binding, since the helper is allowed to exchange the
        // root.
        Plan.Columns[Index].Expression = Field->FExpressionTokens.get();
    }
    if (Query.FHasHavingExpression && Query.FHavingExpressionTokens) {
        // Verified first and bound second. HAVING COUNT(*) > 5 then reads a hidden column and
        // compares it with 5.
        Verify(Query, Plan, Query.FHavingExpressionTokens, true);
        BindToResult(Query.FHavingExpressionTokens);
        // Taken only now, because a HAVING made of a single aggregate has its root replaced during
        // binding.
        Plan.Having = Query.FHavingExpressionTokens.get();
        Query.FHavingResult = true;
    }

    // Helpers of averages and standard deviations.
    for (size_t C = 0; C < Plan.Columns.size(); ++C) {
        // The loop appends to the vector it walks. The helpers it adds are not of kind
        // ckAggregate, so they are passed over and the loop ends. It runs after HAVING so that
        // hidden averages get their helpers too.
        if (Plan.Columns[C].Kind != ckAggregate) continue;
        // Copied by value, and the columns below are addressed by index, because push_back may
        // move the storage.
        const TOMBRIXResultCalculation Calculation = Plan.Columns[C].Calculation;
        if (Calculation == rcAvg || Calculation == rcStdDev) {
            TOMBRIXResultColumn Count;
            Count.Kind = ckCountHelper;
            Count.Hidden = true;
            Count.DataType = dtInteger;
            Count.Name = UniqueName(Plan.Columns, Calculation == rcAvg ? "Sys__Avg__Count" : "Sys__StdDev__Count");
            Plan.Columns.push_back(std::move(Count));
            // An average or a standard deviation cannot be continued from its value alone, so the
            // number of values is kept beside it. With two columns and AVG at index 0, the helper
            // lands at index 2 and CountColumn becomes 2.
            Plan.Columns[C].CountColumn = static_cast<int32_t>(Plan.Columns.size() - 1);
            if (Calculation == rcAvg) Query.FHasAvgs = true;
        }
        if (Calculation == rcStdDev) {
            TOMBRIXResultColumn Sum;
            Sum.Kind = ckSumHelper;
            Sum.Hidden = true;
            Sum.DataType = dtFloat;
            Sum.Name = UniqueName(Plan.Columns, "Sys__StdDev__Sum");
            Plan.Columns.push_back(std::move(Sum));
            Plan.Columns[C].SumColumn = static_cast<int32_t>(Plan.Columns.size() - 1);
            // The standard deviation is stored as a float whatever the type of its argument.
            Plan.Columns[C].DataType = dtFloat;
            Plan.Columns[C].SubType = stPlain;
            Query.FHasStdDevs = true;
        }
        if (Calculation == rcRunSum) Query.FHasRunSums = true;
    }

    // ORDER BY: result columns by position or name, or hidden columns for the rest.
    if (Query.FOrderByFields.size() > kMaxColumns)
        Verifier.GeneralError(*Query.FResultFields.front()->FExpressionTokens,
                              "Maximum number of ORDER BY columns (1024) exceeded");
    for (auto& Order : Query.FOrderByFields) {
        // Again the column count means "not found".
        size_t Index = Plan.Columns.size();
        if (Order->FFieldNum > 0) {
            if (static_cast<size_t>(Order->FFieldNum) > Plan.VisibleCount)
                Verifier.GeneralError(*Query.FResultFields.front()->FExpressionTokens,
                                      "Invalid ORDER BY column number " + std::to_string(Order->FFieldNum));
            Index = static_cast<size_t>(Order->FFieldNum - 1);
            if (Plan.Columns[Index].DataType == dtBlob)
                Verifier.GeneralError(*Query.FResultFields.front()->FExpressionTokens, "Invalid ORDER BY BLOB column number");
        } else if (Order->FExpressionTokens) {
            // A result name first (unqualified), then the expression itself.
            if (Order->FExpressionTokens->FTokenType == etFIELD && Order->FAliasName.empty()) {
                // The first visible column with the name wins, and then the item is not verified
                // at all. This lets ORDER BY use a result name that is no column of a table. A
                // qualified name skips this step and is resolved against the tables.
                for (size_t C = 0; C < Plan.VisibleCount && Index == Plan.Columns.size(); ++C) {
                    if (SameName(Plan.Columns[C].Name, Order->FFieldName)) Index = C;
                }
            }
            if (Index == Plan.Columns.size()) {
                Verify(Query, Plan, Order->FExpressionTokens, false);
                for (size_t C = 0; C < Plan.VisibleCount && Index == Plan.Columns.size(); ++C) {
                    const TOMBRIXResultColumn& Column = Plan.Columns[C];
                    if (Column.Kind == ckValue && Column.Expression != nullptr &&
                        Column.Expression->Compare(*Order->FExpressionTokens))
                        Index = C;
                }
                if (Order->FExpressionTokens->FTokenType != etFIELD) Query.FOrderByContainsExpressions = true;
            }
            if (Index == Plan.Columns.size()) {
                // Here a result row stands for many source rows, so a value outside the select
                // list cannot be added for sorting.
                if (Plan.Grouped || Plan.SingleRow)
                    Verifier.GeneralError(*Order->FExpressionTokens, "Invalid use of non-aggregated column in expression");
                TOMBRIXResultColumn Column;
                // The sort value travels in the result row as a hidden column. It has no source
                // field set, so OrderIndex turns it down, and the extra column also rules out a
                // live result.
                Column.Hidden = true;
                Column.Expression = Order->FExpressionTokens.get();
                SetColumnType(Column, *Column.Expression);
                Column.Name = UniqueName(Plan.Columns, "Sys__Order");
                Plan.Columns.push_back(std::move(Column));
            }
            if (Plan.Columns[Index].DataType == dtBlob)
                Verifier.GeneralError(*Order->FExpressionTokens, "Invalid ORDER BY BLOB column name");
        }
        // An item with neither a position nor an expression is still at "not found" and is left
        // out.
        if (Index < Plan.Columns.size()) Plan.OrderColumns.emplace_back(Index, Order->FDescending);
    }
    Plan.OrderCaseInsensitive = Query.FOrderByCaseInsensitive;

    Plan.Distinct = Query.FDistinctResult && !Plan.Grouped && !Plan.SingleRow;
    if (Plan.Distinct) {
        if (Plan.VisibleCount > kMaxColumns)
            Verifier.GeneralError(*Query.FResultFields.front()->FExpressionTokens,
                                  "Maximum number of DISTINCT columns (1024) exceeded");
        for (size_t C = 0; C < Plan.VisibleCount; ++C) {
            // All visible columns together form the key of the "Distinct" index, so one BLOB among
            // them is enough to refuse the query.
            if (Plan.Columns[C].DataType == dtBlob)
                Verifier.GeneralError(*Query.FResultFields[C]->FExpressionTokens, "Invalid DISTINCT BLOB column");
        }
    }
}

// The join levels and the conditions each can decide.
void PrepareJoins(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan) {
    // Works in three steps: choose the order in which the tables are read, hand out the ON parts,
    // then hand out the WHERE parts. Plan.Evaluator must already exist, as each level's filter is
    // built on it. The conditions stored are pointers into the query's trees.
    TOMBRIXExprVerifier& Verifier = VerifierOf(Query);
    const size_t Count = Query.FSourceTables.size();
    // Indexed by position in the FROM clause. A table that is no join's target, such as the first,
    // keeps a null entry.
    std::vector<const TOMBRIXJoinExpression*> JoinOf(Count, nullptr);
    for (auto& Join : Query.FJoinExpressions) {
        for (size_t I = 0; I < Count; ++I) {
            if (Query.FSourceTables[I].get() == Join->FTargetTable) JoinOf[I] = Join.get();
        }
    }
    // Order: FROM order; a RIGHT OUTER join turns round so that its target reads first and
    // the tables before it form a LEFT OUTER group.
    std::vector<size_t> Order;
    // Types and GroupEnds are indexed by level, unlike JoinOf. A group end is one past the group's
    // last level, so a group starting at level 1 with end 3 covers levels 1 and 2.
    std::vector<TOMBRIXJoinType> Types(Count, jtNone);
    std::vector<size_t> GroupEnds(Count, 0);
    for (size_t I = 0; I < Count; ++I) {
        const TOMBRIXJoinExpression* Join = JoinOf[I];
        const TOMBRIXJoinType Type = Join != nullptr ? Join->FJoinType : jtNone;
        if (Type == jtRightOuter) {
            // The turn would put another table in front of the one being changed, so it is refused
            // for UPDATE and DELETE.
            if (Query.FQueryType == qtUpdate || Query.FQueryType == qtDelete)
                Query.ExecuteError(Query.FSourceTables.front()->FTableName +
                                   " table cannot be the target of a RIGHT OUTER JOIN");
            // The levels so far become a group behind the new driver.
            std::vector<size_t> Before = Order;
            // The old values are copied because the loop below shifts them by one level within the
            // same vectors.
            std::vector<TOMBRIXJoinType> OldTypes(Count, jtNone);
            std::vector<size_t> OldEnds(Count, 0);
            for (size_t L = 0; L < Before.size(); ++L) {
                OldTypes[L] = Types[L];
                OldEnds[L] = GroupEnds[L];
            }
            Order.clear();
            Order.push_back(I);
            Types[0] = jtNone;
            // For A LEFT JOIN B RIGHT JOIN C the order {A, B} becomes {C, A, B}. B stays a left
            // outer group, now at level 2 with end 3, and level 1 becomes the head of a group that
            // also ends at 3. A table joined later gets level 3 and is outside both.
            for (size_t L = 0; L < Before.size(); ++L) {
                Order.push_back(Before[L]);
                Types[L + 1] = OldTypes[L];
                GroupEnds[L + 1] = OldEnds[L] + 1;
            }
            Types[1] = jtLeftOuter;
            GroupEnds[1] = Order.size();
            continue;
        }
        Order.push_back(I);
        // A table listed with a comma or without a join type becomes jtNone. Each level starts as
        // a group of its own.
        Types[Order.size() - 1] = Type == jtLeftOuter ? jtLeftOuter : (Type == jtInner ? jtInner : jtNone);
        GroupEnds[Order.size() - 1] = Order.size();
    }
    Plan.Levels.clear();
    for (size_t L = 0; L < Order.size(); ++L) {
        TOMBRIXJoinLevel Level;
        Level.Table = Query.FSourceTables[Order[L]].get();
        Level.Table->FJoinOrder = static_cast<int32_t>(L + 1);
        Level.JoinType = Types[L];
        Level.GroupEnd = GroupEnds[L];
        Level.Filter = std::make_unique<TOMBRIXSqlTableFilter>(*Level.Table, *Plan.Evaluator);
        Plan.Levels.push_back(std::move(Level));
    }
    // The answer -1 sorts below every real level, so a maximum taken over several tables ignores
    // the enclosing query's.
    auto LevelOf = [&Plan](const TOMBRIXSourceTable* Table) -> int32_t {
        for (size_t L = 0; L < Plan.Levels.size(); ++L) {
            if (Plan.Levels[L].Table == Table) return static_cast<int32_t>(L);
        }
        return -1;  // an enclosing query's table
    };
    // The group head a level belongs to (the innermost), or -1.
    auto NullableFrom = [&Plan](size_t Level) -> int32_t {
        // Later heads overwrite earlier ones, which yields the innermost group. With groups 1 to 3
        // and 2 to 3 (end excluded), level 2 gives 2, level 1 gives 1 and level 0 gives -1. A
        // result of 0 or more means an outer join can leave the table without a row.
        int32_t Head = -1;
        for (size_t H = 1; H < Plan.Levels.size(); ++H) {
            if (Plan.Levels[H].JoinType == jtLeftOuter && H <= Level && Level < Plan.Levels[H].GroupEnd)
                Head = static_cast<int32_t>(H);
        }
        return Head;
    };

    // ON conditions: each part at the level of the latest table it reads, within its group.
    for (auto& Join : Query.FJoinExpressions) {
        if (!Join->FJoinTokens) continue;
        Verify(Query, Plan, Join->FJoinTokens, true);
        const int32_t TargetOrder = [&] {
            for (size_t I = 0; I < Count; ++I) {
                if (Query.FSourceTables[I].get() == Join->FTargetTable) return static_cast<int32_t>(I);
            }
            return -1;
        }();
        std::vector<TOMBRIXSourceTable*> Tables;
        TablesOf(Join->FJoinTokens.get(), Tables);
        for (TOMBRIXSourceTable* Table : Tables) {
            // Columns of an enclosing query are constants for this join and have no place in its
            // FROM order.
            if (Table->FQueryManager != &Query) continue;
            int32_t FromOrder = -1;
            for (size_t I = 0; I < Count; ++I) {
                if (Query.FSourceTables[I].get() == Table) FromOrder = static_cast<int32_t>(I);
            }
            // An ON clause may use its own target and the tables before it. Positions in the FROM
            // clause are compared, not levels, because a turned RIGHT OUTER JOIN has changed the
            // levels.
            if (FromOrder > TargetOrder)
                Verifier.GeneralError(*Join->FJoinTokens, "Table correlation name " + Table->CorrelationName() +
                                                              " in JOIN clause expression is invalid");
        }
        const int32_t TargetLevel = LevelOf(Join->FTargetTable);
        // After a RIGHT OUTER join turned round, its condition belongs to the group behind the
        // new driver: it is decided at the group's latest table it reads.
        int32_t Head = TargetLevel;
        // The target is the driver at level 0 now, where a failed condition would drop its rows
        // instead of leaving the other side empty. Starting at level 1 prevents that.
        if (Join->FJoinType == jtRightOuter) Head = 1;
        std::vector<TOMBRIXExprToken*> Parts;
        SplitConjuncts(Join->FJoinTokens.get(), Parts);
        for (TOMBRIXExprToken* Part : Parts) {
            std::vector<TOMBRIXSourceTable*> PartTables;
            TablesOf(Part, PartTables);
            // A part never goes below the head, even if it reads only earlier tables. In A LEFT
            // JOIN B ON A.x = 1 the test stays at B's level, so rows of A with another x are kept
            // without a row of B.
            int32_t Level = Head;
            for (TOMBRIXSourceTable* Table : PartTables) Level = std::max(Level, LevelOf(Table));
            Plan.Levels[static_cast<size_t>(Level)].Conditions.push_back(Part);
        }
    }

    // WHERE: parts on tables that no outer join can empty are decided as soon as their
    // latest table is read (before any later join); the others per candidate row.
    if (Query.FHasWhereExpression && Query.FWhereExpressionTokens) {
        Verify(Query, Plan, Query.FWhereExpressionTokens, true);
        // WHERE decides on single rows before groups are formed, so an aggregate has no value
        // there.
        if (ContainsAggregate(Query.FWhereExpressionTokens.get()))
            Verifier.GeneralError(*Query.FWhereExpressionTokens,
                                  "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
        SplitConjuncts(Query.FWhereExpressionTokens.get(), Plan.WhereParts);
        for (TOMBRIXExprToken* Part : Plan.WhereParts) {
            std::vector<TOMBRIXSourceTable*> Tables;
            TablesOf(Part, Tables);
            // A part that reads none of this query's tables stays at level 0 and is decided at the
            // driver. In A, B WHERE A.x = 1 AND B.y = A.x the first part goes to level 0 and the
            // second to level 1.
            int32_t Level = 0;
            bool Nullable = false;
            for (TOMBRIXSourceTable* Table : Tables) {
                const int32_t At = LevelOf(Table);
                if (At < 0) continue;
                Level = std::max(Level, At);
                if (NullableFrom(static_cast<size_t>(At)) >= 0) Nullable = true;
            }
            if (Nullable) {
                // For A LEFT JOIN B WHERE B.x IS NULL, a test at B's level would reject the
                // matching rows of B and make A look unmatched. Such parts must wait until the
                // whole candidate row, including emptied tables, is known.
                Plan.ScanConditions.push_back(Part);
                Query.FHasTempScanExpressions = true;
            } else {
                Plan.Levels[static_cast<size_t>(Level)].Conditions.push_back(Part);
            }
        }
    }
}

}  // namespace select_detail

namespace {

// Whether an existing index of the driver table gives the ORDER BY: the same columns with
// the same directions and case rule.
uint8_t OrderIndex(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan) {
    // An index orders only the rows of the driver. Rows that merge queries add would not follow
    // it, so a query with merges is turned down at once.
    if (Plan.OrderColumns.empty() || !Query.FMergeQueries.empty() || Plan.Levels.empty()) return kNoIndex;
    TOMBRIXSourceTable* Driver = Plan.Levels.front().Table;
    std::vector<uint16_t> Fields;
    for (auto [Index, Descending] : Plan.OrderColumns) {
        const TOMBRIXResultColumn& Column = Plan.Columns[Index];
        // Each ORDER BY column must be a declared field of the driver. Columns of inner tables,
        // computed values and hidden sort columns end the search.
        if (Column.Kind != ckValue || Column.SourceTable != Driver || Column.SourceField == 0) return kNoIndex;
        Fields.push_back(Column.SourceField);
    }
    TOMBRIXCursor& Cursor = *Driver->FCursor;
    // The bound is inclusive: position 0 is the primary index, and the IndexCount() others follow
    // it.
    for (uint8_t Pos = 0; Pos <= Cursor.IndexCount(); ++Pos) {
        const TOMBRIXIndexDefinition& Index = Cursor.GetIndexDefinition(Pos);
        // The number of key fields must match exactly; an index with further fields after the
        // wanted ones is not used.
        if (Index.KeyFieldCount() != Fields.size()) continue;
        bool Same = true;
        bool AnyString = false;
        for (size_t I = 0; I < Fields.size() && Same; ++I) {
            Same = Index.KeyField(static_cast<uint32_t>(I)) == Fields[I];
            // For an automatic order the direction is not compared, so a descending index is
            // accepted too.
            if (!Query.FAutoOrderedResult)
                Same = Same && Index.KeyFieldDescends(static_cast<uint32_t>(I)) == Plan.OrderColumns[I].second;
            if (Cursor.GetFieldDefinition(Fields[I])->DataType() == dtString) AnyString = true;
        }
        // The case rule changes the order only when a string is part of the key, so an index on
        // numbers is accepted with either setting.
        if (Same && AnyString && Index.KeyCaseInsensitive() != Plan.OrderCaseInsensitive) Same = false;
        if (Same) return Pos;
    }
    return kNoIndex;
}

}  // namespace

namespace select_detail {

void CreateResultTable(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan);

// Expects the tables to be open and the plans of merge queries to be prepared already, as their
// column counts and types are read here. Columns come before joins, and the result table comes
// last because it is built from the final list of columns. UseIndexes set to false keeps indexes
// out of the filters, the order and the simple functions.
void PrepareSelect(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan, bool UseIndexes) {
    TOMBRIXStatementManager& Statement = StatementOf(Query);
    // This query reads no table: it gets one integer column and a result table, and returns before
    // the steps that need tables or expressions.
    if (Query.FIdentityOnly) {
        Plan.Live = false;
        Query.FLiveResult = false;
        Query.FInPlaceResult = false;
        TOMBRIXResultColumn Column;
        Column.Name = "@@IDENTITY";
        Column.DataType = dtInteger;
        Plan.Columns.push_back(std::move(Column));
        Plan.VisibleCount = 1;
        CreateResultTable(Query, Plan);
        Plan.Prepared = true;
        return;
    }
    // The statement's own locale comes first, then that of the first source table, and 0 if there
    // is no open table. The result table is created with the same locale, so its string keys
    // follow the one chosen here.
    Plan.LocaleID = Query.FLocaleIDSet ? Query.FLocaleID
                                        : (Query.FSourceTables.empty() || Query.FSourceTables.front()->FCursor == nullptr
                                               ? 0
                                               : Query.FSourceTables.front()->FCursor->TableManager()->LocaleID());
    Plan.Evaluator->SetLocaleID(Plan.LocaleID);
    PrepareColumns(Query, Plan);
    PrepareJoins(Query, Plan);
    for (auto& Sub : Query.FSubQueries) {
        // A sub-select with one column fits both IN and EXISTS, so only wider ones need the search
        // below.
        if (Sub->FSubSelectType == stSubSelect && Sub->FResultFields.size() > 1) {
            // The count of IN columns; EXISTS may read any number.
            bool UsedByIn = false;
            std::vector<TOMBRIXQueryManager*> Subs;
            if (Query.FWhereExpressionTokens) {
                // Walks the WHERE tree with a stack of its own and looks for IN nodes whose holder
                // refers to this sub-query.
                std::vector<TOMBRIXExprToken*> Stack{Query.FWhereExpressionTokens.get()};
                while (!Stack.empty()) {
                    TOMBRIXExprToken* Node = Stack.back();
                    Stack.pop_back();
                    if ((Node->FTokenOperator == eoSUBIN || Node->FTokenOperator == eoNOTSUBIN)) {
                        // The first argument of an IN node is the tested value, and the second is
                        // the holder whose FSourceObject is the sub-query.
                        TOMBRIXExprToken* Holder = Node->GetArgumentExpToken(1);
                        if (Holder != nullptr && Holder->FSourceObject == Sub.get()) UsedByIn = true;
                    }
                    if (Node->FLeftExpToken) Stack.push_back(Node->FLeftExpToken.get());
                    if (Node->FRightExpToken) Stack.push_back(Node->FRightExpToken.get());
                    for (auto& Argument : Node->FArgumentExpTokens) {
                        if (Argument) Stack.push_back(Argument.get());
                    }
                }
            }
            if (UsedByIn)
                VerifierOf(Query).GeneralError(*Sub->FResultFields[1]->FExpressionTokens,
                                               "The number of columns in an IN sub-query cannot be more than 1");
        }
    }
    // Merge queries: the same number of columns; BLOB columns only with ALL.
    for (auto& Merge : Query.FMergeQueries) {
        TOMBRIXSelectPlan* MergePlan = Plan.Query.FStatementManager->QueryExecutor() != nullptr
                                           ? static_cast<TOMBRIXSelectExecutor*>(Statement.QueryExecutor())->PlanOf(*Merge)
                                           : nullptr;
        if (MergePlan == nullptr) continue;
        // Only visible columns are compared. Hidden helpers or sort columns may differ between the
        // queries.
        if (MergePlan->VisibleCount != Plan.VisibleCount)
            VerifierOf(Query).GeneralError(*Merge->FResultFields.front()->FExpressionTokens,
                                           "The number of columns in queries involved in a UNION, INTERSECT, or "
                                           "EXCEPT operation must match");
        // Without ALL, equal rows have to be recognised through the "Merge" index over the visible
        // columns, and a BLOB cannot be part of that key. The count check above makes it valid to
        // use one index C for both plans.
        if (Merge->FMergeType != mtUnionAll && Merge->FMergeType != mtIntersectAll && Merge->FMergeType != mtExceptAll) {
            for (size_t C = 0; C < Plan.VisibleCount; ++C) {
                if (Plan.Columns[C].DataType == dtBlob || MergePlan->Columns[C].DataType == dtBlob)
                    VerifierOf(Query).GeneralError(*Merge->FResultFields.front()->FExpressionTokens,
                                                   "You cannot perform a UNION, INTERSECT, or EXCEPT operation without "
                                                   "the ALL clause on queries containing BLOB columns");
            }
            Plan.HasMergeIndex = true;
        }
        // Zero is only a request at this point. The real index is put in below, so several
        // INTERSECT queries share a single mark column.
        if (Merge->FMergeType == mtIntersect || Merge->FMergeType == mtIntersectAll) Plan.MarkColumn = 0;
    }
    if (Plan.MarkColumn == 0) {
        TOMBRIXResultColumn Mark;
        Mark.Kind = ckMark;
        Mark.Hidden = true;
        Mark.DataType = dtBoolean;
        Mark.Name = UniqueName(Plan.Columns, "Sys__Intersect__Mark");
        // Appended after VisibleCount was fixed, so the mark never appears among the visible
        // columns or in the "Merge" key.
        Plan.Columns.push_back(std::move(Mark));
        Plan.MarkColumn = static_cast<int32_t>(Plan.Columns.size() - 1);
    }

    // The order an existing index gives, and the filters of each level.
    const uint8_t OrderPos = UseIndexes ? OrderIndex(Query, Plan) : kNoIndex;
    Query.FOrderByExistingIndex = OrderPos != kNoIndex;
    // The query uses -1 for "no index" where the plan uses kNoIndex, so the value is translated
    // here.
    Query.FOrderByIndexPos = OrderPos == kNoIndex ? -1 : OrderPos;
    for (size_t L = 0; L < Plan.Levels.size(); ++L) {
        TOMBRIXJoinLevel& Level = Plan.Levels[L];
        // The first installation names no preferred index, so that each filter can choose a range
        // from its conditions alone.
        Level.Filter->Install(Level.Conditions, UseIndexes, kNoIndex);
    }
    TOMBRIXSqlTableFilter* DriverFilter = Plan.Levels.empty() ? nullptr : Plan.Levels.front().Filter.get();
    // The driver reads in the ORDER BY's order when its range (if any) is on that index.
    if (OrderPos != kNoIndex && DriverFilter != nullptr &&
        (!DriverFilter->UsesRange() || DriverFilter->IndexPos() != OrderPos)) {
        if (DriverFilter->UsesRange()) {
            // Keep the range when it narrows the driver; the result orders the rows itself.
        } else {
            // Without a range the driver can be read along any index, so the filter is installed
            // again with the ORDER BY's index as its path.
            DriverFilter->Install(Plan.Levels.front().Conditions, UseIndexes, OrderPos);
        }
    }
    // True if the driver is read along the ORDER BY's index, either in full or through a range on
    // that same index. If the range is on another index this is false, and the primary index of
    // the result table does the sorting.
    Plan.OrderFromIndex = OrderPos != kNoIndex && DriverFilter != nullptr &&
                          (DriverFilter->UsesRange() ? DriverFilter->IndexPos() == OrderPos : true);
    Plan.OrderIndexPos = OrderPos;

    // The live rule.
    bool Live = Query.FWantLiveResult && Query.FNewResultTableName.empty() && !Query.FDistinctResult &&
                Plan.Levels.size() == 1 && !Query.FJoinedResult && !Plan.Grouped && !Plan.SingleRow &&
                !Query.FHasHavingExpression && Query.FTopRows < 0 && Query.FMergeQueries.empty() &&
                Query.FSubQueries.empty() && Query.FParentQuery == nullptr && Plan.ScanConditions.empty() &&
                (Plan.OrderColumns.empty() || Plan.OrderFromIndex) && DriverFilter != nullptr &&
                DriverFilter->Exact() && Plan.VisibleCount == Plan.Columns.size();
    // A live result hands out the table's own columns: every result column is one of them.
    for (size_t C = 0; C < Plan.VisibleCount && Live; ++C) {
        // An expression, a record ID or a column of an enclosing query has no declared field
        // behind it that a live result could hand out.
        if (Plan.Columns[C].Kind != ckValue || Plan.Columns[C].SourceField == 0) Live = false;
    }
    // The rule holds only if each row of the result is one record of one table: no joins, groups,
    // sub-queries, TOP or merges, conditions that the filter decides exactly, and no hidden
    // columns, which is what comparing VisibleCount with the column count checks.
    Plan.Live = Live;
    Query.FLiveResult = Live;
    Query.FInPlaceResult = Live;
    if (Live) {
        TOMBRIXSourceTable& Driver = *Plan.Levels.front().Table;
        // No result table is created in this case; the result is known by the name of the driver
        // table.
        Query.FResultTableName = Driver.FTableName;
        for (size_t C = 0; C < Query.FResultFields.size(); ++C) {
            // The numbers are those of the table's own fields. For a table with fields A, B and C,
            // SELECT C, A gives 3 and 1 instead of 1 and 2.
            Query.FResultFields[C]->FFieldNum = Plan.Columns[C].SourceField;
            Query.FResultFields[C]->FResultNum = Plan.Columns[C].SourceField;
            Query.FResultFields[C]->FSourceTable = &Driver;
        }
        if (Query.FParentQuery == nullptr) Driver.FCursor->SetResultSet(true);
    } else {
        // A canned result: un-optimised conditions stay filters (one pass over the records in
        // physical order, before any join, which is cheaper than evaluating them per row while
        // the rows are read in index order), unless optimised filters so far cost less than
        // they would: then they are evaluated per row, over the rows those filters leave.
        int64_t TotalWhereCost = 0;
        // Tells a sum of zero that comes from optimised conditions from one where no condition was
        // optimised. Without it, a query that has no usable index would look like the cheapest
        // case.
        bool WhereCostSet = false;
        for (TOMBRIXJoinLevel& Level : Plan.Levels) {
            TOMBRIXSqlTableFilter& Filter = *Level.Filter;
            const int64_t Optimised = Filter.OptimisedCost();
            // A cost of 0 still counts if some condition was optimised, since an index may find
            // that nothing matches.
            if (Optimised > 0 || std::any_of(Filter.CursorConditions().begin(), Filter.CursorConditions().end(),
                                             [](const auto& Each) { return Each.Level != olNone; })) {
                TotalWhereCost += Optimised;
                WhereCostSet = true;
            }
            // The sum includes this level and the ones before it. If the optimised cost so far is
            // 1000 and this level's remaining conditions would cost 50000 as a filter, they are
            // evaluated per row instead. At a cost of 900 they would stay a filter.
            if (WhereCostSet && TotalWhereCost < Filter.UnoptimisedCost())
                Filter.EvaluateUnoptimisedPerRow();
        }
        Query.FTotalWhereCost = TotalWhereCost;
        Query.FWhereCostSet = WhereCostSet;
        // MIN, MAX and COUNT(*) of one table answered from an index.
        if (UseIndexes && Plan.SingleRow && Plan.Columns.size() == 1 && Query.FSubQueries.empty() &&
            Plan.Levels.size() == 1 && Plan.ScanConditions.empty()) {
            const TOMBRIXResultColumn& Column = Plan.Columns.front();
            const TOMBRIXSqlTableFilter& Filter = *Plan.Levels.front().Filter;
            // The filter must be exact, because the answer is taken from the index without testing
            // conditions on the records. A condition left over would be ignored.
            if (Column.Kind == ckAggregate && Filter.Exact()) {
                if (Column.Calculation == rcCount && Column.CountAll) {
                    Plan.SimpleFunction = true;
                    // The count is taken over the range's index, or over the primary index at
                    // position 0 when there is no range.
                    Plan.SimpleIndexPos = Filter.UsesRange() ? Filter.IndexPos() : 0;
                } else if ((Column.Calculation == rcMin || Column.Calculation == rcMax) && Column.Expression != nullptr &&
                           Column.Expression->FTokenType == etFIELD &&
                           Column.Expression->FDataSource == Plan.Levels.front().Table) {
                    TOMBRIXCursor& Cursor = *Plan.Levels.front().Table->FCursor;
                    const uint16_t Field = Column.Expression->FFieldNumber;
                    for (uint8_t Pos = 0; Pos <= Cursor.IndexCount() && !Plan.SimpleFunction; ++Pos) {
                        const TOMBRIXIndexDefinition& Index = Cursor.GetIndexDefinition(Pos);
                        // The range's equal fields first, then the column.
                        const uint32_t Lead = Filter.UsesRange() ? static_cast<uint32_t>(Filter.KeyParts().size()) : 0;
                        // A range fixes the index, so no other index can give the least or
                        // greatest value within it.
                        if (Filter.UsesRange() && Pos != Filter.IndexPos()) continue;
                        // The wanted field must directly follow the range's fields. With an index
                        // on (Dept, Pay) and Dept = 5, Lead is 1 and key field 1 is Pay, so
                        // MIN(Pay) is at one end of the range. Without a range Lead is 0 and the
                        // field must come first.
                        if (Index.KeyFieldCount() <= Lead || Index.KeyField(Lead) != Field) continue;
                        // In a case-insensitive key "a" and "A" rank alike, so the end of the
                        // index need not hold the true least or greatest string. Strings are
                        // answered from an index only with a case-sensitive key and locale 0.
                        if (Cursor.GetFieldDefinition(Field)->DataType() == dtString &&
                            (Index.KeyCaseInsensitive() || Plan.LocaleID != 0))
                            continue;
                        Plan.SimpleFunction = true;
                        Plan.SimpleIndexPos = Pos;
                    }
                }
            }
        }
        Query.FSimpleFunctionResult = Plan.SimpleFunction;
        Query.FSimpleFunctionIndexPos = Plan.SimpleFunction ? Plan.SimpleIndexPos : -1;
        // Comes after the last column has been added, as a column appended later would have no
        // field in the table.
        CreateResultTable(Query, Plan);
        for (size_t C = 0; C < Query.FResultFields.size(); ++C) {
            // Here the numbers refer to the result table, whose first fields are the visible
            // columns in select order.
            Query.FResultFields[C]->FResultNum = static_cast<int32_t>(C + 1);
            Query.FResultFields[C]->FFieldNum = static_cast<int32_t>(C + 1);
        }
    }
    // Set last, so an error thrown by an earlier step leaves the plan unprepared.
    Plan.Prepared = true;
}

}  // namespace select_detail

// =======================================================================================
// The result table

namespace select_detail {

// Does not throw: errors while closing are swallowed so that the cursor is still freed and the
// pointers are still cleared. With no result cursor it only clears the table pointer, so it can be
// called more than once.
void DropResultTable(TOMBRIXSelectPlan& Plan) noexcept {
    if (Plan.ResultCursor != nullptr) {
        // Fetched before the cursor is freed, because closing the table afterwards still needs it.
        TOMBRIXDatabaseManager& Database = Plan.ResultCursor->DatabaseManager();
        try {
            Plan.ResultCursor->CloseCursor(false);
        } catch (...) {
        }
        Plan.ResultCursor->Free();
        Plan.ResultCursor = nullptr;
        // The table is closed after its cursor, which reads from it.
        if (Plan.ResultTable != nullptr) {
            try {
                Database.CloseTable(Plan.ResultTable, true, Plan.Query.FParentQuery == nullptr, false, false);
            } catch (...) {
            }
        }
    }
    Plan.ResultTable = nullptr;
}

void CreateResultTable(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan) {
    // A plan that is prepared again gives up its earlier result first; otherwise its cursor and
    // table would be lost when the pointers are overwritten.
    DropResultTable(Plan);
    TOMBRIXDatabaseManager& Database = Query.FStatementManager->DatabaseManager();
    std::vector<TOMBRIXFieldDefinition> Fields;
    // Hidden columns become fields too, in the same order. Column index C is therefore field C + 1
    // wherever a node or an index refers to the result row.
    for (size_t C = 0; C < Plan.Columns.size(); ++C) {
        const TOMBRIXResultColumn& Column = Plan.Columns[C];
        TOMBRIXFieldDefinition Field(static_cast<uint16_t>(C + 1), Column.Name, Column.DataType, Column.SubType,
                                     Column.Length, Column.DataType == dtBCD ? Column.Decimals : 0);
        Field.SetHidden(Column.Hidden);
        Fields.push_back(Field);
    }
    auto IndexOn = [](const std::string& Name, const std::vector<std::pair<size_t, bool>>& Columns, bool NoCase) {
        TOMBRIXIndexDefinition Index;
        Index.SetIndexName(Name);
        Index.SetKeyCaseInsensitive(NoCase);
        // Callers pass column indexes from 0, and the index definition takes field numbers from 1.
        for (auto [Column, Descending] : Columns) Index.AddKeyField(static_cast<uint16_t>(Column + 1), Descending);
        return Index;
    };
    std::vector<TOMBRIXIndexDefinition> Indexes;
    // Primary: the ORDER BY; a grouped result without one is ordered by its groups; a
    // sub-select's automatic order is its first column.
    std::vector<std::pair<size_t, bool>> Primary = Plan.OrderColumns;
    // Groups come out in ascending order when the query asks for no other order.
    if (Primary.empty() && Plan.Grouped) {
        for (size_t G : Plan.GroupColumns) Primary.emplace_back(G, false);
    }
    if (Primary.empty()) {
        Indexes.push_back(TOMBRIXIndexDefinition::AutoPrimary());
    } else {
        // Rows that sort alike keep the order they arrived in: the record ID ends the key,
        // which also makes it unique, as a primary key must be.
        Indexes.push_back(IndexOn("", Primary, Plan.OrderColumns.empty() ? false : Plan.OrderCaseInsensitive));
        Indexes.back().AddKeyField(OMBRIX_RECORDID_FIELD_NUM, false);
    }
    auto AddSecondary = [&](const std::string& Name, const std::vector<std::pair<size_t, bool>>& Columns) {
        // The primary index is already in the list, so the first index added here gets position 1.
        Indexes.push_back(IndexOn(Name, Columns, false));
        return static_cast<uint8_t>(Indexes.size() - 1);
    };
    std::vector<std::pair<size_t, bool>> Visible;
    for (size_t C = 0; C < Plan.VisibleCount; ++C) Visible.emplace_back(C, false);
    // Cleared first, as an earlier preparation may have left positions that do not exist in the
    // new table.
    Plan.GroupIndexPos = Plan.DistinctIndexPos = Plan.MergeIndexPos = Plan.InIndexPos = kNoIndex;
    if (Plan.Grouped) {
        std::vector<std::pair<size_t, bool>> Group;
        for (size_t G : Plan.GroupColumns) Group.emplace_back(G, false);
        // Kept apart from the primary index, which may follow another order: with GROUP BY 1 ORDER
        // BY 2 the primary key is column 2, while groups are identified by column 1.
        Plan.GroupIndexPos = AddSecondary("GroupBy", Group);
    }
    if (Plan.Distinct) Plan.DistinctIndexPos = AddSecondary("Distinct", Visible);
    // Needed to recognise equal rows for a merge without ALL, and for an INTERSECT with ALL
    // because rows have to be marked.
    if (Plan.HasMergeIndex || Plan.MarkColumn >= 0) Plan.MergeIndexPos = AddSecondary("Merge", Visible);
    if (Query.FSubSelectType == stSubSelect && Plan.VisibleCount > 0 && Plan.Columns.front().DataType != dtBlob) {
        // The primary index can look up the first column only if that column leads its key,
        // ascending and case-sensitive. Otherwise a separate "InTest" index is added. A sub-select
        // whose first column is a BLOB gets neither.
        if (!Primary.empty() && Primary.front().first == 0 && !Primary.front().second && !Plan.OrderCaseInsensitive)
            Plan.InIndexPos = 0;
        else Plan.InIndexPos = AddSecondary("InTest", {{0, false}});
    }
    // Counts the indexes besides the primary one.
    const auto Secondary = static_cast<uint16_t>(Indexes.size() - 1);
    std::string Name = Query.FNewResultTableName;
    // A result table name given in the statement applies only to the outermost query; sub-queries
    // and merge queries get a temporary table even if they carry a name.
    const bool Temporary = Name.empty() || Query.FParentQuery != nullptr;
    if (Temporary) {
        // The name without the data extension: a temporary table has its own.
        Name = Database.GetTempTableName();
        const std::string& Extension = Engine().DataExtension;
        if (Name.size() > Extension.size() && Name.compare(Name.size() - Extension.size(), Extension.size(), Extension) == 0)
            Name.resize(Name.size() - Extension.size());
    }
    Plan.ResultTableName = Name;
    TOMBRIXTableManager* Table = Database.CreateTable(
        Name, Plan.LocaleID, 1, 0, Query.FEncryptedSet && Query.FEncrypted, Query.FEncryptionPassword, "", 4096, 512,
        0, Fields, Secondary, Indexes, Temporary, Temporary, Query.FParentQuery == nullptr);
    TOMBRIXCursor* Cursor = TOMBRIXCursor::Create(Database);
    try {
        Cursor->SetTemporary(Temporary);
        // Nobody else sees a temporary result: no locks, writes deferred to the end.
        Cursor->SetExclusive(Temporary);
        Cursor->SetTableName(Name);
        Cursor->SetErrorTableName("query (" + Name + ")");
        Cursor->SetSystemOpen(true);
        Cursor->OpenCursor();
    } catch (...) {
        // The plan does not own the cursor or the table yet, so DropResultTable could not release
        // them. The cursor goes first, then the table.
        Cursor->Free();
        Database.CloseTable(Table, true, Query.FParentQuery == nullptr, false, false);
        throw;
    }
    // Set only after the open has succeeded, so the plan never points at a half-opened result.
    Plan.ResultTable = Table;
    Plan.ResultCursor = Cursor;
    Query.FResultTableName = Cursor->TableName();
    Plan.Record.assign(Cursor->RecordSize(), 0);
    Plan.Found.assign(Cursor->RecordSize(), 0);
    // Makes the result row look like a source table. Nodes that BindToResult pointed at ResultRow
    // then read the result as they would read a table, from a buffer of the result's record size.
    Plan.ResultRow.FCursor = Cursor;
    Plan.ResultRow.FQueryManager = &Query;
    Plan.ResultRow.FCurRecordBuffer.assign(Cursor->RecordSize(), 0);
    // Unlike a newly opened source table, this row counts as present, so its columns are read and
    // not taken as missing.
    Plan.ResultRow.FEndOfTable = false;
    Plan.ColumnOffsets.assign(Plan.Columns.size(), 0);
    for (size_t C = 0; C < Plan.Columns.size(); ++C) {
        const TOMBRIXFieldDefinition& Field = *Cursor->GetFieldDefinition(static_cast<uint16_t>(C + 1));
        // The holder and the offset come from the opened table's own definitions, so they match
        // the record layout that is really in use.
        Plan.Columns[C].Scratch = TypedNode(Plan.Columns[C], Field);
        Plan.ColumnOffsets[C] = Field.Offset();
    }
    if (Plan.VisibleCount > 0) {
        // Only the types are copied; TypedNode takes the decimals and the size from field 1, which
        // is the first visible column.
        TOMBRIXResultColumn First;
        First.DataType = Plan.Columns.front().DataType;
        First.SubType = Plan.Columns.front().SubType;
        Plan.TestKey = TypedNode(First, *Cursor->GetFieldDefinition(1));
    }
}

}  // namespace select_detail

}  // namespace ombrix
