// Connections: the engine sessions of a connection, connecting in its three ways, and
// disconnecting.
#include "driver/odbc_connection.h"

#include <algorithm>

#include "driver/odbc_datasource.h"
#include "driver/odbc_descriptor.h"
#include "driver/odbc_environment.h"
#include "driver/odbc_handles.h"
#include "driver/odbc_statement.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/platform/platform_file.h"
#include "engine/platform/platform_os.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/support/ombrix_text.h"

namespace ombrix {

namespace {

constexpr uint16_t DefaultRemotePort = 12005;
constexpr int32_t DefaultRemoteReadAhead = 50;
constexpr uint16_t ProgressSteps = 20;

// A value of the browse requests: the request's own value, or "?".
std::string BrowseValue(const TODBCAttributeList& Request, std::string_view Key) {
    std::string Value = Request.Value(Key);
    return Value.empty() ? std::string("?") : Value;
}

// "{a,b,c}" from the non-empty values Prefix1 .. Prefix10, or "?" when there are none.
std::string BrowseChoices(const TODBCAttributeList& Request, const std::string& Prefix) {
    std::string Choices;
    for (int I = 1; I <= 10; ++I) {
        std::string Value = Request.Value(Prefix + std::to_string(I));
        if (Value.empty()) continue;
        if (!Choices.empty()) Choices += ',';
        Choices += Value;
    }
    return Choices.empty() ? std::string("?") : "{" + Choices + "}";
}

bool IsRemoteConnectionType(const TODBCAttributeList& Attributes) {
    return SameTextIgnoringCase(Attributes.Value("ConnectionType"), "Remote");
}

// A data source name longer than any the driver manager lets through.
void CheckDataSourceName(const std::string& Name) {
    if (Name.size() > ODBC_MAX_DATA_SOURCE_NAME_LENGTH) throw EODBCDriverError("IM010", "Data source name too long");
}

// The values a connection reports back in 16-bit lengths (the catalog as information, as
// the connection name of its records and as the current catalog; the user and the server as
// information) are refused before anything of the list is applied when they are longer than
// the driver says such names can be.
void CheckReportedValues(const TODBCAttributeList& Attributes) {
    bool TooLong = CatalogNameFromText(Attributes.Value("CatalogName")).size() > ODBC_MAX_CATALOG_NAME_LENGTH;
    for (const char* Key : {"UID", "RemoteHostName", "RemoteIPAddress"}) {
        TooLong = TooLong || Attributes.Value(Key).size() > ODBC_MAX_NAME_LENGTH;
    }
    if (TooLong) throw EODBCDriverError("HY024", "Invalid attribute value");
}

// The whole output connection string must have a length the function can report.
void CheckConnectionStringLength(size_t Length) {
    if (Length > ODBC_MAX_CONNECTION_STRING) throw EODBCDriverError("HY090", "Invalid string or buffer length");
}

}  // namespace

// The statement table locks itself: SQLCancel finds its statement while another thread's
// call holds the connection.
TODBCStatements::TODBCStatements() : TODBCBaseObjects(ODBC_MAX_STATEMENTS, true) {}

TODBCBase* TODBCStatements::NewObject(TODBCBase* Owner) {
    return new TODBCStatement(static_cast<TODBCConnection*>(Owner));
}

TODBCDescriptors::TODBCDescriptors() : TODBCBaseObjects(ODBC_MAX_DESCRIPTORS, false) {}

TODBCBase* TODBCDescriptors::NewObject(TODBCBase* Owner) {
    return new TODBCDescriptor(static_cast<TODBCConnection*>(Owner), nullptr, dtARD, SQL_DESC_ALLOC_USER);
}

TODBCConnection::TODBCConnection(TODBCEnvironment* Owner)
    : TODBCDiagBase(Owner),
      FStatements(std::make_unique<TODBCStatements>()),
      FDescriptors(std::make_unique<TODBCDescriptors>()),
      FSessionManager(std::make_unique<TOMBRIXSessionManager>()),
      FCatalogSessionManager(std::make_unique<TOMBRIXSessionManager>()),
      FBrowseAttributes(std::make_unique<TODBCAttributeList>()) {
    // Catalog result tables live in the process's in-memory database, on a session of
    // their own so that they never mix with the connection's database.
    FCatalogDatabaseManager = FCatalogSessionManager->OpenDatabase("Memory", "", false);
}

TODBCConnection::~TODBCConnection() {
    // Statements go first (they use the database's cursors), statements before
    // descriptors (a statement hands its implicit descriptors back to the descriptor table
    // as it goes), then the databases, then the sessions.
    FStatements.reset();
    FDescriptors.reset();
    try {
        if (FCatalogDatabaseManager != nullptr) FCatalogSessionManager->CloseDatabase(FCatalogDatabaseManager);
    } catch (...) {
    }
    FCatalogDatabaseManager = nullptr;
    try {
        if (FDatabaseManager != nullptr) FSessionManager->CloseDatabase(FDatabaseManager);
    } catch (...) {
    }
    FDatabaseManager = nullptr;
    try {
        if (FSessionManager->Connected()) FSessionManager->Disconnect();
    } catch (...) {
    }
    FCatalogSessionManager.reset();
    FSessionManager.reset();
}

bool TODBCConnection::ReadOnly() const {
    return FDataSourceReadOnly || (FDatabaseManager != nullptr && FDatabaseManager->ReadOnly());
}

TODBCEnvironment& TODBCConnection::Environment() const { return *static_cast<TODBCEnvironment*>(FOwner); }

TODBCStatement* TODBCConnection::FindStatement(uint32_t Number) {
    return static_cast<TODBCStatement*>(FStatements->GetExistingObject(Number));
}

TODBCDescriptor* TODBCConnection::FindDescriptor(uint32_t Number) {
    return static_cast<TODBCDescriptor*>(FDescriptors->GetExistingObject(Number));
}

// ---------------------------------------------------------------------------------------
// Applying data source attributes

void TODBCConnection::ApplyAttributes(const TODBCAttributeList& Attributes) {
    TOMBRIXSessionManager& Session = *FSessionManager;
    const bool Remote = IsRemoteConnectionType(Attributes);
    Session.SetIsRemote(Remote);
    if (Remote) {
        Session.SetHost(Attributes.Value("RemoteHostName"));
        std::string Address = Attributes.Value("RemoteIPAddress");
        Session.SetAddress(Address.empty() ? std::string("127.0.0.1") : Address);
        int64_t Port = Attributes.IntegerValue("RemotePort", DefaultRemotePort);
        Session.SetPort(Port > 0 && Port <= 65535 ? static_cast<uint32_t>(Port) : DefaultRemotePort);
        Session.SetService(Attributes.Value("RemoteService"));
        Session.SetCompression(static_cast<uint8_t>(std::clamp<int64_t>(Attributes.IntegerValue("RemoteCompression", 0), 0, 9)));
        Session.SetTracing(false);
        Session.SetUserName(Attributes.Value("UID"));
        Session.SetPassword(Attributes.Value("PWD"));
        Session.SetPing(Attributes.BoolValue("RemotePing", false));
        Session.SetPingInterval(
            static_cast<uint16_t>(std::clamp<int64_t>(Attributes.IntegerValue("RemotePingInterval", 60), 1, 65535)));
        Session.SetIsEncrypted(Attributes.BoolValue("RemoteEncryption", false));
        // Without a value of its own the session keeps its default traffic password.
        std::string EncryptPassword = Attributes.Value("RemoteEncryptionPassword");
        if (!EncryptPassword.empty()) Session.SetEncryptPassword(EncryptPassword);
        FRemoteReadAhead = static_cast<int32_t>(std::clamp<int64_t>(
            Attributes.IntegerValue("RemoteReadAhead", DefaultRemoteReadAhead), 1, INT32_MAX));
    }
    std::string PrivateDirectory = Attributes.Value("PrivateDirectory");
    Session.SetPrivateDirectory(PrivateDirectory.empty() ? platform::PlatformTempPath() : PrivateDirectory);
    Session.SetStrictChangeDetection(Attributes.BoolValue("StrictChangeDetection", false));
    Session.SetForceBufferFlush(Attributes.BoolValue("ForceBufferFlush", false));
    Session.SetLockRetries(static_cast<uint8_t>(std::clamp<int64_t>(Attributes.IntegerValue("LockRetryCount", 15), 0, 255)));
    Session.SetLockWait(
        static_cast<int16_t>(std::clamp<int64_t>(Attributes.IntegerValue("LockWaitTime", 100), 0, INT16_MAX)));
    Session.SetLockProtocol(0);
    Session.SetProgress(ProgressSteps);
    FDataSourceReadOnly = Attributes.BoolValue("ReadOnly", false);
    FCurCatalogName = CatalogNameFromText(Attributes.Value("CatalogName"));
}

bool TODBCConnection::CompleteAttributes(TODBCAttributeList& Attributes, SQLHWND WindowHandle,
                                         const std::string& User, const std::string& Password,
                                         const std::string& DataSourceName) {
    if (!Attributes.IsPresent("DSN") && !DataSourceName.empty()) Attributes.Add("DSN", DataSourceName);
    if (!Attributes.IsPresent("ConnectionType")) Attributes.Add("ConnectionType", "Local");
    if (IsRemoteConnectionType(Attributes)) {
        if (!Attributes.IsPresent("RemoteIPAddress")) Attributes.Add("RemoteIPAddress", "127.0.0.1");
        if (!Attributes.IsPresent("RemotePort")) Attributes.Add("RemotePort", std::to_string(DefaultRemotePort));
        if (!Attributes.IsPresent("UID")) Attributes.Add("UID", User);
        if (!Attributes.IsPresent("PWD")) Attributes.Add("PWD", Password);
        if (!Attributes.IsPresent("RemoteReadAhead")) {
            Attributes.Add("RemoteReadAhead", std::to_string(DefaultRemoteReadAhead));
        }
    }
    // Complete only with a catalog that names a directory (or the in-memory database): an
    // empty or blank value, a key without a value or a key that merely begins with
    // CatalogName is missing information, never the process's current directory.
    if (!CatalogNameFromText(Attributes.Value("CatalogName")).empty()) return true;
    // The configuration dialog comes with the setup library; until then a parent window
    // gets the answer of a dialog the user cancelled, as a machine without a display does.
    (void)WindowHandle;
    return false;
}

void TODBCConnection::AddTablePasswords(const TODBCAttributeList& Attributes) {
    for (const std::string& Password : Attributes.TablePasswords()) FSessionManager->AddPassword(Password);
}

void TODBCConnection::LogIn(const std::string& User, const std::string& Password, SQLHWND WindowHandle) {
    (void)WindowHandle;  // the login dialog comes with the setup library
    TOMBRIXSessionManager& Session = *FSessionManager;
    Session.Connect();
    if (!User.empty() && !Password.empty()) {
        Session.SetUserName(User);
        Session.SetPassword(Password);
    }
    Session.Login();
    Session.SetSessionParams();
    FState = csConnected;
}

// Logs a remote session in, or for a local one only hands over the table passwords.
void TODBCConnection::OpenSession(const TODBCAttributeList& Attributes, const std::string& User,
                                  const std::string& Password, SQLHWND WindowHandle) {
    if (FSessionManager->IsRemote()) LogIn(User, Password, WindowHandle);
    AddTablePasswords(Attributes);
}

void TODBCConnection::OpenCatalog() {
    // One database per connection: a second one opened over it would stay open unseen.
    if (FDatabaseManager != nullptr) throw EODBCDriverError("08002", "Connection name in use");
    TOMBRIXSessionManager& Session = *FSessionManager;
    if (Session.IsRemote()) {
        FDatabaseManager = Session.OpenDatabase(FCurCatalogName, "", false);
    } else if (SameTextIgnoringCase(FCurCatalogName, "Memory")) {
        FDatabaseManager = Session.OpenDatabase("Memory", "", false);
    } else {
        // The engine reads an empty path as the current directory; every road here refuses an
        // empty catalog name before, so this only keeps that promise.
        if (FCurCatalogName.empty()) throw EODBCDriverError("HY024", "Invalid attribute value");
        FDatabaseManager = Session.OpenDatabase("", FCurCatalogName, false);
    }
    FState = csOpenDatabase;
    // A directory the process cannot write opens as a read-only database (no lock file could
    // be made there): the connection says so.
    if (FDatabaseManager->ReadOnly()) FDataSourceReadOnly = true;
}

void TODBCConnection::CloseCatalog() {
    // Statements give up their engine statements and cursors before the database goes.
    if (FStatements)
        for (TODBCObjectUse& Use : FStatements->UseObjects()) static_cast<TODBCStatement*>(Use.Object())->Unprepare();
    if (FDatabaseManager != nullptr) {
        TOMBRIXDatabaseManager* Database = FDatabaseManager;
        FDatabaseManager = nullptr;
        FSessionManager->CloseDatabase(Database);
    }
    if (FState == csOpenDatabase) FState = csConnected;
}

void TODBCConnection::WriteConnectionString(const std::string& Text, SQLCHAR* OutConnectionString,
                                            SQLSMALLINT BufferLength, SQLSMALLINT* StringLength2Ptr) {
    SetCharBuffer(Text, OutConnectionString, BufferLength);
    StoreLength(StringLength2Ptr, static_cast<SQLLEN>(Text.size()));
}

// ---------------------------------------------------------------------------------------
// Connecting

SQLRETURN TODBCConnection::Connect(SQLCHAR* ServerName, SQLSMALLINT NameLength1, SQLCHAR* UserName,
                                   SQLSMALLINT NameLength2, SQLCHAR* Authentication, SQLSMALLINT NameLength3) {
    return Guard([&] {
        std::string Name = InputText(ServerName, NameLength1);
        std::string User = InputText(UserName, NameLength2);
        std::string Password = InputText(Authentication, NameLength3);
        CheckDataSourceName(Name);
        // The user name can come back as information, whose length is reported in 16 bits.
        if (User.size() > ODBC_MAX_NAME_LENGTH) throw EODBCDriverError("HY090", "Invalid string or buffer length");
        if (Name.empty() || !datasources::IsRegistered(Name)) {
            FDiag->SetError("IM002", "Data source not found");
            return;
        }
        if (FState == csOpenDatabase) {
            FDiag->SetError("08002", "Connection name in use");
            return;
        }
        TODBCAttributeList Attributes = datasources::Read(Name, true);
        // SQLConnect never prompts: a data source without a catalog is missing information.
        if (!CompleteAttributes(Attributes, nullptr, User, Password, Name)) {
            FDiag->SetError("IM007", "No data source or driver specified; dialog prohibited");
            return;
        }
        CheckReportedValues(Attributes);
        FDataSourceName = Name;
        ApplyAttributes(Attributes);
        OpenSession(Attributes, User, Password, nullptr);
        OpenCatalog();
    });
}

SQLRETURN TODBCConnection::DriverConnect(SQLHWND WindowHandle, SQLCHAR* InConnectionString, SQLSMALLINT StringLength1,
                                         SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                         SQLSMALLINT* StringLength2Ptr, SQLUSMALLINT DriverCompletion) {
    return Guard([&] {
        if (DriverCompletion != SQL_DRIVER_NOPROMPT && DriverCompletion != SQL_DRIVER_COMPLETE &&
            DriverCompletion != SQL_DRIVER_PROMPT && DriverCompletion != SQL_DRIVER_COMPLETE_REQUIRED) {
            FDiag->SetError("HY110", "Invalid driver completion");
            return;
        }
        CheckBufferLength(BufferLength);
        TODBCAttributeList Attributes =
            TODBCAttributeList::Parse(InputConnectionString(InConnectionString, StringLength1));
        // An open connection is refused whether or not the string names a data source:
        // connecting again would drop the open database (and any transaction in it).
        if (FState == csOpenDatabase) {
            FDiag->SetError("08002", "Connection name in use");
            return;
        }
        std::string Name = Attributes.Value("DSN");
        CheckDataSourceName(Name);
        // A name that is not registered makes a connection without a data source.
        if (Name.empty() || !datasources::IsRegistered(Name)) {
            Name.clear();
        } else {
            Attributes.MergeStored(datasources::Read(Name, true));
        }
        const bool MayPrompt = DriverCompletion != SQL_DRIVER_NOPROMPT;
        if (!CompleteAttributes(Attributes, MayPrompt ? WindowHandle : nullptr, Attributes.Value("UID"),
                                Attributes.Value("PWD"), Name)) {
            if (MayPrompt) {
                FDiag->SetError("IM008", "Dialog failed");
            } else {
                FDiag->SetError("IM007", "No data source or driver specified; dialog prohibited");
            }
            return;
        }
        CheckReportedValues(Attributes);
        const std::string Completed = Attributes.Join();
        CheckConnectionStringLength(Completed.size());
        FDataSourceName = Name;
        WriteConnectionString(Completed, OutConnectionString, BufferLength, StringLength2Ptr);
        ApplyAttributes(Attributes);
        OpenSession(Attributes, Attributes.Value("UID"), Attributes.Value("PWD"), WindowHandle);
        OpenCatalog();
    });
}

// Checks a browse request against the current step; false marks it invalid. Errors met on
// the way (an open connection, a failed login or catalog) are recorded here.
bool TODBCConnection::CheckBrowseRequest(TODBCAttributeList& Request) {
    auto BoolIfPresent = [&](std::string_view Key) { return !Request.IsPresent(Key) || IsBooleanText(Request.Value(Key)); };
    auto IntegerIfPresent = [&](std::string_view Key) {
        return !Request.IsPresent(Key) || IsIntegerText(Request.Value(Key));
    };
    auto Attempt = [&](auto&& Body) {
        try {
            Body();
            return true;
        } catch (...) {
            FDiag->ProcessError(std::current_exception());
            return false;
        }
    };
    switch (FBrowseStep) {
        case 1: {
            if (Request.IsPresent("DRIVER")) return true;
            std::string Name = Request.Value("DSN");
            if (!Name.empty() && datasources::IsRegistered(Name)) {
                FDataSourceName = Name;
                TODBCAttributeList Stored = datasources::Read(Name, true);
                Request.MergeStored(Stored);
                CompleteAttributes(Request, nullptr, {}, {}, Name);
                // The stored settings take part in the connection made later on.
                FBrowseAttributes->MergeStored(Request);
            } else {
                FDataSourceName.clear();
            }
            return true;
        }
        case 2: {
            std::string Type = Request.Value("ConnectionType");
            return Request.IsPresent("ConnectionType") && (SameTextIgnoringCase(Type, "Local") || SameTextIgnoringCase(Type, "Remote"));
        }
        case 3: {
            if (!(Request.IsPresent("RemoteHostName") || Request.IsPresent("RemoteIPAddress"))) return false;
            if (!(Request.IsPresent("RemoteService") || Request.IsPresent("RemotePort"))) return false;
            std::string Host = Request.Value("RemoteHostName");
            if (Host.empty()) Host = Request.Value("RemoteIPAddress");
            std::string Port = Request.Value("RemoteService");
            if (Port.empty()) Port = Request.Value("RemotePort");
            return !Host.empty() && !Port.empty() && IntegerIfPresent("RemotePort");
        }
        case 4: return BoolIfPresent("RemotePing") && IntegerIfPresent("RemoteReadAhead");
        case 5:
            if (!Request.IsPresent("UID") || !Request.IsPresent("PWD") || !BoolIfPresent("RemoteEncryption")) {
                return false;
            }
            return Attempt([&] {
                CheckReportedValues(*FBrowseAttributes);
                ApplyAttributes(*FBrowseAttributes);
                OpenSession(*FBrowseAttributes, Request.Value("UID"), Request.Value("PWD"), nullptr);
            });
        case 6:
            // A catalog that names no directory is no answer to this step.
            if (CatalogNameFromText(Request.Value("CatalogName")).empty()) return false;
            return Attempt([&] {
                CheckReportedValues(*FBrowseAttributes);
                ApplyAttributes(*FBrowseAttributes);
                if (!FSessionManager->IsRemote()) AddTablePasswords(*FBrowseAttributes);
                OpenCatalog();
            });
        case 7:
            if (Request.IsPresent("LockRetryCount")) return IsIntegerText(Request.Value("LockRetryCount"));
            return IntegerIfPresent("LockWaitTime");
        case 8:
            if (Request.IsPresent("ForceBufferFlush")) return IsBooleanText(Request.Value("ForceBufferFlush"));
            return BoolIfPresent("StrictChangeDetection");
        case 9: {
            if (!Request.IsPresent("PrivateDirectory")) return true;
            return platform::PlatformDirectoryExists(Request.Value("PrivateDirectory"));
        }
        default: return true;
    }
}

std::string TODBCConnection::BrowseRequest(const TODBCAttributeList& Request) {
    switch (FBrowseStep) {
        case 2: return "ConnectionType:Connection Type={Local,Remote};";
        case 3:
            return "RemoteHostName:Remote Host Name=" + BrowseValue(Request, "RemoteHostName") +
                   ";RemoteIPAddress:Remote IP Address=" + BrowseValue(Request, "RemoteIPAddress") +
                   ";RemotePort:Remote Port=" + BrowseValue(Request, "RemotePort") +
                   ";RemoteService:Remote Service=" + BrowseValue(Request, "RemoteService") + ";";
        case 4:
            return "RemotePing:Remote Ping={True,False};RemotePingInterval:Remote Ping Interval=" +
                   BrowseValue(Request, "RemotePingInterval") +
                   ";RemoteReadAhead:Remote Read-Ahead=" + BrowseValue(Request, "RemoteReadAhead") + ";";
        case 5:
            return "UID=?;PWD=?;*RemoteEncryption:Remote Encryption={True,False};"
                   "*RemoteEncryptionPassword: Remote Encryption Password=" +
                   BrowseValue(Request, "RemoteEncryptionPassword") + ";";
        case 6:
            // A remote session would offer the server's database names; it cannot get this
            // far until remote sessions log in.
            return "CatalogName:Catalog Name=" + BrowseChoices(Request, "MRUDatabase") +
                   ";*ReadOnly:Read-Only={True,False};";
        case 7:
            return "*LockRetryCount:Lock Retry Count=" + BrowseValue(Request, "LockRetryCount") +
                   ";*LockWaitTime:Lock Wait Time=" + BrowseValue(Request, "LockWaitTime") + ";";
        case 8:
            return "*ForceBufferFlush:Force Buffer Flush={True,False};"
                   "*StrictChangeDetection:Strict Change Detection={True,False};";
        case 9: return "*PrivateDirectory:Private Directory=" + BrowseChoices(Request, "MRUPrivateDirectory") + ";";
        default: return "*TablePassword:Table Password=?;";
    }
}

SQLRETURN TODBCConnection::BrowseConnect(SQLCHAR* InConnectionString, SQLSMALLINT StringLength1,
                                         SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                         SQLSMALLINT* StringLength2Ptr) {
    return Guard([&] {
        CheckBufferLength(BufferLength);
        TODBCAttributeList Request =
            TODBCAttributeList::Parse(InputConnectionString(InConnectionString, StringLength1));
        CheckDataSourceName(Request.Value("DSN"));
        // Until the walk has opened the catalog itself (step 6), an open connection means one
        // made another way meanwhile: the walk cannot open a second catalog over it.
        if (FBrowseStep <= 6 && FState == csOpenDatabase) {
            FDiag->SetError("08002", "Connection name in use");
            return;
        }
        // The gathered attributes are handed back whole at the end: they cannot grow past
        // what that output can report.
        CheckConnectionStringLength(FBrowseAttributes->JoinedLengthAfterMerge(Request));
        FBrowseAttributes->MergeReplacing(Request);
        if (!CheckBrowseRequest(Request)) {
            FDiag->SetSuccessInfo("01S00", "Invalid connection string attribute");
            FDiag->SetReturnCode(SQL_NEED_DATA);
            return;
        }
        if (FBrowseStep > 9) {
            WriteConnectionString(FBrowseAttributes->Join(), OutConnectionString, BufferLength, StringLength2Ptr);
            return;
        }
        ++FBrowseStep;
        // The remote steps are passed over for a local connection.
        while (FBrowseStep >= 3 && FBrowseStep <= 5 && !IsRemoteConnectionType(Request)) ++FBrowseStep;
        WriteConnectionString(BrowseRequest(Request), OutConnectionString, BufferLength, StringLength2Ptr);
        FDiag->SetReturnCode(SQL_NEED_DATA);
    });
}

void TODBCConnection::FreeStatementsAndDescriptors() {
    FStatements->FreeObjects();
    FDescriptors->FreeObjects();
}

void TODBCConnection::CloseAllDatabases() {
    CloseCatalog();
    // Every database the session still holds goes too, however often it was opened: the
    // connection's own is closed above, and any other would only have been left behind.
    uint32_t Handle = 0;
    while (TOMBRIXDatabaseManager* Database = FSessionManager->NextDatabase(Handle)) {
        for (uint16_t Uses = Database->UseCount(); Uses > 0; --Uses) FSessionManager->CloseDatabase(Database);
    }
}

SQLRETURN TODBCConnection::Disconnect() {
    return Guard([&] {
        struct TResetBrowse {
            TODBCConnection& Connection;
            ~TResetBrowse() {
                Connection.FBrowseStep = 1;
                Connection.FBrowseAttributes->Clear();
            }
        } ResetBrowse{*this};
        if (FState == csOpenDatabase && FDatabaseManager != nullptr && FDatabaseManager->InTransaction()) {
            FDiag->SetError("25000", "Invalid transaction state");
            return;
        }
        if (FState == csOpenDatabase) FreeStatementsAndDescriptors();
        CloseAllDatabases();
        if (FSessionManager->Connected()) FSessionManager->Disconnect();
        FState = csAllocated;
    });
}

SQLRETURN TODBCConnection::NativeSql(SQLCHAR* InStatementText, SQLINTEGER TextLength1, SQLCHAR* OutStatementText,
                                     SQLINTEGER BufferLength, SQLINTEGER* TextLength2Ptr) {
    return Guard([&] {
        // The first statement of the text, translated with escape scanning on.
        TODBCSQLScanner Scanner;
        const std::string Native = Scanner.NextStatement(InputText(InStatementText, TextLength1), true);
        if (OutStatementText != nullptr) SetCharBuffer(Native, OutStatementText, BufferLength);
        StoreLength(TextLength2Ptr, static_cast<SQLLEN>(Native.size()));
    });
}

}  // namespace ombrix
