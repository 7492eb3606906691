// The process signal policy of the network layer.
//
// Set by a static initialiser before main and before any thread exists, so
// every thread inherits the blocked mask. Sends also pass MSG_NOSIGNAL; the
// policy covers writes that cannot (and any library that writes to a socket).
#pragma once

// Ignores SIGPIPE, SIGINT, SIGIO, SIGUSR1 and SIGUSR2, and blocks SIGINT,
// SIGPIPE, SIGUSR1 and SIGUSR2 in the calling thread. Idempotent.
void initSignalPolicy();
