// Engine error codes, messages, raising and the mapping of operating-system errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/ombrix_engine.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/platform/platform_os.h"

namespace ombrix {
namespace {

// A context with a distinct value in every item, so that a message shows which item filled
// which placeholder.
TOMBRIXErrorContext FullContext() {
    // Designated initializers must name the members in the order the struct declares them, so a
    // new member goes in at its declared place. No value here may contain a percent sign, because
    // the sweep over every code takes any '%' left in a text as an unfilled placeholder.
    return {.RemoteName = "srv:12005",
            .UserName = "alice",
            .DatabaseName = "Sales",
            .TableName = "Customer",
            .FieldName = "ID",
            .IndexName = "ByName",
            .Message = "bad token",
            .ProcedureName = "Proc1",
            .EventName = "Nightly",
            .Line = 3,
            .Column = 14,
            .SessionID = 7};
}

// One row pairs a code with the complete text expected once FullContext() has been filled in. The
// comparison is exact, so a change of wording or punctuation in a message needs the same change in
// its row.
struct MessageCase {
    uint16_t Code;
    const char* Expected;
};

class CoreErrorMessages : public ::testing::TestWithParam<MessageCase> {};

// The values must land where the wording wants them, not in the order the context declares them.
// Code 9729 names the index before the table, giving 'ByName' and then 'Customer', although
// TableName is declared ahead of IndexName. The third argument is the operating system error
// number, which shows up in the row for 11047.
TEST_P(CoreErrorMessages, FillsPlaceholdersFromContextInWordingOrder) {
    const MessageCase& Case = GetParam();
    EXPECT_EQ(GetErrorString(Case.Code, FullContext(), 11047), Case.Expected) << "code " << Case.Code;
}

INSTANTIATE_TEST_SUITE_P(
    Core, CoreErrorMessages,
    ::testing::Values(
        MessageCase{8705, "Beginning of table 'Customer' unexpectedly encountered"},
        MessageCase{9217, "Error reading from the table or backup file 'Customer'"},
        MessageCase{9480, "The database 'Sales' is full and cannot contain any more tables"},
        MessageCase{9729, "Duplicate key found in the index 'ByName' of the table 'Customer'"},
        MessageCase{9732, "A value must be provided for the field 'ID' in the table 'Customer'"},
        MessageCase{9985, "Invalid field number or name 'ID' specified for the table 'Customer'"},
        MessageCase{10022, "Invalid secondary index name 'ByName' specified for the table 'Customer'"},
        MessageCase{10023, "Invalid field number 'ID' specified in the index 'ByName' for the table 'Customer'"},
        MessageCase{12292, "Invalid field 'ID' specified for the index 'ByName' in the table 'Customer'"},
        MessageCase{10051, "Filter error for the table 'Customer' - bad token at line 3, column 14"},
        MessageCase{10221, "Cannot read lock the lock file for the database 'Sales'"},
        MessageCase{10243, "Cannot lock the session (ID: 7)"},
        MessageCase{10753, "Invalid BLOB field 'ID' specified for the table 'Customer'"},
        MessageCase{11010, "Table or backup file 'Customer' does not exist"},
        MessageCase{11016, "There is insufficient operating system memory available for the current operation"},
        MessageCase{11047, "An unknown operating system error 11047 occurred with the table or backup file 'Customer'"},
        MessageCase{11276, "The connection to the database server at 'srv:12005' has been lost"},
        MessageCase{11279, "An unknown error ('bad token') occurred with the connection to the database server at "
                           "'srv:12005', please check the server log"},
        MessageCase{11284, "An unknown error occurred"},
        MessageCase{11288, "The user 'alice' is not authorized to perform this operation with the database 'Sales' "
                           "on the database server at 'srv:12005'"},
        MessageCase{11290, "The user name is either invalid or blank"},
        MessageCase{11297, "The database user 'alice' does not exist for the database 'Sales' on the database server "
                           "at 'srv:12005'"},
        MessageCase{11300, "The procedure 'Proc1' does not exist on the database server at 'srv:12005'"},
        MessageCase{11303, "The procedure user 'alice' does not exist for the database 'Proc1' on the database "
                           "server at 'srv:12005'"},
        MessageCase{11304, "The procedure user 'alice' already exists for the database 'Proc1' on the database "
                           "server at 'srv:12005'"},
        MessageCase{11307, "The event 'Nightly' already exists on the database server at 'srv:12005'"},
        MessageCase{11309, "An error occurred during the import into the table 'Customer' - bad token"},
        MessageCase{11315, "An error occurred during a transaction trigger on the database 'Sales' - bad token"},
        MessageCase{11949, "SQL parsing error - bad token at line 3, column 14"},
        MessageCase{11950, "SQL execution error - bad token"},
        MessageCase{15002, "Error uncompressing data"},
        MessageCase{15878, "The locale support for the table 'Customer' is not available or installed"},
        MessageCase{9999, "An unknown error occurred"},
        MessageCase{1, "An unknown error occurred"},
        MessageCase{65535, "An unknown error occurred"}));

TEST(CoreErrors, EveryCodeFillsAllItsPlaceholders) {
    const TOMBRIXErrorContext Context = FullContext();
    // The counter is wider than the 16-bit code on purpose. A uint16_t would wrap from 65535 to 0,
    // the condition would hold forever and the loop would not end.
    for (uint32_t Code = 0; Code <= 0xFFFF; ++Code) {
        const std::string Text = GetErrorString(static_cast<uint16_t>(Code), Context, 1);
        // ASSERT rather than EXPECT stops at the first bad code, so a general fault in the filling
        // does not print up to 65536 failures.
        ASSERT_EQ(Text.find('%'), std::string::npos) << "code " << Code << ": " << Text;
    }
}

// Filled-in text must not be scanned again for placeholders. The index name goes in first and the
// table name second, and the '%s' and '%u' inside the table name have to come out literally.
// Filling that rescanned its own result, or passed it on as a format string, would break this.
TEST(CoreErrors, PercentSignInContextIsNoPlaceholder) {
    TOMBRIXErrorContext Context;
    Context.TableName = "100%s%u";
    Context.IndexName = "idx";
    EXPECT_EQ(GetErrorString(OMBRIX_KEYVIOL, Context), "Duplicate key found in the index 'idx' of the table '100%s%u'");
}

// A code without a constant name yields an empty string, while 0 does have one, OMBRIX_NONE.
// Having a name and having a text are separate matters: 10243 and 11303 have message texts in the
// table above but no name, and 9999 has neither.
TEST(CoreErrors, TranslateErrorConstantNamesCodes) {
    EXPECT_EQ(TranslateErrorConstant(9729), "OMBRIX_KEYVIOL");
    EXPECT_EQ(TranslateErrorConstant(11010), "OMBRIX_OSENOENT");
    EXPECT_EQ(TranslateErrorConstant(11284), "OMBRIX_REMOTECALLBACK");
    EXPECT_EQ(TranslateErrorConstant(15878), "OMBRIX_CANNOTLOADLDDRV");
    EXPECT_EQ(TranslateErrorConstant(0), "OMBRIX_NONE");
    EXPECT_EQ(TranslateErrorConstant(10243), "");  // a code without a constant name
    EXPECT_EQ(TranslateErrorConstant(11303), "");
    EXPECT_EQ(TranslateErrorConstant(9999), "");
    // The manager offers the same lookup as a static member, so no engine instance is needed to
    // name a code.
    EXPECT_EQ(TOMBRIXEngineManager::TranslateErrorConstant(12036), "OMBRIX_BADSIGNATURE");
}

struct OSErrorCase {
    int Errno;
    uint16_t Code;
};

class CoreOSErrorMapping : public ::testing::TestWithParam<OSErrorCase> {};

// The mapping is many to one, so the original errno cannot be recovered from the engine code:
// EACCES, EPERM, EEXIST, EROFS, ETXTBSY and EAGAIN all become 11013.
TEST_P(CoreOSErrorMapping, MapsByMeaning) {
    EXPECT_EQ(MapOSErrorToEngineCode(GetParam().Errno), GetParam().Code) << "errno " << GetParam().Errno;
}

// EIO and EINVAL stand for errors without an engine code of their own, which fall back to 11047.
// An errno of 0 takes the same path, so mapping when nothing has failed still returns an error
// code and not zero.
INSTANTIATE_TEST_SUITE_P(
    Core, CoreOSErrorMapping,
    ::testing::Values(OSErrorCase{ENOENT, 11010}, OSErrorCase{ENOTDIR, 11010}, OSErrorCase{EMFILE, 11012},
                      OSErrorCase{ENFILE, 11012}, OSErrorCase{EACCES, 11013}, OSErrorCase{EPERM, 11013},
                      OSErrorCase{EEXIST, 11013}, OSErrorCase{EROFS, 11013}, OSErrorCase{ETXTBSY, 11013},
                      OSErrorCase{EAGAIN, 11013}, OSErrorCase{EBADF, 11014}, OSErrorCase{ENOMEM, 11016},
                      OSErrorCase{ENXIO, 11023}, OSErrorCase{ENODEV, 11023}, OSErrorCase{EXDEV, 11025},
                      OSErrorCase{EIO, 11047}, OSErrorCase{EINVAL, 11047}, OSErrorCase{0, 11047}));

// OSError() does two things: it returns the mapped code, and it keeps that code pending for the
// next raise. What is kept is the engine code 11025, not the raw EXDEV value.
TEST(CoreErrors, OSErrorReadsLastErrorAndLeavesItPending) {
    TOMBRIXEngineManager Manager;
    platform::PlatformSetLastError(EXDEV);
    EXPECT_EQ(Manager.OSError(), 11025);
    EXPECT_EQ(Manager.PendingOSError(), 11025u);
}

TEST(CoreErrors, UnknownCodeRaisesWithUnknownText) {
    TOMBRIXEngineManager Manager;
    try {
        // An unknown code is raised as it stands. The exception keeps 9999 and only the text falls
        // back to the general sentence, so the number still reaches whoever reads the message.
        Manager.RaiseError(9999);
        // Reached only if RaiseError comes back. Without it the test would pass with none of the
        // checks in the handler having run.
        FAIL() << "RaiseError returned";
    } catch (const EOMBRIXEngineError& E) {
        EXPECT_EQ(E.ErrorCode(), 9999);
        EXPECT_STREQ(E.what(), "OMBRIX Engine Error # 9999 An unknown error occurred");
    }
}

TEST(CoreErrors, MissingFileNamesTheFileInTheMessage) {
    TOMBRIXEngineManager Manager;
    const std::string FileName = "/nonexistent-ombrix-dir/Customer.dat";
    std::FILE* File = std::fopen(FileName.c_str(), "rb");
    ASSERT_EQ(File, nullptr);
    // This has to follow the failed open closely, since OSError() reads the last error of the
    // thread and another library call in between could overwrite it.
    const uint16_t Code = Manager.OSError();
    ASSERT_EQ(Code, OMBRIX_OSENOENT);
    try {
        Manager.RaiseError(Code, {.TableName = FileName});
        FAIL() << "RaiseError returned";
    } catch (const EOMBRIXEngineError& E) {
        EXPECT_EQ(E.ErrorCode(), 11010);
        // The operating system number carried by the exception is the pending engine code left by
        // OSError(), so here it equals ErrorCode() instead of showing ENOENT.
        EXPECT_EQ(E.OSErrorCode(), 11010u);
        EXPECT_EQ(E.ErrorTableName(), FileName);
        EXPECT_EQ(E.Message(), "OMBRIX Engine Error # 11010 Table or backup file '" + FileName + "' does not exist");
    }
}

TEST(CoreErrors, RaiseErrorCopiesTheWholeContextIntoTheException) {
    TOMBRIXEngineManager Manager;
    try {
        Manager.RaiseError(OMBRIX_INVALIDFILTER, FullContext());
        FAIL() << "RaiseError returned";
    } catch (const EOMBRIXEngineError& E) {
        EXPECT_EQ(E.ErrorRemoteName(), "srv:12005");
        EXPECT_EQ(E.ErrorUserName(), "alice");
        EXPECT_EQ(E.ErrorDatabaseName(), "Sales");
        EXPECT_EQ(E.ErrorTableName(), "Customer");
        EXPECT_EQ(E.ErrorFieldName(), "ID");
        EXPECT_EQ(E.ErrorIndexName(), "ByName");
        EXPECT_EQ(E.ErrorMessage(), "bad token");
        EXPECT_EQ(E.ErrorProcedureName(), "Proc1");
        EXPECT_EQ(E.ErrorEventName(), "Nightly");
        EXPECT_EQ(E.ErrorLine(), 3u);
        EXPECT_EQ(E.ErrorColumn(), 14u);
        EXPECT_EQ(E.Message(),
                  "OMBRIX Engine Error # 10051 Filter error for the table 'Customer' - bad token at line 3, column 14");
    }
    // The manager still remembers the raised error after the exception has been handled. Its
    // one-argument GetErrorString fills placeholders from that remembered context, which is why
    // asking for 10243, a code that was not raised, shows session 7 from the filter error.
    EXPECT_EQ(Manager.LastErrorNumber, OMBRIX_INVALIDFILTER);
    EXPECT_EQ(Manager.LastErrorSessionID, 7u);
    EXPECT_EQ(Manager.GetErrorString(10243), "Cannot lock the session (ID: 7)");
}

// The first raise sets every item, the second only the table name. Items left out must return to
// empty or zero instead of keeping old values; otherwise the second message would name the index
// 'ByName', which has nothing to do with the table 'Orders'.
TEST(CoreErrors, RaiseErrorClearsTheContextOfThePreviousError) {
    TOMBRIXEngineManager Manager;
    EXPECT_THROW(Manager.RaiseError(OMBRIX_SQLPARSE, FullContext()), EOMBRIXEngineError);
    try {
        Manager.RaiseError(OMBRIX_KEYVIOL, {.TableName = "Orders"});
    } catch (const EOMBRIXEngineError& E) {
        EXPECT_EQ(E.ErrorIndexName(), "");
        EXPECT_EQ(E.ErrorLine(), 0u);
        EXPECT_EQ(E.Message(), "OMBRIX Engine Error # 9729 Duplicate key found in the index '' of the table 'Orders'");
    }
    EXPECT_EQ(Manager.LastErrorMessage, "");
    EXPECT_EQ(Manager.LastErrorSessionID, 0u);
}

// A raise moves both pending numbers into its exception and resets them to zero, so a later error
// cannot report a system failure that was already reported. The operating system number stays
// readable as LastOSErrorNumber after the pending one is gone.
TEST(CoreErrors, PendingOSAndSocketNumbersAreConsumedOnce) {
    TOMBRIXEngineManager Manager;
    platform::PlatformSetLastError(EACCES);
    // The returned code is not needed; the call is made to leave 11013 pending.
    Manager.OSError();
    Manager.SetSocketErrorNumber(10054);
    try {
        Manager.RaiseError(OMBRIX_OSEACCES, {.TableName = "a.dat"});
    } catch (const EOMBRIXEngineError& E) {
        EXPECT_EQ(E.OSErrorCode(), 11013u);
        EXPECT_EQ(E.SocketErrorCode(), 10054u);
    }
    EXPECT_EQ(Manager.PendingOSError(), 0u);
    EXPECT_EQ(Manager.PendingSocketError(), 0u);
    EXPECT_EQ(Manager.LastOSErrorNumber, 11013u);
    try {
        // Nothing failed since the first raise, so this exception carries zeros even though its
        // own code, OMBRIX_OSEACCES, is an operating system one.
        Manager.RaiseError(OMBRIX_OSEACCES, {.TableName = "b.dat"});
    } catch (const EOMBRIXEngineError& E) {
        EXPECT_EQ(E.OSErrorCode(), 0u);
        EXPECT_EQ(E.SocketErrorCode(), 0u);
    }
}

// The pending number is kept per thread although both threads share one manager. The other
// thread's raise must neither pick up this thread's 11025 nor use it up, so the check runs twice:
// zero over there, then the full number here afterwards.
TEST(CoreErrors, PendingOSErrorBelongsToTheThreadWhoseCallFailed) {
    TOMBRIXEngineManager Manager;
    platform::PlatformSetLastError(EXDEV);
    ASSERT_EQ(Manager.OSError(), OMBRIX_OSENOTSAM);  // this thread's file call failed
    // Starts at 1 so that the expected 0 can only come from the handler in the other thread. If no
    // exception were caught there, the value would stay 1 and the check would fail.
    uint32_t OtherThreadsOSError = 1;
    std::thread Other([&] {
        try {
            Manager.RaiseError(OMBRIX_KEYVIOL, {.TableName = "other"});
        } catch (const EOMBRIXEngineError& E) {
            OtherThreadsOSError = E.OSErrorCode();
        }
    });
    // Joining first makes the plain variable safe to read here and guarantees that the other raise
    // is over before this thread raises its own error.
    Other.join();
    EXPECT_EQ(OtherThreadsOSError, 0u) << "another thread's failure leaked into this error";
    try {
        Manager.RaiseError(OMBRIX_OSENOTSAM, {.TableName = "mine"});
        FAIL() << "RaiseError returned";
    } catch (const EOMBRIXEngineError& E) {
        EXPECT_EQ(E.OSErrorCode(), uint32_t{OMBRIX_OSENOTSAM});
    }
}

TEST(CoreErrors, OSErrorNumberFillsTheUnknownOSErrorMessage) {
    TOMBRIXEngineManager Manager;
    platform::PlatformSetLastError(EIO);
    ASSERT_EQ(Manager.OSError(), OMBRIX_OSUNKNOWN);
    try {
        Manager.RaiseError(OMBRIX_OSUNKNOWN, {.TableName = "x.idx"});
    } catch (const EOMBRIXEngineError& E) {
        // The number 11047 appears twice for different reasons: first as the code of the error,
        // then as the pending operating system number filled into the text. Since the pending
        // number is already mapped, the value of EIO does not appear.
        EXPECT_EQ(E.Message(),
                  "OMBRIX Engine Error # 11047 An unknown operating system error 11047 occurred with the table or "
                  "backup file 'x.idx'");
    }
}

TEST(CoreErrors, EngineErrorIsADatabaseError) {
    TOMBRIXEngineManager Manager;
    EXPECT_THROW(Manager.RaiseError(OMBRIX_TABLEEXISTS, {.TableName = "T"}), EDatabaseError);
}

// Only an engine error carries a code to hand back, here 13060. Everything else becomes 11047, and
// that includes EOMBRIXError, which belongs to the engine's own exceptions but holds just a text.
TEST(CoreErrors, ConvertExceptionToCode) {
    const EOMBRIXEngineError Engine(OMBRIX_TABLEEXISTS, 0, 0, {.TableName = "T"});
    EXPECT_EQ(TOMBRIXEngineManager::ConvertExceptionToCode(Engine), 13060);
    EXPECT_EQ(TOMBRIXEngineManager::ConvertExceptionToCode(std::runtime_error("boom")), 11047);
    EXPECT_EQ(TOMBRIXEngineManager::ConvertExceptionToCode(EOMBRIXError("plain")), 11047);
    EXPECT_EQ(TOMBRIXEngineManager::ConvertExceptionToCode(std::bad_alloc()), 11047);
}

// Given a code alone, the constructor takes the rest of the context from the global engine. The
// error is therefore raised there first and its exception dropped, as only the remembered table
// name 'Global' matters. The address comparison at the end confirms that Engine() and
// OMBRIXEngine().Manager() are one object.
TEST(CoreErrors, SingleCodeConstructorCopiesTheGlobalEngine) {
    try {
        Engine().RaiseError(OMBRIX_TABLEOPEN, {.TableName = "Global"});
    } catch (const EOMBRIXEngineError&) {
    }
    const EOMBRIXEngineError Copy(OMBRIX_TABLEOPEN);
    EXPECT_EQ(Copy.ErrorTableName(), "Global");
    EXPECT_EQ(Copy.Message(), "OMBRIX Engine Error # 10031 The table 'Global' is already in use");
    EXPECT_EQ(&Engine(), &OMBRIXEngine().Manager());
}

// Four threads raise 300 errors each on one shared manager. An exception must be built wholly from
// its own call's context, even while the other threads overwrite what the manager remembers as the
// last error.
TEST(CoreErrors, ConcurrentErrorsKeepTheirOwnContext) {
    TOMBRIXEngineManager Manager;
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    // Each thread writes only its own element and the vector is not resized while they run, so
    // plain integers do without a lock. The main thread reads them after the joins.
    std::vector<int> Mismatches(kThreads, 0);
    std::vector<std::thread> Threads;
    for (int T = 0; T < kThreads; ++T) {
        // T is captured by value because the loop goes on changing it while the threads run; the
        // manager and the counters are shared by reference.
        Threads.emplace_back([&Manager, &Mismatches, T] {
            for (int I = 0; I < kRounds; ++I) {
                const std::string Table = "T" + std::to_string(T) + "_" + std::to_string(I);
                try {
                    Manager.RaiseError(OMBRIX_INVALIDFILTER,
                                       {.TableName = Table, .Message = Table, .Line = static_cast<uint32_t>(I)});
                } catch (const EOMBRIXEngineError& E) {
                    const std::string Expected = "OMBRIX Engine Error # 10051 Filter error for the table '" + Table +
                                                 "' - " + Table + " at line " + std::to_string(I) + ", column 0";
                    if (E.ErrorTableName() != Table || E.ErrorMessage() != Table ||
                        E.ErrorLine() != static_cast<uint32_t>(I) || E.Message() != Expected) {
                        ++Mismatches[static_cast<size_t>(T)];
                    }
                }
            }
        });
    }
    for (std::thread& Thread : Threads) Thread.join();
    for (int T = 0; T < kThreads; ++T) EXPECT_EQ(Mismatches[static_cast<size_t>(T)], 0) << "thread " << T;
}

}  // namespace
}  // namespace ombrix
