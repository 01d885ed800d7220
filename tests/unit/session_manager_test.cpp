// The local engine session: settings, databases shared by directory, the in-memory
// database, passwords with their retired stack, and the refusal of the remote side.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/table/ombrix_database_manager.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/platform/platform_os.h"
#include "engine/session/ombrix_session_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/table_support.h"

namespace ombrix {
namespace {

using testing::Raised;
using testing::ScratchDirectory;

// Runs a session manager inside the test process, without a server, and checks its own state as
// well as the databases and passwords it hands out. Each test gets a fresh scratch directory and
// session, and SetUp readies the engine before the test body runs. Opened databases come back as
// pointers whose use count rises with each repeated open and falls with CloseDatabase, so several
// tests compare pointers rather than contents. Dir is declared before Session, so the directory
// outlives the session during teardown.
class SessionManagerTest : public ::testing::Test {
protected:
    void SetUp() override { testing::EnsureEngineReady(); }

    ScratchDirectory Dir;
    TOMBRIXSessionManager Session{"Test"};
};

// One row of the progress table: the step count that is set and the whole percentage each step is
// then worth.
struct ProgressCase {
    uint16_t Steps;
    uint8_t Percent;
};

// The percentage is 100 divided by the steps with the fraction dropped: 7 steps give 14, and 200
// steps give 0. Zero steps must yield 100 rather than divide by zero.
TEST_F(SessionManagerTest, ProgressPercentFollowsTheSteps) {
    EXPECT_EQ(Session.Progress(), 20);
    const ProgressCase Cases[] = {{20, 5}, {0, 100}, {3, 33}, {1, 100}, {7, 14}, {200, 0}};
    for (const ProgressCase& Case : Cases) {
        Session.SetProgress(Case.Steps);
        EXPECT_EQ(Session.ProgressPercent(), Case.Percent) << Case.Steps << " steps";
    }
}

TEST_F(SessionManagerTest, DefaultsOfALocalSession) {
    EXPECT_FALSE(Session.IsRemote());
    EXPECT_EQ(Session.LockRetries(), 15);
    EXPECT_EQ(Session.LockWait(), 100);
    EXPECT_EQ(Session.LockProtocol(), lpPessimistic);
    EXPECT_FALSE(Session.StrictChangeDetection());
    EXPECT_FALSE(Session.ForceBufferFlush());
    EXPECT_EQ(Session.Port(), 12005u);
    EXPECT_EQ(Session.Address(), "127.0.0.1");
    EXPECT_EQ(Session.GetRemoteLocation(), "");
    EXPECT_EQ(Session.GetPrivateDirectory(), platform::PlatformTempPath());
    EXPECT_FALSE(Session.HasOpenDirectories());
}

TEST_F(SessionManagerTest, SessionsRegisterWithTheEngine) {
    // Counted relative to a starting value, because the fixture's own session and others in the
    // process may already be registered.
    const int32_t Before = Engine().SessionManagerCount();
    {
        TOMBRIXSessionManager Other;
        EXPECT_EQ(Engine().SessionManagerCount(), Before + 1);
    }
    // Leaving the inner scope destroys Other, and its destructor has to take it off the engine's
    // list.
    EXPECT_EQ(Engine().SessionManagerCount(), Before);
}

TEST_F(SessionManagerTest, PrivateDirectoryIsTrimmedAndEndsInASeparator) {
    Session.SetPrivateDirectory("  /some/where ");
    EXPECT_EQ(Session.GetPrivateDirectory(), "/some/where/");
    Session.SetPrivateDirectory("/some/where/");
    EXPECT_EQ(Session.GetPrivateDirectory(), "/some/where/");
    // An empty setting is resolved to the current directory rather than kept empty.
    Session.SetPrivateDirectory("");
    std::string Current = platform::PlatformCurrentDirectory();
    // A root directory already ends in a separator, so one is added only when it is lacking.
    if (Current.back() != '/') Current += '/';
    EXPECT_EQ(Session.GetPrivateDirectory(), Current);
}

TEST_F(SessionManagerTest, TheSameDirectoryTwiceSharesOneDatabase) {
    const std::string Path = Dir.Path().string();
    TOMBRIXDatabaseManager* First = Session.OpenDatabase("", Path, false);
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(First->Directory(), Path + "/");
    // With an empty name the directory serves as the name, here without the separator that
    // Directory() adds.
    EXPECT_EQ(First->GetProperDatabaseName(), Path);
    // Blanks around it and a trailing separator name the same directory.
    TOMBRIXDatabaseManager* Second = Session.OpenDatabase("Other", "  " + Path + "/ ", false);
    // The differing name "Other" is ignored by default; the directory alone decides which database
    // is meant.
    EXPECT_EQ(Second, First);
    EXPECT_EQ(First->UseCount(), 2);
    EXPECT_EQ(Session.DatabaseCount(), 1u);
    // With CompareNames a database of another name is a database of its own.
    TOMBRIXDatabaseManager* Named = Session.OpenDatabase("Other", Path, false, false, true);
    EXPECT_NE(Named, First);
    EXPECT_EQ(Session.DatabaseCount(), 2u);
    // Named was opened once, so one close removes it and leaves the shared database with its two
    // uses.
    Session.CloseDatabase(Named);

    Session.CloseDatabase(First);
    // First may still be read here because one of its two uses remains. After the next close it is
    // no longer touched.
    EXPECT_EQ(First->UseCount(), 1);
    EXPECT_EQ(Session.DatabaseCount(), 1u);
    Session.CloseDatabase(First);
    EXPECT_EQ(Session.DatabaseCount(), 0u);
    EXPECT_FALSE(Session.HasOpenDirectories());
}

TEST_F(SessionManagerTest, MemoryInAnyCaseIsTheInMemoryDatabase) {
    TOMBRIXDatabaseManager* Memory = Session.OpenDatabase("Memory", "", false);
    ASSERT_NE(Memory, nullptr);
    EXPECT_TRUE(Memory->InMemory());
    EXPECT_EQ(Memory->Directory(), "");
    for (const char* Name : {"memory", "MEMORY", " mEmOrY "}) {
        TOMBRIXDatabaseManager* Again = Session.OpenDatabase(Name, "", false);
        EXPECT_EQ(Again, Memory) << Name;
        EXPECT_TRUE(Again->InMemory()) << Name;
    }
    // One use from the first open and three from the loop.
    EXPECT_EQ(Memory->UseCount(), 4);
    // A disk directory is another database, whatever its name.
    TOMBRIXDatabaseManager* Disk = Session.OpenDatabase("Memories", Dir.Path().string(), false);
    EXPECT_FALSE(Disk->InMemory());
    EXPECT_NE(Disk, Memory);
}

TEST_F(SessionManagerTest, AMissingDirectoryIsRefusedAndNotMade) {
    const std::string Missing = (Dir.Path() / "not_there").string();
    const auto Error = Raised([&] { Session.OpenDatabase("", Missing, false); });
    // The refusal carries the path exactly as it was passed, without an added separator, and
    // leaves neither a database entry nor a directory behind.
    EXPECT_EQ(Error.Code, OMBRIX_OSENOENT);
    EXPECT_EQ(Error.TableName, Missing);
    EXPECT_EQ(Session.DatabaseCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(Missing));
}

TEST_F(SessionManagerTest, ADeletedPasswordComesBackAsTheSameObject) {
    Session.AddPassword("secret");
    TOMBRIXPassword* First = Session.GetDataPassword("secret");
    ASSERT_NE(First, nullptr);
    // The address is kept, not the bytes, so the later comparison proves that the key data itself
    // stayed in place.
    const void* Key = First->Data();
    Session.DeletePassword("secret");
    EXPECT_FALSE(Session.CheckForPassword("secret"));
    EXPECT_EQ(Session.GetDataPassword("secret"), nullptr);
    EXPECT_EQ(Session.RetiredPasswordCount(), 1);
    Session.AddPassword("secret");
    // Deleting moves the object to the retired stack instead of freeing it, which is why First may
    // be compared and read again. Adding the same text takes it off the stack.
    EXPECT_EQ(Session.GetDataPassword("secret"), First);
    EXPECT_EQ(First->Data(), Key);
    EXPECT_EQ(Session.RetiredPasswordCount(), 0);
}

TEST_F(SessionManagerTest, EmptyOrRepeatedPasswordsChangeNothing) {
    Session.AddPassword("one");
    Session.AddPassword("one");
    Session.AddPassword("");
    EXPECT_EQ(Session.PasswordCount(), 1);
    // Passwords compare with their case.
    EXPECT_FALSE(Session.CheckForPassword("ONE"));
    Session.AddPassword("two");
    Session.DeleteAllPasswords();
    EXPECT_EQ(Session.PasswordCount(), 0);
    EXPECT_EQ(Session.RetiredPasswordCount(), 2);
    // Deleting a password the session does not hold must not push anything onto the retired stack,
    // so the count stays at the two from DeleteAllPasswords.
    Session.DeletePassword("never added");
    EXPECT_EQ(Session.RetiredPasswordCount(), 2);
}

TEST_F(SessionManagerTest, PasswordsAreFoundByATablesStoredCheck) {
    Session.AddPassword("alpha");
    Session.AddPassword("beta");
    // The digest comes from a separate object that was not added to the session, so the lookup can
    // match only by digest and not by address.
    const TMD5Digest Stored = TOMBRIXPassword("beta").StoredDigest();
    EXPECT_EQ(Session.FindPasswordByDigest(Stored), Session.GetDataPassword("beta"));
    EXPECT_EQ(Session.FindPasswordByDigest(TOMBRIXPassword("gamma").StoredDigest()), nullptr);

    // Without a handler there is nobody to ask, and the answer is false.
    EXPECT_FALSE(Session.AskForPassword());
    int Asked = 0;
    Session.OnPassword = [&] {
        ++Asked;
        Session.AddPassword("gamma");
        return true;
    };
    EXPECT_TRUE(Session.AskForPassword());
    EXPECT_EQ(Asked, 1);
    EXPECT_TRUE(Session.CheckForPassword("gamma"));
    // While the engine drives the session nobody is asked.
    Session.SetInsideEngine(true);
    EXPECT_FALSE(Session.AskForPassword());
    Session.SetInsideEngine(false);
    EXPECT_TRUE(Session.AskForPassword());
    // Two calls, not three: the one made inside the engine did not reach the handler.
    EXPECT_EQ(Asked, 2);
}

TEST_F(SessionManagerTest, ARemoteSessionCannotConnect) {
    Session.SetIsRemote(true);
    Session.SetHost("dbhost");
    // The host wins over the address, which still has its default.
    EXPECT_EQ(Session.GetRemoteLocation(), "dbhost");
    const auto Connect = Raised([&] { Session.Connect(); });
    EXPECT_EQ(Connect.Code, OMBRIX_REMOTECONNECT);
    EXPECT_NE(Connect.Message.find("A connection to the database server at 'dbhost' cannot be established"),
              std::string::npos);
    EXPECT_FALSE(Session.Connected());
    // Opening a database on a remote session fails with the same code as Connect, and no entry may
    // be left behind.
    EXPECT_EQ(Raised([&] { Session.OpenDatabase("Sales", "", false); }).Code, OMBRIX_REMOTECONNECT);
    EXPECT_EQ(Session.DatabaseCount(), 0u);
    // Without a host the address names the server.
    Session.SetHost("");
    EXPECT_EQ(Session.GetRemoteLocation(), "127.0.0.1");
    // Back to local (not connected, so the mode may change) the same calls work.
    Session.SetIsRemote(false);
    Session.Connect();
    EXPECT_NE(Session.OpenDatabase("", Dir.Path().string(), false), nullptr);
}

}  // namespace
}  // namespace ombrix
