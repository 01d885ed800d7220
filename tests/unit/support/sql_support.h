// Helpers of the SQL tests: a statement manager on an in-memory database, and a compact
// canonical print of a parsed statement, so that a parse case is one line of SQL and one
// line of expected structure.
//
// The print follows the statement's clauses in a fixed order and shows what the parser
// decided rather than what the text said:
//   - expressions as trees (see PrintTree in expr_support.h), parameters numbered by their
//     constant token ("?1", "?2", ...), sub-selects in braces: {SELECT ...};
//   - select-list items by their classification: a plain column as t.a, all columns as *
//     or t.*, an aggregate over a column as SUM(t.a) or COUNT(*), an aggregate over an
//     expression as SUM(expr <tree>), any other expression as expr <tree> (aggexpr <tree>
//     when aggregates stand inside it); " AS name" for a given result name;
//   - ORDER BY and GROUP BY items as a plain column, a position #n, or expr <tree>;
//   - tables as name [AS alias] [EXCLUSIVE], the FROM list with its JOINs as parsed;
//   - flags that no clause shows at the end in angle brackets: <aggregates avg ...>.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/expr/ombrix_expr_token.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/sql/ombrix_query_manager.h"
#include "engine/sql/ombrix_select_executor.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "engine/table/ombrix_database_manager.h"
#include "unit/support/expr_support.h"
#include "unit/support/table_support.h"

namespace ombrix::testing {

// A session with an in-memory database for statements to live on.
class SqlTestDatabase {
public:
    // FSession is built before this body runs, so EnsureEngineReady comes after the session exists
    // but before its database is opened.
    SqlTestDatabase() {
        EnsureEngineReady();
        FDatabase = FSession.OpenDatabase("Memory", "sqltest", false);
    }
    TOMBRIXDatabaseManager& Database() { return *FDatabase; }
    // A statement manager owned by the caller (freed before the database).
    std::unique_ptr<TOMBRIXStatementManager> NewStatement(std::unique_ptr<TOMBRIXQueryExecutor> Executor = nullptr) {
        // The executor's ownership passes on to the new manager. With the default argument the
        // manager is given a null executor; PrepareOn is the way to get a statement with a local
        // one.
        return std::make_unique<TOMBRIXStatementManager>(*FDatabase, std::move(Executor));
    }

private:
    TOMBRIXSessionManager FSession;
    // Comes from FSession.OpenDatabase and is not deleted here. Database() dereferences it, so the
    // constructor must have set it first.
    TOMBRIXDatabaseManager* FDatabase = nullptr;
};

// A statement prepared on Database with the local executor (a live result asked for when
// Live).
inline std::unique_ptr<TOMBRIXStatementManager> PrepareOn(TOMBRIXDatabaseManager& Database, const std::string& Sql,
                                                          bool Live = false) {
    auto Statement = std::make_unique<TOMBRIXStatementManager>(Database, NewLocalQueryExecutor());
    // The wish for a live result is stated before PrepareStatement, so it is already in place when
    // the text is parsed and prepared.
    Statement->SetWantLiveResult(Live);
    Statement->PrepareStatement(Sql);
    return Statement;
}

// Prepares and executes a statement on Database; answers its rows affected.
inline int32_t ExecOn(TOMBRIXDatabaseManager& Database, const std::string& Sql) {
    // The statement lives only until this function returns, so the count is read from it first.
    // The result cursor is received because ExecuteStatement needs somewhere to put it, and is
    // otherwise ignored.
    auto Statement = PrepareOn(Database, Sql);
    TOMBRIXCursor* Result = nullptr;
    Statement->ExecuteStatement(Result);
    return Statement->RowsAffected();
}

// The rows of an executed statement's result, one text per row: each result column's value
// as the engine formats it (NULL for none), each followed by "|".
inline std::vector<std::string> ResultRows(TOMBRIXStatementManager& Statement, TOMBRIXCursor& Result) {
    std::vector<std::string> Out;
    // One buffer of the cursor's record size is reused for every row; each row's values are turned
    // into text before the next read overwrites it.
    std::vector<uint8_t> Record(Result.RecordSize());
    Result.SetToBegin();
    // Zero means a record was read, any other answer ends the loop. A result without rows gives an
    // empty vector.
    while (Result.GetNextRecord(Record.data()) == 0) {
        std::string Row;
        // Columns come in the order of the query's result fields, while FResultNum says which
        // cursor column holds the value. A row holding 1 and a null prints as "1|NULL|".
        for (auto& Field : Statement.QueryManager()->FResultFields) {
            const auto Num = static_cast<uint16_t>(Field->FResultNum);
            const TOMBRIXFieldDefinition& Definition = *Result.GetFieldDefinition(Num);
            // One byte more than the column's data size, all zeroed, so a string that fills the
            // whole column still ends in a zero byte.
            std::vector<uint8_t> Value(Definition.DataSize() + 1u, 0);
            std::string Text = "NULL";
            // GetField answers true for a null value; the text then stays "NULL" and the value
            // buffer is not formatted.
            if (!Result.GetField(Num, Record.data(), Value.data()))
                FormatExprValue(Definition.DataType(), Definition.SubType(), Value.data(), Definition.DataSize(), Text);
            Row += Text + "|";
        }
        Out.push_back(Row);
    }
    return Out;
}

// The rows of a query on Database, one text per row (see ResultRows).
inline std::vector<std::string> RowsOn(TOMBRIXDatabaseManager& Database, const std::string& Sql) {
    // Sql has to be one that yields a cursor, since Result is dereferenced after execution. The
    // rows are copied into strings while the statement is still alive, so the caller gets nothing
    // that depends on it.
    auto Statement = PrepareOn(Database, Sql);
    TOMBRIXCursor* Result = nullptr;
    Statement->ExecuteStatement(Result);
    return ResultRows(*Statement, *Result);
}

// Prints a prepared statement by walking its query managers recursively. The query being printed
// is handed down as Q instead of being kept as state, because sub-selects and merged queries are
// printed by the same methods with another Q, and column nodes are checked against the query they
// stand in.
class SqlPrinter {
public:
    // Only a reference is kept, so the statement must outlive the printer.
    explicit SqlPrinter(const TOMBRIXStatementManager& Statement) : FStatement(Statement) {}

