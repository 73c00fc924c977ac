/*
 * Copies the front question of a PromptQueue into plain values for QML. The queue's changed signal
 * and direct calls both lead to update(), which fills or clears the values before it emits
 * questionChanged(); answer() hands the choice back to the queue.
 */
#include "ui/current_prompt.h"

#include "ui/prompt_queue.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

namespace {

QString kindName(Prompt::Kind kind) {
  switch (kind) {
    case Prompt::Kind::sessionExpired:
      return u"sessionExpired"_s;
    case Prompt::Kind::revokeDevice:
      return u"revokeDevice"_s;
    case Prompt::Kind::billing:
      return u"billing"_s;
  }
  return {};
}

}  // namespace

CurrentPrompt::CurrentPrompt(PromptQueue* queue, QObject* parent) : QObject(parent), queue_(queue) {
  // Passes the stored texts, so on this path only a different serial counts as a change.
  if (queue_) connect(queue_, &PromptQueue::changed, this, [this] { update(texts_); });
}

void CurrentPrompt::update(const AppText& text) {
  const PendingPrompt* front = queue_ ? queue_->front() : nullptr;
  // 0 means that no question waits, and active() tests for it.
  const quint64 serial = front ? front->serial() : 0;
  if (serial == serial_ && text.locale() == texts_.locale()) return;
  texts_ = text;
  serial_ = serial;
  if (front) {
    // The question is worded in the session's language of the moment.
    const Prompt& prompt = front->prompt();
    const PromptWords words = promptWords(prompt, text.locale());
    kind_ = kindName(prompt.kind);
    title_ = words.title;
    text_ = words.text;
    rejectLabel_ = words.rejectLabel;
    acceptLabel_ = words.acceptLabel;
    dismissible_ = prompt.dismissible;
  } else {
    kind_.clear();
    title_.clear();
    text_.clear();
    rejectLabel_.clear();
    acceptLabel_.clear();
    dismissible_ = false;
  }
  Q_EMIT questionChanged();
}

void CurrentPrompt::answer(int answer) {
  if (queue_) queue_->answer(answer);
}

}  // namespace nimbo
