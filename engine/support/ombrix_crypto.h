// MD5 digests and the engine's default block cipher.
//
// TMD5Digest (RFC 1321, 16 bytes) marks table files with the engine signature, hashes
// records, checks passwords and keys the cipher. The default cipher is Blowfish (16 rounds,
// 8-byte blocks, each block taken as two big-endian 32-bit halves) in CBC mode with an
// all-zero initial vector. The engine manager reaches these routines through its crypto
// hooks; nothing else should call the Blowfish functions directly.
//
// Thread safety: the digest functions are pure. A Blowfish context carries its chaining
// value, so one context serves one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrix {

using TMD5Digest = std::array<uint8_t, 16>;

// The digest of Size bytes at Data, or of a text's bytes.
TMD5Digest MD5Digest(const void* Data, size_t Size);
TMD5Digest MD5Digest(std::string_view Text);

// The digest as 32 upper-case hexadecimal digits, the engine's text form of a digest.
std::string MD5DigestToHex(const TMD5Digest& Digest);

// A digest computed over several pieces.
class TMD5Context {
public:
    TMD5Context();
    void Update(const void* Data, size_t Size);
    // The digest of everything given so far; the context starts over afterwards.
    TMD5Digest Final();

private:
    alignas(8) unsigned char FState[128];
};

inline constexpr uint32_t OMBRIX_CIPHER_BLOCK_SIZE = 8;

// Size in bytes of a default cipher context: initial vector (8), chaining value (8), the four
// S-boxes (4096) and the P-array (72).
uint32_t BlowfishContextSize();

// Runs the key schedule on KeyLen bytes of Key into Context (BlowfishContextSize() bytes,
// aligned for 32-bit words) and sets the chain to the zero initial vector. Keys are used
// as given: a key shorter than one byte counts as one zero byte, and only the first 72
// bytes of a longer key can influence the schedule.
void BlowfishInit(void* Context, const void* Key, uint32_t KeyLen);

// One CBC step on the 8 bytes at Block, in place.
void BlowfishEncryptBlock(void* Context, void* Block);
void BlowfishDecryptBlock(void* Context, void* Block);

// Restarts the chain from the initial vector.
void BlowfishReset(void* Context);

}  // namespace ombrix
