// The engine's compression hooks and their default zlib routines.
//
// BLOB values, backup streams and remote frames are compressed through these two calls
// only. Whatever goes wrong inside them, in a hook or in zlib, including a failed
// allocation, comes out as one engine error: 15001 for compressing, 15002 for
// uncompressing.
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"

namespace ombrix {

namespace {

// Growth steps of the output buffers.
constexpr size_t kCompressStep = 256;
constexpr size_t kDecompressStep = 65536;

struct TDeflateStream {
    z_stream Stream{};
    bool Open = false;
    ~TDeflateStream() {
        if (Open) deflateEnd(&Stream);
    }
};

struct TInflateStream {
    z_stream Stream{};
    bool Open = false;
    ~TInflateStream() {
        if (Open) inflateEnd(&Stream);
    }
};

// Answers false on any zlib failure.
bool ZlibCompress(const void* InBuffer, uint32_t InBytes, uint8_t Level, std::vector<uint8_t>& OutBuffer) {
    if (Level > 9) return false;
    TDeflateStream Deflate;
    if (deflateInit(&Deflate.Stream, Level) != Z_OK) return false;
    Deflate.Open = true;
    // The first guess holds any input: a tenth more than the input and room for the stream
    // header and trailer, rounded down to whole steps.
    const uint64_t FirstSize = (static_cast<uint64_t>(InBytes) + InBytes / 10 + 267) / kCompressStep * kCompressStep;
    OutBuffer.assign(static_cast<size_t>(FirstSize), 0);
    z_stream& S = Deflate.Stream;
    S.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(InBuffer));
    S.avail_in = InBytes;
    S.next_out = OutBuffer.data();
    S.avail_out = static_cast<uInt>(OutBuffer.size());
    for (;;) {
        const int Result = deflate(&S, Z_FINISH);
        if (Result == Z_STREAM_END) break;
        if ((Result != Z_OK && Result != Z_BUF_ERROR) || S.avail_out != 0) return false;
        OutBuffer.resize(OutBuffer.size() + kCompressStep);
        S.next_out = OutBuffer.data() + S.total_out;
        S.avail_out = static_cast<uInt>(OutBuffer.size() - S.total_out);
    }
    OutBuffer.resize(S.total_out);
    OutBuffer.shrink_to_fit();
    return true;
}

bool ZlibDecompress(const void* InBuffer, uint32_t InBytes, std::vector<uint8_t>& OutBuffer) {
    TInflateStream Inflate;
    z_stream& S = Inflate.Stream;
    S.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(InBuffer));
    S.avail_in = InBytes;
    if (inflateInit(&S) != Z_OK) return false;
    Inflate.Open = true;
    OutBuffer.assign(kDecompressStep, 0);
    S.next_out = OutBuffer.data();
    S.avail_out = static_cast<uInt>(OutBuffer.size());
    for (;;) {
        const int Result = inflate(&S, Z_NO_FLUSH);
        if (Result == Z_STREAM_END) break;
        if (Result != Z_OK && Result != Z_BUF_ERROR) return false;  // corrupt data, no memory, a dictionary
        if (S.avail_out != 0) return false;  // room left but no more input: the stream is cut short
        OutBuffer.resize(OutBuffer.size() + kDecompressStep);
        S.next_out = OutBuffer.data() + S.total_out;
        S.avail_out = static_cast<uInt>(OutBuffer.size() - S.total_out);
    }
    OutBuffer.resize(S.total_out);
    OutBuffer.shrink_to_fit();
    return true;
}

}  // namespace

void TOMBRIXEngineManager::Compress(const void* InBuffer, uint32_t InBytes, uint8_t Level,
                                    std::vector<uint8_t>& OutBuffer) {
    bool Failed = false;
    try {
        if (OnCompress) {
            OnCompress(InBuffer, InBytes, Level, OutBuffer);
        } else {
            Failed = !ZlibCompress(InBuffer, InBytes, Level, OutBuffer);
        }
    } catch (...) {
        Failed = true;
    }
    if (Failed) {
        OutBuffer.clear();
        RaiseError(OMBRIX_COMPRESS);
    }
}

void TOMBRIXEngineManager::Decompress(const void* InBuffer, uint32_t InBytes, std::vector<uint8_t>& OutBuffer) {
    bool Failed = false;
    try {
        if (OnDecompress) {
            OnDecompress(InBuffer, InBytes, OutBuffer);
        } else {
            Failed = !ZlibDecompress(InBuffer, InBytes, OutBuffer);
        }
    } catch (...) {
        Failed = true;
    }
    if (Failed) {
        OutBuffer.clear();
        RaiseError(OMBRIX_UNCOMPRESS);
    }
}

}  // namespace ombrix
