// The configuration guard, shared by the tunnel service and the client. The service runs the core
// as root / LocalSystem on a configuration that an ordinary user wrote, and the client runs it on
// one the subscription service sent: only what a core of this product needs may pass. Sections
// and types are allowed by name; every option that would make the core read, write, run or
// download at a place the caller chose, listen beyond loopback or on a privileged port, steer
// other users' traffic, or mark or bind the core's own sockets, is refused, except the log
// file option, which is dropped because the service captures the core's output itself. The
// privileged service refuses such a configuration; the client drops the offending options (a
// hostile subscription service must not keep the user from connecting).
//
// Names are compared the way the core's JSON decoder matches them: a name that is not an exact
// field name still matches one that equals it without regard to case, and of two such names the
// later wins. The guard therefore refuses names outside ASCII (Unicode folding would take "ſ" for
// "s" and the Kelvin sign for "k") and any object holding two names that are equal when folded,
// and compares the rest folded.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo::tunnel {

// Largest configuration the service reads.
inline constexpr std::size_t kMaxConfigBytes = std::size_t{4} * 1024 * 1024;

enum class GuardPolicy {
  // The first offending option refuses the whole configuration.
  refuse,
  // Offending options are removed, each named in `dropped`: a member where that leaves a sound
  // entry, else the whole list entry (an inbound that would listen everywhere without its
  // address, a rule that would match everyone without its user selector), and whatever the
  // configuration holds besides an object becomes an empty one.
  drop,
};

struct GuardOptions {
  GuardPolicy policy = GuardPolicy::refuse;
  // The user the core runs for. Per-user routing selectors (include_uid, exclude_uid, their
  // ranges, and the rules' user and user_id) may name this user only; without one, every such
  // selector is refused.
  std::optional<unsigned long> callerUid;
  // The caller's login name, for the rules' "user" selector.
  std::string callerName;
};

struct GuardedConfig {
  // The configuration to run (compact JSON) when nothing was refused. When dropping, its names
  // are the folded ones the checks read.
  std::string config;
  // Why the configuration was refused, naming the first refused option, for example
  // "option experimental.cache_file.path is not allowed" or "not valid JSON (...)"; empty when
  // the configuration passed.
  std::string refused;
  // Options that were dropped, for example "log.output", or with the drop policy
  // "outbounds[3].type \"tor\"".
  std::vector<std::string> dropped;
};

GuardedConfig guardCoreConfig(std::string_view text, const GuardOptions& options = {});
// The same for a configuration at hand as a value.
GuardedConfig guardParsedCoreConfig(const nlohmann::ordered_json& config,
                                    const GuardOptions& options = {});

}  // namespace nimbo::tunnel
