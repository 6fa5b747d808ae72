#pragma once

#include "flags.h"
#include "server/server.h"

namespace velko::cmd {

// Serves the HTTP(S) API of an opened server until SIGINT or SIGTERM, then drains.
Result<void> Serve(server::Server& opened, const Flags& flags);

}  // namespace velko::cmd