    std::string Statement() const { return Query(*FStatement.FQueryManager); }

    // Chooses the clause layout by query type, and is also the entry for nested queries, which the
    // callers wrap in braces. Types without a case of their own go to TableStatement, which needs
    // at least one source table.
    std::string Query(const TOMBRIXQueryManager& Q) const {
        switch (Q.FQueryType) {
            case qtSelect: return Select(Q);
            case qtInsert: return Insert(Q);
            case qtUpdate: return Update(Q);
            case qtDelete: return Delete(Q);
            case qtCreateTable: return CreateTable(Q);
            case qtAlterTable: return AlterTable(Q);
            case qtCreateIndex: return CreateIndex(Q);
            case qtDropIndex: return DropIndex(Q);
            case qtExportTable:
            case qtImportTable: return ExportImport(Q);
            case qtStartTransaction:
            case qtRollback:
            case qtCommit: return Transaction(Q);
            default: return TableStatement(Q);
        }
    }

    std::string Expr(const TOMBRIXExprToken* Token, const TOMBRIXQueryManager& Q) const {
        // A missing tree prints as "_", so an absent root or function argument stays visible in
        // the expected line. Absent left and right operands do not get here; the operator branch
        // leaves them out.
        if (Token == nullptr) return "_";
        switch (Token->FTokenType) {
            case etFIELD: {
                // A sub-select also arrives as a field token, told apart by its source object. It
                // is printed with itself as Q, so that its own columns are compared with the
                // sub-select and not with the outer query.
                if (const auto* Sub = SubQueryOf(*Token, Q)) return "{" + Query(*Sub) + "}";
                // Column a of alias t prints as [t.a], and as [a] when the token has no alias. The
                // mark added below also appears on a column whose source object is null or an
                // outer query.
                std::string Text = "[" + (Token->FSourceAlias.empty() ? "" : Token->FSourceAlias + ".") +
                                   Token->FFieldName + "]";
                // Every column node belongs to the query it stands in.
                if (Token->FSourceObject != &Q) Text += "!context";
                return Text;
            }
            case etCONST:
                // A parameter shows its number, not its value, so the printed line does not depend
                // on the value of the constant.
                if (Token->FIsParameter) return Parameter(*Token);
                return PrintTree(Token);
            default: {
                // Prefix form: operator name, left side, right side, then arguments, each after a
                // space. An operator op over column t.a and the first parameter gives "(op [t.a]
                // ?1)". With one operand missing, the print does not tell which side the other
                // stood on.
                std::string Text = "(";
                Text += OperatorName(Token->FTokenOperator);
                if (Token->FLeftExpToken) Text += " " + Expr(Token->FLeftExpToken.get(), Q);
                if (Token->FRightExpToken) Text += " " + Expr(Token->FRightExpToken.get(), Q);
                for (uint32_t I = 0; I < Token->ArgumentCount(); ++I)
                    Text += " " + Expr(Token->GetArgumentExpToken(I), Q);
                return Text + ")";
            }
        }
    }

private:
    static std::string Quoted(const std::string& Text) { return "'" + Text + "'"; }

