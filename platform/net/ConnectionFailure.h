#pragma once

namespace platform::net {

// Whether a URL-domain failure means the server could not be reached or the
// way to it broke: no name, no connection, a connection lost, no answer in
// time or no secure connection. Such failures say nothing about what the
// server would have sent.
bool isConnectionFailure(long urlErrorCode);

} // namespace platform::net
