// Loopback addresses the tests point clients at.
#pragma once

#include <string>

namespace qk::test {

// A loopback port that nothing listens on (bound, read back, released).
int closedLoopbackPort();
// A name of this machine other than "localhost" that resolves to 127.0.0.1, or "": requests to
// localhost and 127.0.0.1 never use a proxy, requests to this name do.
std::string proxiedLoopbackName();

}  // namespace qk::test