    static std::string Column(const std::string& Alias, const std::string& Name) {
        return Alias.empty() ? Name : Alias + "." + Name;
    }

    static const TOMBRIXQueryManager* SubQueryOf(const TOMBRIXExprToken& Token, const TOMBRIXQueryManager& Q) {
        // A token whose source is Q itself is an ordinary column of that query, and one without a
        // source cannot be a sub-select.
        if (Token.FSourceObject == nullptr || Token.FSourceObject == &Q) return nullptr;
        // The source object need not be a query, hence the checked cast. Only a direct child of Q
        // counts: inside a sub-select, a column of the outer query also points to a query, but
        // that query's parent is not the sub-select, so it is printed as a column with "!context"
        // and the walk does not run back into the outer query.
        const auto* Sub = dynamic_cast<const TOMBRIXQueryManager*>(Token.FSourceObject);
        return Sub != nullptr && Sub->FParentQuery == &Q ? Sub : nullptr;
    }

    std::string Parameter(const TOMBRIXExprToken& Token) const {
        // The token is found by identity, not by value, so two parameters with equal values keep
        // separate numbers. The list counts from 0 and the print from 1: the entry at index 0 is
        // "?1".
        for (size_t I = 0; I < FStatement.FConstantParameters.size(); ++I) {
            if (FStatement.FConstantParameters[I].get() == Token.FParamExpToken) return "?" + std::to_string(I + 1);
        }
        // The parameter points to no token in the statement's list; the text makes a comparison
        // fail visibly instead of printing a wrong number.
        return "?unlinked";
    }

    static const char* CalculationName(TOMBRIXResultCalculation Calculation) {
        switch (Calculation) {
            case rcSum: return "SUM";
            case rcRunSum: return "RUNSUM";
            case rcMin: return "MIN";
            case rcMax: return "MAX";
            case rcAvg: return "AVG";
            case rcStdDev: return "STDDEV";
            case rcStdDevSum: return "STDDEVSUM";
            case rcCount: return "COUNT";
            case rcList: return "LIST";
            // Item asks for a name only when the calculation is not rcNone, so "NONE" in a print
            // means a calculation without a case above.
            default: return "NONE";
        }
    }

    std::string Item(const TOMBRIXResultField& Field, const TOMBRIXQueryManager& Q) const {
        std::string Text;
        // Tested before FIsExpression, because an aggregate over an expression has both set and
        // must print as the aggregate. There the expression is argument 0 of the aggregate's own
        // token; printing the token itself would show the aggregate twice.
        if (Field.FCalculationType != rcNone) {
            Text = CalculationName(Field.FCalculationType);
            Text += "(";
            // Comes before the other two forms, so a count of all rows never shows a column or
            // expression.
            if (Field.FCountAll) Text += "*";
            else if (Field.FIsExpression)
                Text += "expr " + Expr(Field.FExpressionTokens->GetArgumentExpToken(0), Q);
            else Text += Column(Field.FAliasName, Field.FFieldName);
            // The separator is shown only for a list aggregate that has one: LIST(t.a, sep ';')
            // against LIST(t.a).
            if (Field.FCalculationType == rcList && !Field.FListSeparator.empty())
                Text += ", sep " + Quoted(Field.FListSeparator);
            Text += ")";
        } else if (Field.FIsExpression) {
            // The whole tree is printed here, aggregates inside it included, unlike the branch
            // above, which prints only the aggregate's argument.
            Text = (Field.FIsAggregateExpression ? "aggexpr " : "expr ") + Expr(Field.FExpressionTokens.get(), Q);
        } else {
            Text = Column(Field.FAliasName, Field.FFieldName);
        }
        // A generated result name is left out, so expected lines contain only names that were
        // given.
        if (!Field.FAutoResultName) Text += " AS " + Field.FResultName;
        return Text;
    }

