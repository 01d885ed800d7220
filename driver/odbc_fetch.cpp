// The statement's fetch functions: SQLBindCol, SQLFetch, SQLFetchScroll, SQLExtendedFetch,
// SQLGetData and SQLSetPos. The state checks and the reading of the descriptors are here;
// the algorithms are the fetcher's (driver/odbc_fetcher.h).
#include <algorithm>
#include <cstring>

#include "driver/odbc_connection.h"
#include "driver/odbc_convert.h"
#include "driver/odbc_descriptor.h"
#include "driver/odbc_statement.h"
#include "engine/core/ombrix_errors.h"
#include "engine/cursor/ombrix_cursor.h"
#include "engine/sql/ombrix_query_manager.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "engine/table/ombrix_database_manager.h"

namespace ombrix {

// Collects in one structure what the fetcher needs from the two descriptors and the statement's
// settings. The application's pointers are taken as they stand at this call, so a binding changed
// between two fetches counts from the next one. Description.Columns points into FFetchColumns,
// which the next call rewrites, so a description must not be kept beyond the call it was made for.
void TODBCStatement::DescribeFetch(TODBCFetchDescription& Description, bool Extended, bool WithColumns) {
    TODBCDescriptor& ARD = CurrentARD();
    TODBCDescriptor& IRD = *FIRD;
    // SQLExtendedFetch has a rowset size of its own in ODBC; the other functions use the array
    // size of the descriptor.
    Description.RowsetSize = Extended ? ARD.FRowSetSize : ARD.FArraySize;
    Description.BindType = ARD.FBindType;
    // The offset is read through its pointer at every call, so the application can shift all its
    // bindings by changing one variable.
    Description.BindOffset = ARD.FBindOffsetPtr != nullptr ? *ARD.FBindOffsetPtr : 0;
    Description.RowsFetched = IRD.FRowsProcessedPtr;
    Description.RowStatus = IRD.FArrayPtr;
    Description.RowOperations = ARD.FArrayPtr;
    const SQLSMALLINT Count = IRD.DescCount();
    // Reused from call to call: no allocation once the columns are known.
    FFetchColumns.resize(static_cast<size_t>(Count) + 1);
    // Entry 0 is the bookmark column, hence Count + 1 entries for Count result columns.
    for (SQLSMALLINT Column = 0; WithColumns && Column <= Count; ++Column) {
        TODBCBoundColumn& Bound = FFetchColumns[static_cast<size_t>(Column)];
        const TODBCDescriptorRecord* Record = ARD.ExistingRecord(Column);
        // The entry must be reset and not just passed over: the vector is reused and could still
        // hold the pointers of an earlier binding.
        if (Record == nullptr) {
            Bound = TODBCBoundColumn{};
            continue;
        }
        Bound.CType = Record->FConciseDataType;
        Bound.Scale = Record->FScale;
        Bound.Data = Record->FDataPtr;
        Bound.OctetLength = Record->FOctetLength;
        Bound.Indicator = Record->FIndicatorPtr;
        Bound.OctetLengthPtr = Record->FOctetLengthPtr;
    }
    Description.Columns = WithColumns ? FFetchColumns.data() : nullptr;
    Description.ColumnCount = static_cast<uint16_t>(Count);
    // The fetcher copies ColumnCount entries from this map, so it is handed over only when it is
    // long enough.
    if (FColumnFields.size() >= static_cast<size_t>(Count)) Description.ColumnFields = FColumnFields.data();
    Description.ForwardOnly = FCursorType == SQL_CURSOR_FORWARD_ONLY;
    // At least 1, which the fetcher takes as no reading ahead.
    Description.ReadAhead = static_cast<uint32_t>(std::max<int32_t>(FConnection->RemoteReadAhead(), 1));
    Description.RetrieveData = FRetrieveData;
    Description.UseBookmarks = FUseBookmarks;
    Description.FixedBookmarks = FFixedBookmarks;
}

// Writes the binding into the application row descriptor and nothing else. The column is not
// compared with a result set here, so it may be bound before one exists; DescribeFetch picks the
// record up at the next fetch. A null TargetValue leaves a record without a data pointer, which
// the transfer passes over.
SQLRETURN TODBCStatement::BindCol(SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                                  SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
    return Guard([&] {
        TODBCDescriptor& ARD = CurrentARD();
        // The unsigned number is compared with the limit before it is narrowed to 16 signed bits,
        // where 65535 would turn into -1.
        if (ColumnNumber > ODBC_MAX_DESCRIPTOR_RECORDS ||
            !ARD.ValidRecordNumber(static_cast<SQLSMALLINT>(ColumnNumber))) {
            Diag().SetError("07009", "Invalid descriptor index");
            return;
        }
        if (!IsAcceptedCType(TargetType)) {
            Diag().SetError("HY003", "Invalid application buffer type");
            return;
        }
        // A negative length would step column-wise arrays backwards through memory.
        if (BufferLength < 0) {
            Diag().SetError("HY090", "Invalid string or buffer length");
            return;
        }
        TODBCDescriptorRecord& Record = ARD.Record(static_cast<SQLSMALLINT>(ColumnNumber));
        // The type is set first, so that the length, scale and pointers written below are the ones
        // that stand.
        Record.SetConciseType(TargetType, ODBCVersion());
        // The place of the terminating zero is not counted: a buffer of 21 bytes gives a length of
        // 20. A buffer length of 0 stays 0, as the unsigned field would wrap round at -1.
        if (TargetType == SQL_C_CHAR) Record.FLength = BufferLength > 0 ? static_cast<SQLULEN>(BufferLength - 1) : 0;
        if (TargetType == SQL_C_NUMERIC) Record.FScale = 2;
        Record.FOctetLength = BufferLength;
        Record.FDataPtr = TargetValue;
        // SQLBindCol has one variable for both the null indicator and the length, so both
        // descriptor pointers get the same address.
        Record.FIndicatorPtr = StrLen_or_Ind;
        Record.FOctetLengthPtr = StrLen_or_Ind;
    });
}

// Common path of the three fetch functions. The fetcher leaves its result in the diagnostic area,
// from which Guard takes the return value.
SQLRETURN TODBCStatement::RunFetch(SQLSMALLINT Orientation, SQLLEN FetchOffset, bool Extended, SQLULEN* RowCountPtr,
                                   SQLUSMALLINT* RowStatusArray) {
    return Guard([&] {
        // Every fetch needs an executed statement with a result cursor.
        if (FResultSet == nullptr || (FState != ssExecuted && FState != ssFetched)) {
            InvalidState();
            return;
        }
        TODBCFetchDescription Description;
        DescribeFetch(Description, Extended);
        // SQLExtendedFetch reports through its own arguments, so they replace the count and status
        // pointers that came from the descriptor.
        if (Extended) {
            Description.RowsFetched = RowCountPtr;
            Description.RowStatus = RowStatusArray;
            FIRD->FExtendedArrayPtr = RowStatusArray;
        }
        const SQLRETURN Result = FFetcher.Fetch(Diag(), *FResultSet, Description, Orientation, FetchOffset,
                                                FBookmarkPtr, Extended);
        // The end of the data counts as fetched too. Only an error that left no rowset, such as a
        // refused orientation on the first fetch, keeps the former state.
        if (Result != SQL_ERROR || FFetcher.HasRowset()) FState = ssFetched;
    });
}

SQLRETURN TODBCStatement::Fetch() { return RunFetch(SQL_FETCH_NEXT, 0, false, nullptr, nullptr); }

SQLRETURN TODBCStatement::FetchScroll(SQLSMALLINT FetchOrientation, SQLLEN FetchOffset) {
    return RunFetch(FetchOrientation, FetchOffset, false, nullptr, nullptr);
}

SQLRETURN TODBCStatement::ExtendedFetch(SQLUSMALLINT FetchOrientation, SQLLEN FetchOffset, SQLULEN* RowCountPtr,
                                        SQLUSMALLINT* RowStatusArray) {
    return RunFetch(static_cast<SQLSMALLINT>(FetchOrientation), FetchOffset, true, RowCountPtr, RowStatusArray);
}

SQLRETURN TODBCStatement::GetData(SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                                  SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
    return Guard([&] {
        if (FResultSet == nullptr || (FState != ssExecuted && FState != ssFetched) || !FFetcher.HasRowset()) {
            InvalidState();
            return;
        }
        TODBCValueTarget Target;
        Target.CType = TargetType;
        const TODBCDescriptorRecord* Record = CurrentARD().ExistingRecord(static_cast<SQLSMALLINT>(ColumnNumber));
        if (Record != nullptr) Target.Scale = Record->FScale;
        // The application may leave the type to the column's binding; without a descriptor record
        // the column's default type is used.
        if (TargetType == SQL_ARD_TYPE) Target.CType = Record != nullptr ? Record->FConciseDataType : SQL_C_DEFAULT;
        if (!IsAcceptedCType(Target.CType)) {
            Diag().SetError("HY003", "Invalid application buffer type");
            return;
        }
        // The length matters only for types of variable size. SQL_C_DEFAULT is judged as text,
        // because the column's own type is not looked up at this point.
        if (BufferLength < 0 && IsVariableCType(Target.CType == SQL_C_DEFAULT ? SQL_C_CHAR : Target.CType)) {
            Diag().SetError("HY090", "Invalid string or buffer length");
            return;
        }
        Target.Data = TargetValue;
        Target.BufferLength = BufferLength;
        Target.Indicator = StrLen_or_Ind;
        Target.OctetLength = StrLen_or_Ind;
        // A column's value needs no bound buffers: they are read for the bookmark only.
        TODBCFetchDescription Description;
        DescribeFetch(Description, false, ColumnNumber == 0);
        FFetcher.GetData(Diag(), *FResultSet, Description, ColumnNumber, Target);
    });
}

// Checks that the cursor, the state and the kind of result allow the operation, then leaves the
// rows to the fetcher.
SQLRETURN TODBCStatement::SetPos(SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation, SQLUSMALLINT LockType) {
    static_cast<void>(LockType);  // ignored: rows are locked by the engine while they change
    return Guard([&] {
        if (FResultSet == nullptr || FCursorType == SQL_CURSOR_FORWARD_ONLY) {
            Diag().SetError("HY109", "Invalid cursor position");
            return;
        }
        if (FState != ssFetched) {
            InvalidState();
            return;
        }
        // A copied (canned) result is a table of its own: changing its rows would change
        // nothing the application asked for, so only live results take changes.
        if ((Operation == SQL_UPDATE || Operation == SQL_DELETE || Operation == SQL_ADD) &&
            (FStatementManager == nullptr || !FStatementManager->IsLiveResult())) {
            Diag().SetError("HY092", "Invalid attribute/option identifier");
            return;
        }
        TODBCFetchDescription Description;
        DescribeFetch(Description, false);
        // The read-only check and the manual-commit transaction start of INSERT, UPDATE and
        // DELETE.
        auto BeforeChange = [&] {
            // The last branch can stand for DELETE because the fetcher returns from positioning
            // and refreshing before it calls this.
            CheckReadOnly(Operation == SQL_ADD ? qtInsert : (Operation == SQL_UPDATE ? qtUpdate : qtDelete));
            TOMBRIXDatabaseManager& Database = FResultSet->DatabaseManager();
            // A transaction already open is joined, so several changes in manual-commit mode end
            // together.
            if (!FConnection->AutoCommit() && !FCatalogQuery && !Database.InTransaction())
                Database.StartTransaction(false, {});
        };
        // The state tells an interrupted add from an interrupted update and lasts until
        // PositionedParamData has finished the remaining rows.
        if (FFetcher.SetPos(Diag(), *FResultSet, Description, RowNumber, Operation, BeforeChange) == SQL_NEED_DATA)
            FState = Operation == SQL_ADD ? ssNeedAddData : ssNeedUpdateData;
    });
}

// One step of the dialogue for values given at execution time. Calls alternate: this one names a
// column, PositionedPutData delivers its pieces, and the next call here closes that column and
// goes on to the following one or to the end.
void TODBCStatement::PositionedParamData(SQLPOINTER* Value) {
    if (!FFetcher.DataAsked()) {
        // The first call after SQL_NEED_DATA names the column that wants data.
        FFetcher.SetDataAsked();
        if (Value != nullptr) *Value = FFetcher.NeedDataValue();
        FDiag->SetReturnCode(SQL_NEED_DATA);
        return;
    }
    TODBCFetchDescription Description;
    DescribeFetch(Description, false);
    // The fetcher marks the current column as complete and works on until another value is missing
    // or all rows are done.
    if (FFetcher.ResumeChanges(*FDiag, *FResultSet, Description) == SQL_NEED_DATA) {
        FFetcher.SetDataAsked();
        if (Value != nullptr) *Value = FFetcher.NeedDataValue();
        FDiag->SetReturnCode(SQL_NEED_DATA);
        return;
    }
    FState = ssFetched;
}

void TODBCStatement::PositionedPutData(SQLPOINTER Data, SQLLEN StrLen_or_Ind) {
    const SQLSMALLINT CType = FFetcher.NeedDataCType();
    SQLLEN Length = StrLen_or_Ind;
    // Null is dealt with first, since SQL_NULL_DATA is itself negative and would be refused by the
    // check below.
    if (Length == SQL_NULL_DATA) return FFetcher.PutColumnData(nullptr, SQL_NULL_DATA);
    if (Length == SQL_NTS) Length = Data != nullptr ? static_cast<SQLLEN>(std::strlen(static_cast<char*>(Data))) : 0;
    // For a fixed-size type the given length is ignored and the width of the type is used.
    if (!IsVariableCType(CType) && CType != SQL_C_DEFAULT) Length = CTypeSize(CType);
    if (Length < 0) return FDiag->SetError("HY090", "Invalid string or buffer length");
    // A null pointer is accepted with length 0, which stands for an empty piece.
    if (Length > 0 && Data == nullptr) return FDiag->SetError("HY009", "Invalid use of null pointer");
    FFetcher.PutColumnData(Data, Length);
}

}  // namespace ombrix
