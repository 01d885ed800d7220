// Root class of engine objects and the engine's general (code-less) exceptions.
//
// Every engine class derives from TOMBRIXBaseObject so that object lists, stacks and
// handle tables can own and free any of them through one virtual destructor.
//
// Exceptions: EOMBRIXError carries a message and nothing else; it is what the support
// primitives and the settings object raise. EDatabaseError is the database-error family;
// the engine's coded error, EOMBRIXEngineError, derives from it (engine/core). The ODBC
// boundary tells these apart to choose a SQLSTATE, so the arithmetic and memory-access
// failures have their own classes.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace ombrix {

class TOMBRIXBaseObject {
public:
    TOMBRIXBaseObject() = default;
    TOMBRIXBaseObject(const TOMBRIXBaseObject&) = delete;
    TOMBRIXBaseObject& operator=(const TOMBRIXBaseObject&) = delete;
    virtual ~TOMBRIXBaseObject() = default;
};

class EOMBRIXError : public std::exception {
public:
    explicit EOMBRIXError(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

protected:
    std::string FMessage;
};

// Integer division by zero detected by engine code.
class EOMBRIXDivByZero : public EOMBRIXError {
public:
    using EOMBRIXError::EOMBRIXError;
};

// An invalid memory access or pointer operation detected by engine code.
class EOMBRIXAccessViolation : public EOMBRIXError {
public:
    using EOMBRIXError::EOMBRIXError;
};

class EDatabaseError : public EOMBRIXError {
public:
    using EOMBRIXError::EOMBRIXError;
};

}  // namespace ombrix