    template <typename TItem>
    std::string OrderOrGroup(const TItem& Item, const TOMBRIXQueryManager& Q) const {
        // The column name wins over a position when both are set. An item with neither name,
        // position nor expression prints as "#0", so it shows up as unresolved.
        if (!Item.FFieldName.empty()) return Column(Item.FAliasName, Item.FFieldName);
        if (Item.FFieldNum != 0 || !Item.FExpressionTokens) return "#" + std::to_string(Item.FFieldNum);
        return "expr " + Expr(Item.FExpressionTokens.get(), Q);
    }

    static std::string Table(const TOMBRIXSourceTable& Table) {
        std::string Text = Table.FTableName;
        if (!Table.FAliasName.empty()) Text += " AS " + Table.FAliasName;
        if (Table.FExclusive) Text += " EXCLUSIVE";
        return Text;
    }

    std::string FromList(const TOMBRIXQueryManager& Q) const {
        std::string Text;
        for (size_t I = 0; I < Q.FSourceTables.size(); ++I) {
            const TOMBRIXSourceTable& Source = *Q.FSourceTables[I];
            const TOMBRIXJoinExpression* Join = nullptr;
            // The join that brings in this table is matched by the table object, not by name, so
            // the same table listed twice under two aliases gets the right join each time. Should
            // several joins target one table, the last is used.
            for (const auto& Candidate : Q.FJoinExpressions) {
                if (Candidate->FTargetTable == &Source) Join = Candidate.get();
            }
            // The first table opens the list and is printed without a join. Later ones follow as a
            // join or after a comma: "a, b LEFT JOIN c ON (...)".
            if (I == 0) {
                Text += Table(Source);
            } else if (Join != nullptr) {
                // Indexed by FJoinType, so the order must match the enum's values, from 0 for
                // CROSS to 4 for FULL. A new join type needs an entry here, or the index runs past
                // the array. A join without a condition prints "ON _".
                static const char* const kTypes[] = {"CROSS", "INNER", "LEFT", "RIGHT", "FULL"};
                Text += std::string(" ") + kTypes[Join->FJoinType] + " JOIN " + Table(Source) + " ON " +
                        Expr(Join->FJoinTokens.get(), Q);
            } else {
                Text += ", " + Table(Source);
            }
        }
        return Text;
    }

    std::string Options(const TOMBRIXQueryManager& Q) const {
        std::string Text;
        // A negative count means no TOP clause; TOP 0 is a real request and is printed.
        if (Q.FTopRows >= 0) Text += " TOP " + std::to_string(Q.FTopRows);
        if (Q.FLocaleIDSet) Text += " LOCALE " + std::to_string(Q.FLocaleID);
        // Three outcomes: nothing when encryption was not mentioned, the quoted password when it
        // was asked for, and NOT ENCRYPTED when it was explicitly refused.
        if (Q.FEncryptedSet) Text += Q.FEncrypted ? " ENCRYPTED " + Quoted(Q.FEncryptionPassword) : " NOT ENCRYPTED";
        return Text;
    }

    static std::string JoinOptions(const TOMBRIXQueryManager& Q) {
        std::string Text;
        if (Q.FNoJoinOptimizations) Text += " NOJOINOPTIMIZE";
        if (Q.FJoinOptimizeCosts) Text += " JOINOPTIMIZECOSTS";
        if (Q.FNoWhereJoins) Text += " NOWHEREJOINS";
        return Text;
    }

    static std::string Commit(const TOMBRIXQueryManager& Q) {
        std::string Text;
        // The word COMMIT is printed once for either part. Interval 100 with flush gives " COMMIT
        // INTERVAL 100 FLUSH", flush alone " COMMIT FLUSH".
        if (Q.FCommitIntervalSet || Q.FCommitFlush) Text += " COMMIT";
        if (Q.FCommitIntervalSet) Text += " INTERVAL " + std::to_string(Q.FCommitInterval);
        if (Q.FCommitFlush) Text += " FLUSH";
        return Text;
    }

    // The order of the tests is the order of the words in every expected line, so moving one
    // changes the prints of statements that carry both flags.
    static std::string Flags(const TOMBRIXQueryManager& Q) {
        std::vector<std::string> Set;
        if (Q.FSelectAllColumns) Set.push_back("all");
        if (Q.FHasAggregateCalcs) Set.push_back("aggregates");
        if (Q.FHasExpressions) Set.push_back("expressions");
        if (Q.FHasAvgs) Set.push_back("avg");
        if (Q.FHasStdDevs) Set.push_back("stddev");
        if (Q.FHasRunSums) Set.push_back("runsum");
        if (Q.FJoinedResult) Set.push_back("joined");
        if (Q.FUsingParentheses) Set.push_back("parens");
        if (Q.FAutoOrderedResult) Set.push_back("auto-order");
        // Without flags not even the brackets are printed, so a plain statement's line ends with
        // its last clause.
        if (Set.empty()) return {};
        std::string Text = " <";
        for (size_t I = 0; I < Set.size(); ++I) Text += (I > 0 ? " " : "") + Set[I];
        return Text + ">";
    }

