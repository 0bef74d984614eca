#pragma once

// How the FTP transport turns libcurl's results and the server's replies into the reason codes
// of InternetGetLastError, and the one place that records the last error.

#include "session/inettypes.h"

#include <curl/curl.h>

#include <cstddef>

namespace larkspan::inet
{

struct Operation;

/// Records `error` as the last error and returns false / null.
bool fail(DWORD error);
std::nullptr_t failNull(DWORD error);
/// Records success and returns true.
bool succeed();
DWORD lastError();

/// The reason code for a finished operation that failed.
DWORD errorOf(const Operation& op);

/// Ends a call on the reply `code` to the last command of `op`: no reply at all (0) fails with
/// the error of the exchange, a reply other than 2xx as the server's refusal.
bool commandResult(const Operation& op, long code);

} // namespace larkspan::inet
