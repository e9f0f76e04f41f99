// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks) in plain-C form.
#pragma once

#include <cstddef>
#include <cstdint>

// A newly allocated NUL-terminated text in *result (free it with std::free); its length,
// or -1 when no memory was available (then *result is null).
int64_t ZV_QD_base64_encode(const void* bytes, size_t length, char** result);
// Strict decoding of a NUL-terminated text: white space is skipped, anything else outside
// the alphabet fails. With a null target only the decoded length is computed. Returns the
// decoded length, or -1 for malformed text or a target that is too small.
int64_t ZV_QD_base64_decode(const char* text, uint8_t* target, size_t targetSize);
// 1 and the base64 text of the input's bytes (NUL-terminated) in output, which must hold
// 4 * ceil(n / 3) + 1 bytes; 0 for a null argument or an empty input (output untouched).
int ZV_EncodeAsBase64(const char* input, char* output);