    std::string Where(const TOMBRIXQueryManager& Q) const {
        // The query's flag decides, not the token: with the flag set and no tree the print is "
        // WHERE _".
        return Q.FHasWhereExpression ? " WHERE " + Expr(Q.FWhereExpressionTokens.get(), Q) : std::string();
    }

    std::string Select(const TOMBRIXQueryManager& Q) const {
        std::string Text = "SELECT";
        // An identity query prints no select list and no FROM, so it leaves before those clauses
        // are read.
        if (Q.FIdentityOnly) return Text + " @@IDENTITY" + Flags(Q);
        if (Q.FDistinctResult) Text += " DISTINCT";
        for (size_t I = 0; I < Q.FResultFields.size(); ++I) Text += (I > 0 ? ", " : " ") + Item(*Q.FResultFields[I], Q);
        if (!Q.FNewResultTableName.empty()) Text += " INTO " + Q.FNewResultTableName;
        Text += " FROM " + FromList(Q) + Where(Q);
        // Driven by the grouping flag, not by the list, so a grouped query without items still
        // prints a bare GROUP BY. ORDER BY below works the same way.
        if (Q.FGroupedResult) {
            Text += " GROUP BY";
            for (size_t I = 0; I < Q.FGroupByFields.size(); ++I)
                Text += (I > 0 ? ", " : " ") + OrderOrGroup(*Q.FGroupByFields[I], Q);
        }
        if (Q.FHasHavingExpression) Text += " HAVING " + Expr(Q.FHavingExpressionTokens.get(), Q);
        // Each merged query is printed in full in its own braces, after this query's HAVING and
        // before its ORDER BY, so an ordering inside the braces belongs to the merged query and
        // one after them to this query.
        for (const auto& Merge : Q.FMergeQueries) Text += std::string(" ") + MergeTypeName(Merge->FMergeType) + " {" + Query(*Merge) + "}";
        if (Q.FOrderedResult) {
            Text += " ORDER BY";
            for (size_t I = 0; I < Q.FOrderByFields.size(); ++I) {
                Text += (I > 0 ? ", " : " ") + OrderOrGroup(*Q.FOrderByFields[I], Q);
                if (Q.FOrderByFields[I]->FDescending) Text += " DESC";
            }
            // Case-insensitivity belongs to the whole ordering, so it appears once after the last
            // item, while DESC is printed for each item.
            if (Q.FOrderByCaseInsensitive) Text += " NOCASE";
        }
        return Text + Options(Q) + JoinOptions(Q) + Flags(Q);
    }

    std::string Insert(const TOMBRIXQueryManager& Q) const {
        // The target is the first source table, so the list must not be empty; Update relies on
        // the same.
        std::string Text = "INSERT INTO " + Table(*Q.FSourceTables.front());
        if (!Q.FUpdateFields.empty()) {
            Text += " (";
            for (size_t I = 0; I < Q.FUpdateFields.size(); ++I)
                Text += (I > 0 ? ", " : "") + Column(Q.FUpdateFields[I]->FAliasName, Q.FUpdateFields[I]->FFieldName);
            Text += ")";
        }
        // The rows come either from a select or from a VALUES list. The type of the first
        // sub-query is checked as well, so a sub-query of another kind still leaves the statement
        // in the VALUES form.
        if (!Q.FSubQueries.empty() && Q.FSubQueries.front()->FSubSelectType == stInsertSelect) {
            Text += " {" + Query(*Q.FSubQueries.front()) + "}";
        } else {
            Text += " VALUES (";
            for (size_t I = 0; I < Q.FUpdateValues.size(); ++I)
                Text += (I > 0 ? ", " : "") + Expr(Q.FUpdateValues[I]->FExpressionTokens.get(), Q);
            Text += ")";
        }
        return Text + Commit(Q);
    }

