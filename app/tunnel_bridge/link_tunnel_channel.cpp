#include "tunnel_bridge/link_tunnel_channel.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <string>

namespace nimbo {
namespace {

using tunnel::ChannelValue;

// What the handler answered, in plain standard types while it is still on the worker thread.
// The check finds a throwing call somewhere under the implicit members, whose parts (a JSON
// value, strings, an exception pointer) are all destroyed and moved without throwing.
struct WorkerAnswer : tunnel::ChannelAnswer {  // NOLINT(bugprone-exception-escape)
  void success(const ChannelValue& answer) override {
    kind = TunnelCallResult::Kind::success;
    value = answer.toJson();
  }
  void error(const std::string& errorCode, const std::string& errorMessage) override {
    kind = TunnelCallResult::Kind::error;
    code = errorCode;
    message = errorMessage;
  }
  void notImplemented() override { kind = TunnelCallResult::Kind::missingChannel; }

  TunnelCallResult::Kind kind = TunnelCallResult::Kind::missingChannel;
  Json value;
  std::string code;
  std::string message;
  std::exception_ptr failure;
};

std::shared_ptr<QThreadPool> makeWorker() {
  auto worker = std::make_shared<QThreadPool>();
  // One thread: the handler serves one call at a time, and queued calls keep their order.
  worker->setMaxThreadCount(1);
  return worker;
}

}  // namespace

LinkTunnelChannel::LinkTunnelChannel() : worker_(makeWorker()) {}

LinkTunnelChannel::LinkTunnelChannel(tunnel::TunnelChannelContext context)
    : context_(std::move(context)), worker_(makeWorker()) {}

LinkTunnelChannel::~LinkTunnelChannel() = default;

QCoro::Task<TunnelCallResult> LinkTunnelChannel::call(QString method, Json argument) {
  const std::shared_ptr<QThreadPool> worker = worker_;
  std::optional<tunnel::TunnelChannelContext> context = context_;
  std::string methodName = method.toStdString();
  ChannelValue value = ChannelValue::fromJson(argument);

  QFuture<WorkerAnswer> pending = QtConcurrent::run(
      worker.get(), [context = std::move(context), methodName = std::move(methodName),
                     value = std::move(value)]() {
        WorkerAnswer answer;
        try {
          if (context) {
            tunnel::handleTunnelCall(*context, methodName, value, answer);
          } else {
            tunnel::handleTunnelCall(methodName, value, answer);
          }
        } catch (...) {
          answer.failure = std::current_exception();
        }
        return answer;
      });
  const WorkerAnswer answer = co_await pending;

  if (answer.failure) std::rethrow_exception(answer.failure);
  switch (answer.kind) {
    case TunnelCallResult::Kind::success:
      co_return TunnelCallResult::successWith(answer.value);
    case TunnelCallResult::Kind::error:
      co_return TunnelCallResult::errorWith(QString::fromStdString(answer.code),
                                            QString::fromStdString(answer.message));
    case TunnelCallResult::Kind::missingChannel:
      break;
  }
  co_return TunnelCallResult::missing();
}

std::shared_ptr<TunnelChannel> registerTunnelChannel() {
  auto channel = std::make_shared<LinkTunnelChannel>();
  setTunnelChannel(channel);
  // The worker thread must be gone before the application object it belongs to.
  qAddPostRoutine([] { setTunnelChannel(nullptr); });
  return channel;
}

}  // namespace nimbo
