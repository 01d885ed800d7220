// The driver library loaded as the driver manager loads it: dlopen and dlsym, so the
// tests see exactly the handle values and return codes the library itself produces.
#pragma once

#include <dlfcn.h>
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <stdexcept>
#include <string>

class DriverLibrary {
public:
    DriverLibrary() {
        FHandle = dlopen(OMBRIX_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (FHandle == nullptr) throw std::runtime_error(std::string("cannot load the driver: ") + dlerror());
#define OMBRIX_BIND(name) name = Bind<decltype(&::name)>(#name)
        OMBRIX_BIND(SQLAllocHandle);
        OMBRIX_BIND(SQLFreeHandle);
        OMBRIX_BIND(SQLGetEnvAttr);
        OMBRIX_BIND(SQLSetEnvAttr);
        OMBRIX_BIND(SQLEndTran);
        OMBRIX_BIND(SQLGetDiagRec);
        OMBRIX_BIND(SQLGetDiagField);
        OMBRIX_BIND(SQLPrepare);
        OMBRIX_BIND(SQLNumResultCols);
        OMBRIX_BIND(SQLGetInfo);
        OMBRIX_BIND(SQLGetDescField);
        OMBRIX_BIND(SQLConnect);
        OMBRIX_BIND(SQLDriverConnect);
        OMBRIX_BIND(SQLBrowseConnect);
        OMBRIX_BIND(SQLDisconnect);
        OMBRIX_BIND(SQLGetConnectAttr);
        OMBRIX_BIND(SQLSetConnectAttr);
        OMBRIX_BIND(ConfigDriver);
        OMBRIX_BIND(ConfigTranslator);
#undef OMBRIX_BIND
    }
    // The library stays loaded to the end of the process, as under a driver manager, so that
    // leak reports can name its functions.
    ~DriverLibrary() = default;

    void* Symbol(const char* Name) const { return dlsym(FHandle, Name); }

    decltype(&::SQLAllocHandle) SQLAllocHandle;
    decltype(&::SQLFreeHandle) SQLFreeHandle;
    decltype(&::SQLGetEnvAttr) SQLGetEnvAttr;
    decltype(&::SQLSetEnvAttr) SQLSetEnvAttr;
    decltype(&::SQLEndTran) SQLEndTran;
    decltype(&::SQLGetDiagRec) SQLGetDiagRec;
    decltype(&::SQLGetDiagField) SQLGetDiagField;
    decltype(&::SQLPrepare) SQLPrepare;
    decltype(&::SQLNumResultCols) SQLNumResultCols;
    decltype(&::SQLGetInfo) SQLGetInfo;
    decltype(&::SQLGetDescField) SQLGetDescField;
    decltype(&::SQLConnect) SQLConnect;
    decltype(&::SQLDriverConnect) SQLDriverConnect;
    decltype(&::SQLBrowseConnect) SQLBrowseConnect;
    decltype(&::SQLDisconnect) SQLDisconnect;
    decltype(&::SQLGetConnectAttr) SQLGetConnectAttr;
    decltype(&::SQLSetConnectAttr) SQLSetConnectAttr;
    decltype(&::ConfigDriver) ConfigDriver;
    decltype(&::ConfigTranslator) ConfigTranslator;

private:
    template <class T>
    T Bind(const char* Name) {
        void* Address = dlsym(FHandle, Name);
        if (Address == nullptr) throw std::runtime_error(std::string("missing export ") + Name);
        return reinterpret_cast<T>(Address);
    }
    void* FHandle;
};

// One library for the whole test program: the driver keeps one environment per process.
inline DriverLibrary& Driver() {
    static DriverLibrary Library;
    return Library;
}

inline uintptr_t H(SQLHANDLE Handle) { return reinterpret_cast<uintptr_t>(Handle); }
inline SQLHANDLE AsHandle(uintptr_t Value) { return reinterpret_cast<SQLHANDLE>(Value); }

// The first diagnostic record of a handle.
struct DiagRecord {
    SQLRETURN Result = SQL_ERROR;
    std::string State;
    SQLINTEGER Native = 0;
    std::string Message;
};

inline DiagRecord ReadDiag(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT Number = 1) {
    DiagRecord Record;
    SQLCHAR State[6] = {};
    SQLCHAR Message[1024] = {};
    SQLSMALLINT Length = 0;
    Record.Result = Driver().SQLGetDiagRec(HandleType, Handle, Number, State, &Record.Native, Message,
                                           sizeof(Message), &Length);
    Record.State = reinterpret_cast<char*>(State);
    Record.Message = reinterpret_cast<char*>(Message);
    return Record;
}
