/*
 * Wraps the nettle library's MD5 and Blowfish so that callers see just byte arrays and opaque
 * contexts. Digests come either from one call or from a TMD5Context fed piece by piece. The cipher
 * works on one 8-byte block per call and chains blocks through the context, so blocks must be
 * decrypted in the order they were encrypted, starting from the same chain value. BlowfishInit
 * must run on a context before the other cipher calls, and BlowfishReset begins a new chain under
 * the same key.
 */
#include "engine/support/ombrix_crypto.h"

#include <nettle/blowfish.h>
#include <nettle/md5.h>

#include <cstring>
#include <new>

namespace ombrix {

// FState is a raw byte array in which the constructor builds nettle's md5_ctx. These checks stop
// the build if that structure outgrows the array or needs stricter alignment.
static_assert(sizeof(md5_ctx) <= sizeof(TMD5Context), "TMD5Context storage too small for the MD5 state");
static_assert(alignof(md5_ctx) <= 8, "TMD5Context storage not aligned for the MD5 state");

TMD5Digest MD5Digest(const void* Data, size_t Size) {
    md5_ctx Context;
    md5_init(&Context);
    if (Size > 0) md5_update(&Context, Size, static_cast<const uint8_t*>(Data));
    TMD5Digest Digest;
    md5_digest(&Context, Digest.size(), Digest.data());
    return Digest;
}

TMD5Digest MD5Digest(std::string_view Text) { return MD5Digest(Text.data(), Text.size()); }

// Writes the high half of each byte first, so a byte 0xA7 becomes "A7".
std::string MD5DigestToHex(const TMD5Digest& Digest) {
    static constexpr char KHex[] = "0123456789ABCDEF";
    std::string Result(32, '0');
    for (size_t I = 0; I < Digest.size(); ++I) {
        Result[I * 2] = KHex[Digest[I] >> 4];
        Result[I * 2 + 1] = KHex[Digest[I] & 0x0F];
    }
    return Result;
}

namespace {

md5_ctx* AsMD5(unsigned char* State) { return std::launder(reinterpret_cast<md5_ctx*>(State)); }

}  // namespace

TMD5Context::TMD5Context() { md5_init(::new (FState) md5_ctx); }

void TMD5Context::Update(const void* Data, size_t Size) {
    if (Size > 0) md5_update(AsMD5(FState), Size, static_cast<const uint8_t*>(Data));
}

TMD5Digest TMD5Context::Final() {
    TMD5Digest Digest;
    md5_digest(AsMD5(FState), Digest.size(), Digest.data());  // also starts the state over
    return Digest;
}

namespace {

// The default cipher context. Its layout gives the 4184 bytes the context has always had.
struct TBlowfishContext {
    uint8_t InitVector[OMBRIX_CIPHER_BLOCK_SIZE];
    uint8_t Chain[OMBRIX_CIPHER_BLOCK_SIZE];
    blowfish_ctx Cipher;
};
static_assert(sizeof(TBlowfishContext) == 4184, "default cipher context must stay 4184 bytes");

TBlowfishContext* AsContext(void* Context) { return std::launder(static_cast<TBlowfishContext*>(Context)); }

}  // namespace

uint32_t BlowfishContextSize() { return sizeof(TBlowfishContext); }

void BlowfishInit(void* Context, const void* Key, uint32_t KeyLen) {
    auto* Ctx = ::new (Context) TBlowfishContext;
    std::memset(Ctx->InitVector, 0, sizeof(Ctx->InitVector));
    std::memset(Ctx->Chain, 0, sizeof(Ctx->Chain));
    static const uint8_t KZeroKey[1] = {0};
    if (KeyLen == 0 || Key == nullptr) {
        Key = KZeroKey;
        KeyLen = 1;
    }
    // The answer only reports a weak key; the schedule is complete either way.
    (void)blowfish_set_key(&Ctx->Cipher, KeyLen, static_cast<const uint8_t*>(Key));
}

// The chain is XORed in before the cipher runs, and the encrypted result becomes the chain for the
// next block. Encryption and decryption share this one chain value.
void BlowfishEncryptBlock(void* Context, void* Block) {
    TBlowfishContext* Ctx = AsContext(Context);
    uint8_t* Bytes = static_cast<uint8_t*>(Block);
    for (uint32_t I = 0; I < OMBRIX_CIPHER_BLOCK_SIZE; ++I) Bytes[I] ^= Ctx->Chain[I];
    blowfish_encrypt(&Ctx->Cipher, OMBRIX_CIPHER_BLOCK_SIZE, Bytes, Bytes);
    std::memcpy(Ctx->Chain, Bytes, OMBRIX_CIPHER_BLOCK_SIZE);
}

void BlowfishDecryptBlock(void* Context, void* Block) {
    TBlowfishContext* Ctx = AsContext(Context);
    uint8_t* Bytes = static_cast<uint8_t*>(Block);
    uint8_t Cipher[OMBRIX_CIPHER_BLOCK_SIZE];
    // The block is decrypted in place, so its encrypted form is saved first; it is the chain value
    // for the next block.
    std::memcpy(Cipher, Bytes, OMBRIX_CIPHER_BLOCK_SIZE);
    blowfish_decrypt(&Ctx->Cipher, OMBRIX_CIPHER_BLOCK_SIZE, Bytes, Bytes);
    for (uint32_t I = 0; I < OMBRIX_CIPHER_BLOCK_SIZE; ++I) Bytes[I] ^= Ctx->Chain[I];
    std::memcpy(Ctx->Chain, Cipher, OMBRIX_CIPHER_BLOCK_SIZE);
}

// The key schedule is untouched, so a new run of blocks does not need BlowfishInit again.
void BlowfishReset(void* Context) {
    TBlowfishContext* Ctx = AsContext(Context);
    std::memcpy(Ctx->Chain, Ctx->InitVector, OMBRIX_CIPHER_BLOCK_SIZE);
}

}  // namespace ombrix
