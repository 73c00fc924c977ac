// The account the service process runs as (Windows).
#pragma once

#include <vector>

namespace nimbo::tunnel {

// The binary SID of this process's user, empty when it cannot be read.
std::vector<unsigned char> processUserSid();

}  // namespace nimbo::tunnel
