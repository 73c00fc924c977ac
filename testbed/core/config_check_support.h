// Readers and message builders behind config_check.cpp: typed member access that fails with
// the decoder's wording ("outbounds[2].server_port: json: cannot unmarshal string into Go
// value of type uint16"), deprecation notes, and small value parsers.
#pragma once

#include "config_check.h"
#include "platform.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo::standin {

// Thrown inside the checker and turned into the report's failure.
struct FailureSignal {
  ConfigFailure failure;
};
[[noreturn]] void fail(FailureStage stage, std::string message);

// A feature the core still runs but announces; fatal unless ENABLE_DEPRECATED_<env>=true.
struct Deprecation {
  const char* description;
  const char* since;
  const char* removal;
  const char* env;
  const char* link;
};
std::string deprecationMessage(const Deprecation& note);
// The environment switch is read the way the core reads booleans (1, t, T, true, TRUE, True).
bool deprecationAllowed(const Deprecation& note);

std::string lowerCase(std::string_view text);
// A member of the root object; keys of the root are matched without regard to case.
const Json* topLevelSection(const Json& root, std::string_view key);

std::string unknownField(const std::string& key);
std::string cannotUnmarshal(const Json& value, const std::string& goType);

// The readers take the JSON path of the parent ("inbounds[0]") for their messages and the
// file path for the "decode config at FILE: " prefix. A missing or null member is absent.
const Json* objectMember(const Json* value, const std::string& where, const std::string& file);
const Json& arrayValue(const Json* value, const std::string& where, const std::string& file);
const Json& arrayMember(const Json* parent, const char* key, const std::string& where,
                        const std::string& file);
std::optional<std::string> expectString(const Json* parent, const char* key,
                                        const std::string& where, const std::string& file);
void expectBool(const Json* parent, const char* key, const std::string& where,
                const std::string& file);
void expectPort(const Json* parent, const char* key, const std::string& where,
                const std::string& file);
// A member that holds one string or a list of strings.
std::vector<std::string> stringList(const Json* parent, const char* key, const std::string& where,
                                    const std::string& file);

bool isIpPrefix(std::string_view text);
// Go duration text with the core's extra day unit: "7d", "1h30m", "90s", "0".
bool isGoDuration(std::string_view text);
// Go's complaint about a duration text (time.ParseDuration's), empty when it reads.
std::string goDurationError(std::string_view text);
// Parses JSON text (comments allowed). Empty when it parses; otherwise the decoder's
// complaint with its place, e.g. "unexpected EOF" or "invalid character 'l' looking for
// beginning of object key string: row 1, column 3".
std::string parseJsonText(const std::string& text, Json& parsed);

// Rule-set tags a rule (and the rules nested in a logical rule) refers to.
std::vector<std::string> ruleSetReferences(const Json& rule);
// The tag of an inbound, outbound or DNS server; the core names untagged ones by their index.
std::string tagOf(const Json& entry, std::size_t index);
// The DNS server a domain resolver option names: the text itself or the object's "server".
std::string resolverTag(const Json& value);

}  // namespace nimbo::standin
