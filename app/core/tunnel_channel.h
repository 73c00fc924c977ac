// How the client library reaches the runner's tunnel channel "nimbo_client/tunnel". The runner
// registers its implementation once at start-up; a client without a runner (or a runner without
// the channel) has none, which callers see as a missing channel, not as an error answer.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <stdexcept>

#include "json/json.h"

namespace nimbo {

// The outcome of one call on the channel.
class TunnelCallResult {
 public:
  enum class Kind {
    // The runner answered with a value (null or a map).
    success,
    // The runner answered with an error made of a code, a message and a details value.
    error,
    // Nobody on the runner side handles the call: no channel, or a method it does not know.
    missingChannel,
  };

  static TunnelCallResult successWith(Json value) {
    TunnelCallResult result(Kind::success);
    result.value_ = std::move(value);
    return result;
  }
  static TunnelCallResult errorWith(QString code, QString message, Json details = nullptr) {
    TunnelCallResult result(Kind::error);
    result.code_ = std::move(code);
    result.message_ = std::move(message);
    result.details_ = std::move(details);
    return result;
  }
  static TunnelCallResult missing() { return TunnelCallResult(Kind::missingChannel); }

  Kind kind() const { return kind_; }
  bool isSuccess() const { return kind_ == Kind::success; }
  bool isError() const { return kind_ == Kind::error; }
  bool isMissingChannel() const { return kind_ == Kind::missingChannel; }

  // The success value; null for the other kinds.
  const Json& value() const { return value_; }
  // The error answer's parts; empty (null) for the other kinds.
  const QString& code() const { return code_; }
  const QString& message() const { return message_; }
  const Json& details() const { return details_; }

 private:
  explicit TunnelCallResult(Kind kind) : kind_(kind) {}

  Kind kind_;
  Json value_;
  QString code_;
  QString message_;
  Json details_;
};

class TunnelChannel {
 public:
  virtual ~TunnelChannel() = default;
  // Calls `method` with `argument` (null or a map of strings) and waits for the answer. Resumes
  // on the calling (UI) thread. Failures other than the three answer kinds are thrown.
  virtual QCoro::Task<TunnelCallResult> call(QString method, Json argument) = 0;
};

// Thrown where a caller needs the channel and the runner has none.
class TunnelChannelMissing : public std::runtime_error {
 public:
  TunnelChannelMissing() : std::runtime_error("The runner has no tunnel channel.") {}
};

// The channel of this process; the runner sets it once at start-up. Null when none is set.
void setTunnelChannel(std::shared_ptr<TunnelChannel> channel);
std::shared_ptr<TunnelChannel> tunnelChannel();

}  // namespace nimbo
