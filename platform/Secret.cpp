#include "platform/Secret.h"

#include <openssl/crypto.h>

namespace qk {

void wipe(std::string& secret) {
    // The whole capacity: a text that shrank keeps its old bytes beyond its size.
    if (secret.capacity() > 0) OPENSSL_cleanse(secret.data(), secret.capacity());
    secret.clear();
}

void wipe(std::optional<std::string>& secret) {
    if (secret) wipe(*secret);
    secret.reset();
}

}  // namespace qk
