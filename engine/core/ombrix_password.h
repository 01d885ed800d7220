// A table password with its digest and cipher context.
//
// The key of a table's cipher is the MD5 digest of the password text. An encrypted table
// stores Encrypt(MD5(password)) under that key; a password matches when decrypting the
// stored 16 bytes gives its MD5.
//
// Thread safety: the cipher context carries the CBC chain, so one password object serves
// one thread at a time (its table's locks serialise the users).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/support/ombrix_crypto.h"
#include "engine/support/ombrix_base.h"

namespace ombrix {

class TOMBRIXPassword : public TOMBRIXBaseObject {
public:
    explicit TOMBRIXPassword(std::string Password);

    const std::string& Password() const { return FPassword; }
    const TMD5Digest& Digest() const { return FDigest; }
    void* Data() const { return FData.get(); }
    uint32_t DataBytes() const { return FDataBytes; }

    // Enciphers or deciphers the whole 8-byte blocks of a buffer, each call starting from
    // the initial vector; a trailing partial block is left as it is.
    void Encrypt(void* Buffer, uint32_t BufferSize) const;
    void Decrypt(void* Buffer, uint32_t BufferSize) const;

    // The value stored in an encrypted table's header: Encrypt(MD5(password)).
    TMD5Digest StoredDigest() const;
    // Whether a stored header value belongs to this password.
    bool CompareDigest(const TMD5Digest& Stored) const;
    bool ComparePassword(const std::string& Other) const { return FPassword == Other; }

private:
    std::string FPassword;
    TMD5Digest FDigest;
    std::unique_ptr<uint8_t[]> FData;
    uint32_t FDataBytes = 0;
};

}  // namespace ombrix