    std::string Update(const TOMBRIXQueryManager& Q) const {
        std::string Text = "UPDATE " + Table(*Q.FSourceTables.front()) + " SET";
        for (size_t I = 0; I < Q.FUpdateFields.size(); ++I) {
            Text += (I > 0 ? ", " : " ") + Column(Q.FUpdateFields[I]->FAliasName, Q.FUpdateFields[I]->FFieldName) +
                    " = " + Expr(Q.FUpdateValues[I]->FExpressionTokens.get(), Q);
        }
        // FROM is shown only when there is more than the target table. The list starts with the
        // target again, as in "UPDATE t SET a = [u.b] FROM t, u".
        if (Q.FSourceTables.size() > 1 || !Q.FJoinExpressions.empty()) Text += " FROM " + FromList(Q);
        return Text + Where(Q) + Commit(Q) + JoinOptions(Q) + Flags(Q);
    }

    std::string Delete(const TOMBRIXQueryManager& Q) const {
        // The target is printed through FromList, so joined tables follow it directly and a single
        // table gives just "DELETE FROM t".
        return "DELETE FROM " + FromList(Q) + Where(Q) + Commit(Q) + JoinOptions(Q) + Flags(Q);
    }

    // The subtype changes the name only for strings, blobs, integers and floats. An unlisted
    // subtype falls back to the general name, such as VARCHAR or BLOB; an unlisted data type
    // prints as "?" with its number.
    static std::string TypeName(uint8_t DataType, uint8_t SubType) {
        switch (DataType) {
            case dtString:
                switch (SubType) {
                    case stFixedChar: return "CHAR";
                    case stWideChar: return "WIDECHAR";
                    case stGUID: return "GUID";
                    default: return "VARCHAR";
                }
            case dtDate: return "DATE";
            case dtBlob:
                switch (SubType) {
                    case stMemo: return "MEMO";
                    case stGraphic: return "GRAPHIC";
                    default: return "BLOB";
                }
            case dtBoolean: return "BOOLEAN";
            case dtSmallInt: return "SMALLINT";
            case dtInteger: return SubType == stAutoInc ? "AUTOINC" : "INTEGER";
            case dtFloat: return SubType == stMoney ? "MONEY" : "FLOAT";
            case dtBCD: return "DECIMAL";
            case dtBytes: return "BYTES";
            case dtTime: return "TIME";
            case dtTimestamp: return "TIMESTAMP";
            case dtWord: return "WORD";
            case dtVarBytes: return "VARBYTES";
            case dtLargeInt: return "LARGEINT";
            default: return "?" + std::to_string(DataType);
        }
    }

    static std::string TypeOf(const TOMBRIXCreateField& Field) {
        std::string Text = TypeName(Field.FDataType, Field.FSubType);
        // The brackets appear when either number is set. Length 20 gives VARCHAR(20); length 0
        // with 4 decimals gives DECIMAL(0,4), the zero being kept so that the 4 is not read as a
        // length.
        if (Field.FLength != 0 || Field.FDecimals != 0) {
            Text += "(" + std::to_string(Field.FLength);
            if (Field.FDecimals != 0) Text += "," + std::to_string(Field.FDecimals);
            Text += ")";
        }
        return Text;
    }

    static std::string ColumnDefinition(const TOMBRIXCreateField& Field) {
        std::string Text;
        if (Field.FOnlyIfExists) Text += "IF EXISTS ";
        if (Field.FOnlyIfNotExists) Text += "IF NOT EXISTS ";
        Text += Field.FFieldName;
        // Without a new name this is a plain definition. The expression token then only tells that
        // a type was written, while the printed type comes from the field; a column named without
        // a type, as in a drop, prints its name alone.
        if (Field.FNewFieldName.empty()) {
            if (Field.FExpressionTokens) Text += " " + TypeOf(Field);
        } else {
            // The old type as written, then the new name with its type (the field's type).
            if (Field.FExpressionTokens) Text += " " + TypeName(Field.FExpressionTokens->FDataType, Field.FExpressionTokens->FSubType);
            // A full rename reads "a INTEGER TO b VARCHAR(20)". The old type carries no length,
            // since it comes from TypeName and not from TypeOf.
            Text += " TO " + Field.FNewFieldName + " " + TypeOf(Field);
        }
        // Position 0 stands for no AT clause. The options after it have their own Set flags, so an
        // empty default or a zero setting that was written is still printed.
        if (Field.FAtPos != 0) Text += " AT " + std::to_string(Field.FAtPos);
        if (Field.FDescriptionSet) Text += " DESCRIPTION " + Quoted(Field.FDescription);
        if (Field.FRequiredSet) Text += Field.FRequired ? " NOT NULL" : " NULLABLE";
        if (Field.FDefaultValueSet) Text += " DEFAULT " + Quoted(Field.FDefaultValue);
        if (Field.FMinimumValueSet) Text += " MIN " + Quoted(Field.FMinimumValue);
        if (Field.FMaximumValueSet) Text += " MAX " + Quoted(Field.FMaximumValue);
        if (Field.FCharCaseSet) Text += " CHARCASE " + std::to_string(Field.FCharCase);
        if (Field.FCompressionSet) Text += " COMPRESS " + std::to_string(Field.FCompression);
        return Text;
    }

