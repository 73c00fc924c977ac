// A reply of the subscription service, as the HTTP stack hands it over: the first line of the
// input is the reply's content type, the rest its body. The body goes through the same decoding
// and parsing as every reply, then through each record's reader and the node figures that the
// node-meta reply feeds.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "fuzz_check.h"
#include "json/json.h"
#include "nodes/proxy_node.h"
#include "service_api/api_client.h"
#include "service_api/errors.h"
#include "service_api/records.h"

namespace {

using nimbo::Json;

int DepthOf(const Json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const Json& element : value) deepest = std::max(deepest, DepthOf(element));
    return deepest + 1;
  }
  return 0;
}

void ReadRecords(const Json& reply) {
  const auto account = nimbo::AccountSnapshot::fromJson(reply);
  // An empty token means none: the session must not be replaced by an empty one.
  FUZZ_CHECK(!account.token || !account.token->isEmpty(), "empty token read as a token");
  (void)nimbo::ReferralSnapshot::fromJson(reply);
  (void)nimbo::AuthResult::fromJson(reply, QStringLiteral("sent@example.org"));
  (void)nimbo::RegisterResult::fromJson(reply);
  (void)nimbo::DeviceRegistration::fromJson(reply);
  (void)nimbo::requiresBillingAction(account.state);
  (void)nimbo::optionalText(reply, "error");

  const auto notices = nimbo::NotificationSnapshot::fromJson(reply);
  for (const auto& notice : notices.items) FUZZ_CHECK(!notice.level.isNull(), "notice level");
}

// The node-meta reply: every node's figures, with the measurements a probe can report.
void ReadNodeMeta(const Json& reply) {
  const Json& nodes = nimbo::member(reply, "nodes");
  if (!nodes.is_array()) return;
  for (const Json& element : nodes) {
    const Json node = nimbo::asMap(element);
    const QString tag = nimbo::textOr(node, "tag", QString());
    const auto meta = nimbo::NodeDisplayMeta::fromJson(node);
    const nimbo::ProxyNode base = nimbo::ProxyNode(tag).withDisplayMeta(meta);
    (void)base.regionLabel();
    (void)base.regionCode();
    const std::optional<std::int64_t> measurements[] = {
        std::nullopt,
        0,
        -1,
        1,
        200,
        300,
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min(),
        nimbo::asOptionalInt(nimbo::member(node, "measured"))};
    for (const auto& measured : measurements) {
      const nimbo::ProxyNode node = base.withMeasuredLatency(measured);
      const auto shown = node.effectiveLatencyMs();
      (void)node.scoreLatencyMs();
      if (measured && *measured > 0) {
        FUZZ_CHECK(shown && *shown >= 1, "a successful measurement shown as a failure");
        FUZZ_CHECK(*shown % 10 != 0, "a successful measurement shown as a round figure");
      } else {
        FUZZ_CHECK(shown == measured, "an unmeasured or failed node shown with a figure");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = std::min(input.find('\n'), input.size());
  const std::string_view contentType = input.substr(0, lineEnd);
  const std::string_view body = input.substr(std::min(lineEnd + 1, input.size()));

  const QString text = nimbo::decodeReplyBody(
      QByteArray(body.data(), static_cast<qsizetype>(body.size())),
      QByteArray(contentType.data(), static_cast<qsizetype>(contentType.size())));
  Json reply;
  try {
    reply = nimbo::parseReplyObject(text);
  } catch (const nimbo::JsonParseError&) {
    return 0;  // a reply that is not JSON is a typed failure, which is what callers expect
  }
  FUZZ_CHECK(reply.is_object(), "a reply read as something other than an object");
  FUZZ_CHECK(DepthOf(reply) <= nimbo::ApiClient::kMaxJsonDepth, "nesting beyond the limit");
  // What was read must write back out and read in again as the same value.
  const std::string dumped = reply.dump();
  FUZZ_CHECK(Json::parse(dumped) == reply, dumped);

  ReadRecords(reply);
  ReadNodeMeta(reply);
  return 0;
}
