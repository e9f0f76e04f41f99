// The machine-and-user identifier sent as "X-Source-Id", and the plain-C base64 and MD5
// it is built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// 1 and the 24-character identifier in a 32-byte buffer, or 0 (the buffer then starts with NUL).
int ZV_GetEncodedSourceID(char output[32]);
// The identifier, or nullopt when none can be made.
std::optional<std::string> ZV__encodedSourceId();
// The identifier for a given login name and hardware address (the step
// ZV_GetEncodedSourceID takes after asking the system); 0 for a null or empty login name.
int ZV__encodedSourceIDFor(const char* loginName, const uint8_t hardwareAddress[6], char output[32]);