    static std::string Index(const TOMBRIXCreateIndex& Index) {
        std::string Text;
        if (Index.FAddIndex) Text += "ADD ";
        if (Index.FRedefineIndex) Text += "REDEFINE ";
        if (Index.FDropIndex) Text += "DROP ";
        // The primary test comes first, then the text index, then the name. Only names are quoted,
        // so an index that happens to be called PRIMARY prints as 'PRIMARY' and is not mistaken
        // for the primary index.
        Text += Index.IsPrimary() ? "PRIMARY" : Index.FTextIndex ? "TEXT" : Quoted(Index.FIndexName);
        if (Index.FUnique) Text += " UNIQUE";
        if (Index.FCaseInsensitive) Text += " NOCASE";
        // Index columns keep their order, each with its own direction: 'ix' UNIQUE (a, b DESC).
        if (!Index.FFieldsList.empty()) {
            Text += " (";
            for (size_t I = 0; I < Index.FFieldsList.size(); ++I) {
                Text += (I > 0 ? ", " : "") + Index.FFieldsList[I]->FFieldName;
                if (Index.FFieldsList[I]->FDescending) Text += " DESC";
            }
            Text += ")";
        }
        if (Index.FCompressionLevel != icNone) Text += " COMPRESS " + std::to_string(Index.FCompressionLevel);
        if (Index.FNoKeyStats) Text += " NOKEYSTATS";
        return Text;
    }

    static std::string CharacterSet(const TOMBRIXCharacterSet& Set) {
        std::string Text;
        // The set is read in order of character code, so the order and repeats of the written text
        // are lost: a set given as "cab" or "abcc" prints as 'abc'.
        for (size_t I = 0; I < Set.size(); ++I) {
            if (Set.test(I)) Text += static_cast<char>(I);
        }
        return Quoted(Text);
    }

    static std::string TableOptions(const TOMBRIXQueryManager& Q) {
        std::string Text;
        // Stop words and character sets belong to the text index and are printed only when there
        // is one.
        if (Q.FCreateTextIndex) {
            Text += " " + Index(*Q.FCreateTextIndex);
            if (Q.FStopWordsSet) Text += " STOP WORDS " + Quoted(Q.FStopWords);
            if (Q.FSpaceCharsSet) Text += " SPACE CHARS " + CharacterSet(Q.FSpaceChars);
            if (Q.FIncludeCharsSet) Text += " INCLUDE CHARS " + CharacterSet(Q.FIncludeChars);
        }
        if (Q.FDescriptionSet) Text += " DESCRIPTION " + Quoted(Q.FDescription);
        if (Q.FIndexPageSizeSet) Text += " INDEX PAGE SIZE " + std::to_string(Q.FIndexPageSize);
        if (Q.FBlobBlockSizeSet) Text += " BLOB BLOCK SIZE " + std::to_string(Q.FBlobBlockSize);
        if (Q.FLocaleIDSet) Text += " LOCALE " + std::to_string(Q.FLocaleID);
        if (Q.FEncryptedSet) Text += Q.FEncrypted ? " ENCRYPTED " + Quoted(Q.FEncryptionPassword) : " NOT ENCRYPTED";
        if (Q.FUserMajorVersionSet) Text += " USER MAJOR " + std::to_string(Q.FUserMajorVersion);
        if (Q.FUserMinorVersionSet) Text += " USER MINOR " + std::to_string(Q.FUserMinorVersion);
        // Here -1 means not given, so a last value of 0 is printed.
        if (Q.FLastAutoInc != -1) Text += " LAST AUTOINC " + std::to_string(Q.FLastAutoInc);
        return Text;
    }

    // Starts with a space, so callers append it straight to the statement's words. The table is
    // the first source table, which must exist.
    static std::string Target(const TOMBRIXQueryManager& Q) {
        std::string Text;
        if (Q.FOnlyIfExists) Text += " IF EXISTS";
        if (Q.FOnlyIfNotExists) Text += " IF NOT EXISTS";
        return Text + " " + Table(*Q.FSourceTables.front());
    }

