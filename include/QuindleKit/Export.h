// What the shared library exports. It is built with hidden visibility, so only what a public
// header marks QK_EXPORT (classes as a whole, free functions, constants) is seen by a host.
#pragma once

#define QK_EXPORT __attribute__((visibility("default")))
