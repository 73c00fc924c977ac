// The GUI's answer to the controller's questions: every prompt waits in a queue, the front one
// is shown as a modal dialog by the QML shell, and the dialog's button (or a click outside, when
// the prompt allows it) resolves the controller's waiting ask().
#pragma once

#include <QList>
#include <QObject>
#include <QVariantMap>

#include "controller/user_prompts.h"

namespace nimbo {

class PendingPrompt : public QObject {
  Q_OBJECT

 public:
  PendingPrompt(Prompt prompt, QObject* parent) : QObject(parent), prompt_(std::move(prompt)) {}
  const Prompt& prompt() const { return prompt_; }

 Q_SIGNALS:
  // 1 accept, 0 reject, -1 dismissed.
  void answered(int answer);

 private:
  Prompt prompt_;
};

class PromptQueue : public QObject, public UserPrompts {
  Q_OBJECT

 public:
  enum Answer { dismissed = -1, rejected = 0, accepted = 1 };

  using QObject::QObject;
  ~PromptQueue() override;

  QCoro::Task<std::optional<bool>> ask(Prompt prompt) override;

  bool hasPrompt() const { return !queue_.isEmpty(); }
  // The front prompt's kind and dismissible; empty when nothing waits. Its words come from
  // promptWords(), in the language of the moment.
  QVariantMap current() const;
  const Prompt* front() const { return queue_.isEmpty() ? nullptr : &queue_.front()->prompt(); }
  // Answers the front prompt. A dismissal of a prompt that does not allow one is ignored, and
  // so is an answer while nothing waits.
  void answer(int answer);

 Q_SIGNALS:
  void changed();

 private:
  QList<PendingPrompt*> queue_;
};

}  // namespace nimbo