    std::string CreateTable(const TOMBRIXQueryManager& Q) const {
        std::string Text = "CREATE TABLE" + Target(Q) + " (";
        for (size_t I = 0; I < Q.FCreateFields.size(); ++I) {
            const TOMBRIXCreateField& Field = *Q.FCreateFields[I];
            // Each column is preceded by its field number, so the numbering is checked along with
            // the definition: "1:a INTEGER, 2:b VARCHAR(20)".
            Text += (I > 0 ? ", " : "") + std::to_string(Field.FFieldNum) + ":" + ColumnDefinition(Field);
        }
        Text += ")";
        for (const auto& Created : Q.FCreateIndexes) Text += " INDEX " + Index(*Created);
        return Text + TableOptions(Q);
    }

    std::string AlterTable(const TOMBRIXQueryManager& Q) const {
        std::string Text = "ALTER TABLE" + Target(Q);
        for (const auto& Field : Q.FCreateFields) {
            // Adding is tested before redefining, and a field with neither flag counts as dropped.
            // Changes are printed in list order, with all index changes after all columns.
            Text += Field->FAddField ? " ADD " : Field->FRedefineField ? " REDEFINE " : " DROP ";
            Text += ColumnDefinition(*Field);
        }
        for (const auto& Changed : Q.FCreateIndexes) Text += " INDEX " + Index(*Changed);
        Text += TableOptions(Q);
        if (Q.FNoBackups) Text += " NOBACKUP";
        return Text;
    }

    std::string CreateIndex(const TOMBRIXQueryManager& Q) const {
        // Prints the first index of the list, which must hold one; DropIndex does the same.
        return "CREATE INDEX" + Target(Q) + " " + Index(*Q.FCreateIndexes.front());
    }

    std::string DropIndex(const TOMBRIXQueryManager& Q) const {
        return "DROP INDEX" + Target(Q) + " " + Index(*Q.FCreateIndexes.front());
    }

    // Serves every query type that Query does not list. Each optional clause is printed only when
    // its value is set, so one layout covers statements with different clauses.
    std::string TableStatement(const TOMBRIXQueryManager& Q) const {
        std::string Text = StatementTypeName(Q.FQueryType) + Target(Q);
        if (!Q.FResultIndexName.empty()) Text += " ON " + Q.FResultIndexName;
        if (Q.FNoBackups) Text += " NOBACKUP";
        if (Q.FForceIndexRebuild) Text += " FORCEINDEXREBUILD";
        if (!Q.FNewResultTableName.empty()) Text += " TO " + Q.FNewResultTableName;
        return Text;
    }

    std::string ExportImport(const TOMBRIXQueryManager& Q) const {
        std::string Text = StatementTypeName(Q.FQueryType) + Target(Q);
        Text += (Q.FQueryType == qtExportTable ? " TO " : " FROM ") + Quoted(Q.FResultFile);
        // Delimiter, date, time and decimal formats are always printed, so an expected line also
        // pins the values in effect when the SQL names none.
        Text += " DELIMITER " + Quoted(Q.FDelimiter);
        if (Q.FHeaders) Text += " WITH HEADERS";
        if (!Q.FFields.empty()) {
            Text += " COLUMNS (";
            for (size_t I = 0; I < Q.FFields.size(); ++I) Text += (I > 0 ? ", " : "") + Q.FFields[I];
            Text += ")";
        }
        Text += " DATE " + Quoted(Q.FDateFormat) + " TIME " + Quoted(Q.FTimeFormat) + " DECIMAL " +
                Quoted(Q.FDecSeparator);
        return Text;
    }

    std::string Transaction(const TOMBRIXQueryManager& Q) const {
        std::string Text = StatementTypeName(Q.FQueryType);
        // The first table is introduced by WITH and the rest by commas, so an empty list prints no
        // WITH at all. No source table is read here, unlike in the other table-level layouts.
        for (size_t I = 0; I < Q.FTransactionTables.size(); ++I)
            Text += (I > 0 ? ", " : " WITH ") + Q.FTransactionTables[I];
        if (Q.FCommitFlush) Text += " FLUSH";
        return Text;
    }

    // Kept beside the Q arguments because parameter numbers come from the statement's one list,
    // which makes them run on across nested queries instead of starting again in each.
    const TOMBRIXStatementManager& FStatement;
};

}  // namespace ombrix::testing
