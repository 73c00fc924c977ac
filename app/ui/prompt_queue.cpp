#include "ui/prompt_queue.h"

#include <QCoroSignal>

namespace nimbo {

PromptQueue::~PromptQueue() {
  // Questions still open when the window goes away count as dismissed, so no caller waits
  // forever on a dialog that can no longer be answered.
  const QList<PendingPrompt*> open = std::exchange(queue_, {});
  for (PendingPrompt* pending : open) Q_EMIT pending->answered(dismissed);
}

QCoro::Task<std::optional<bool>> PromptQueue::ask(Prompt prompt) {
  auto* pending = new PendingPrompt(std::move(prompt), nextSerial_++, this);
  queue_.append(pending);
  if (queue_.size() == 1) Q_EMIT changed();
  const int answer = co_await qCoro(pending, &PendingPrompt::answered);
  pending->deleteLater();
  if (answer == accepted) co_return true;
  if (answer == rejected) co_return false;
  co_return std::nullopt;
}

void PromptQueue::answer(int answer) {
  if (queue_.isEmpty()) return;
  PendingPrompt* front = queue_.front();
  if (answer != accepted && answer != rejected) {
    if (!front->prompt().dismissible) return;
    answer = dismissed;
  }
  queue_.removeFirst();
  Q_EMIT changed();
  Q_EMIT front->answered(answer);
}

}  // namespace nimbo
