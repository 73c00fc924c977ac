// The core configuration guard, both ways it is used: refusing (the tunnel service) and dropping
// (the client). The first byte of the input picks the caller the guard judges for; the rest is
// the configuration text.
//
// What must hold: a configuration that passed is passed again unchanged (the guard's output is
// a fixed point, so nothing it let through depends on the order of its checks); whatever the
// dropping guard leaves passes the refusing one, unchanged; and the dropping guard refuses
// nothing it could parse.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "tunnel_link/config_guard.h"

namespace {

using nimbo::tunnel::guardCoreConfig;
using nimbo::tunnel::GuardOptions;
using nimbo::tunnel::GuardPolicy;

GuardOptions CallerOf(std::uint8_t choice, GuardPolicy policy) {
  GuardOptions options;
  options.policy = policy;
  switch (choice % 3) {
    case 0:
      break;  // no caller known: every per-user selector is refused
    case 1:
      options.callerUid = 1000;
      options.callerName = "user";
      break;
    default:
      options.callerUid = 0;
      options.callerName = "root";
      break;
  }
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const GuardOptions refusing = CallerOf(data[0], GuardPolicy::refuse);
  const GuardOptions dropping = CallerOf(data[0], GuardPolicy::drop);

  const auto refused = guardCoreConfig(text, refusing);
  if (refused.refused.empty()) {
    const auto again = guardCoreConfig(refused.config, refusing);
    FUZZ_CHECK(again.refused.empty(), "passed once, refused the second time: " + again.refused);
    FUZZ_CHECK(again.config == refused.config, again.config);
    FUZZ_CHECK(again.dropped.empty(), "dropped from a configuration that passed");
  } else {
    FUZZ_CHECK(refused.config.empty(), "a refused configuration came with a text to run");
  }

  const auto dropped = guardCoreConfig(text, dropping);
  if (dropped.config.empty()) {
    // Only a text that is no JSON at all, or nested too deeply, is beyond cleaning.
    FUZZ_CHECK(!refused.refused.empty(), "the dropping guard refused what the other passed");
    return 0;
  }
  const auto cleaned = guardCoreConfig(dropped.config, refusing);
  FUZZ_CHECK(cleaned.refused.empty(),
             "left after dropping, yet refused: " + cleaned.refused + "\n" + dropped.config);
  FUZZ_CHECK(cleaned.config == dropped.config, cleaned.config);
  if (refused.refused.empty()) {
    FUZZ_CHECK(dropped.dropped == refused.dropped, "dropped more than the refusing guard");
  }
  return 0;
}
