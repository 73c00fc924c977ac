// The GUI's answer to the controller's questions: every prompt waits in a queue, the front one
// is shown as a modal dialog by the QML shell, and the dialog's button (or a click outside, when
// the prompt allows it) resolves the controller's waiting ask().
#pragma once

#include <QList>
#include <QObject>

#include "controller/user_prompts.h"

namespace nimbo {

class PendingPrompt : public QObject {
  Q_OBJECT

 public:
  PendingPrompt(Prompt prompt, quint64 serial, QObject* parent)
      : QObject(parent), prompt_(std::move(prompt)), serial_(serial) {}
  const Prompt& prompt() const { return prompt_; }
  quint64 serial() const { return serial_; }

 Q_SIGNALS:
  // 1 accept, 0 reject, -1 dismissed.
  void answered(int answer);

 private:
  Prompt prompt_;
  quint64 serial_;
};

class PromptQueue : public QObject, public UserPrompts {
  Q_OBJECT

 public:
  enum Answer { dismissed = -1, rejected = 0, accepted = 1 };

  using QObject::QObject;
  ~PromptQueue() override;

  QCoro::Task<std::optional<bool>> ask(Prompt prompt) override;

  bool hasPrompt() const { return !queue_.isEmpty(); }
  // The front prompt; null when nothing waits.
  const PendingPrompt* front() const { return queue_.isEmpty() ? nullptr : queue_.front(); }
  // Answers the front prompt. A dismissal of a prompt that does not allow one is ignored, and
  // so is an answer while nothing waits.
  void answer(int answer);

 Q_SIGNALS:
  void changed();

 private:
  QList<PendingPrompt*> queue_;
  // Tells one question from the next, also when both read the same.
  quint64 nextSerial_ = 1;
};

}  // namespace nimbo
