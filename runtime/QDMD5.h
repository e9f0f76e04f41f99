// The library's own MD5 (RFC 1321), used for the source identifier and Digest authentication.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZV_QD_MD5_CTX {
    uint32_t state[4];   // A, B, C, D
    uint32_t count[2];   // number of bits, modulo 2^64, low word first
    uint8_t buffer[64];  // input not yet transformed
};

void ZV_QD_MD5Init(ZV_QD_MD5_CTX* context);
// Any length, in as many calls as the caller likes.
void ZV_QD_MD5Update(ZV_QD_MD5_CTX* context, const void* input, size_t length);
// Pads, writes the 16-byte digest and clears the context.
void ZV_QD_MD5Final(uint8_t digest[16], ZV_QD_MD5_CTX* context);
// One 64-byte block into the state.
void ZV_QD_MD5Transform(uint32_t state[4], const uint8_t block[64]);
// One-shot digest; output must be given.
void ZV_QD_MD5(const void* bytes, size_t length, uint8_t output[16]);
