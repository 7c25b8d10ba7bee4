#pragma once

// A build with AddressSanitizer or ThreadSanitizer runs several times slower
// than a plain one, and slower still on a machine that runs the whole test
// suite at once. Limits on how long another process may take (a worker's
// start, a test's wait for an event) are written for a plain build and are
// this many times longer in a sanitized one, which only tests run.

namespace platform::foundation {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int sanitizedSlowdownFactor = 10;
#else
inline constexpr int sanitizedSlowdownFactor = 1;
#endif

} // namespace platform::foundation
