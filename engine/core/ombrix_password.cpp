/*
 * Hashes the password once at construction and has the engine build a cipher context from that
 * digest, which Encrypt and Decrypt then pass back. Stored digests are made and checked on copies.
 */
#include "engine/core/ombrix_password.h"

#include "engine/core/ombrix_engine_manager.h"

namespace ombrix {

// FDigest must read FPassword, not the moved-from parameter, so FPassword has to stay declared
// first.
TOMBRIXPassword::TOMBRIXPassword(std::string Password)
    : FPassword(std::move(Password)), FDigest(MD5Digest(std::string_view(FPassword))) {
    Engine().CryptoInit(FDigest.data(), static_cast<uint32_t>(FDigest.size()), FData, FDataBytes);
}

void TOMBRIXPassword::Encrypt(void* Buffer, uint32_t BufferSize) const {
    Engine().Encrypt(FData.get(), Buffer, BufferSize);
}

void TOMBRIXPassword::Decrypt(void* Buffer, uint32_t BufferSize) const {
    Engine().Decrypt(FData.get(), Buffer, BufferSize);
}

TMD5Digest TOMBRIXPassword::StoredDigest() const {
    TMD5Digest Stored = FDigest;
    Encrypt(Stored.data(), static_cast<uint32_t>(Stored.size()));
    return Stored;
}

bool TOMBRIXPassword::CompareDigest(const TMD5Digest& Stored) const {
    TMD5Digest Plain = Stored;
    Decrypt(Plain.data(), static_cast<uint32_t>(Plain.size()));
    return Plain == FDigest;
}

}  // namespace ombrix
