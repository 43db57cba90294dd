#pragma once

#include "broker/broker.h"

namespace filebroker {

/// Serves request lines from `in` until it ends, one reply line on `out` for each, in order. No request
/// ends the loop; only the end of input does.
void serve(Broker& broker, int in, int out);

/// The reply to one request line (already within the size limit), as the loop would write it. Throws
/// nothing: every refusal, and an allocation that failed, becomes an error reply.
Reply answer(Broker& broker, std::string_view line);

}  // namespace filebroker
