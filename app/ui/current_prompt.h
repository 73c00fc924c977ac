// The question the controller waits on, as the dialog shows it: its texts in the session's
// language and the answer that resolves it. QML reaches it as Client.prompt.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include "text/app_text.h"

namespace nimbo {

class PromptQueue;

class CurrentPrompt : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The prompt is Client.prompt")

  // A question waits. Every other value belongs to it and is empty without one.
  Q_PROPERTY(bool active READ active NOTIFY questionChanged)
  // "sessionExpired", "revokeDevice" or "billing".
  Q_PROPERTY(QString kind READ kind NOTIFY questionChanged)
  Q_PROPERTY(QString title READ title NOTIFY questionChanged)
  Q_PROPERTY(QString text READ text NOTIFY questionChanged)
  Q_PROPERTY(QString rejectLabel READ rejectLabel NOTIFY questionChanged)
  Q_PROPERTY(QString acceptLabel READ acceptLabel NOTIFY questionChanged)
  // A click outside closes the dialog without an answer.
  Q_PROPERTY(bool dismissible READ dismissible NOTIFY questionChanged)

 public:
  enum Answer { dismissed = -1, rejected = 0, accepted = 1 };
  Q_ENUM(Answer)

  explicit CurrentPrompt(PromptQueue* queue, QObject* parent = nullptr);

  bool active() const { return serial_ != 0; }
  QString kind() const { return kind_; }
  QString title() const { return title_; }
  QString text() const { return text_; }
  QString rejectLabel() const { return rejectLabel_; }
  QString acceptLabel() const { return acceptLabel_; }
  bool dismissible() const { return dismissible_; }

  // Follows the queue's front question in the language of `text`.
  void update(const AppText& text);

  // 1 accept, 0 reject, -1 dismissed (honoured only where the question allows it).
  Q_INVOKABLE void answer(int answer);

 Q_SIGNALS:
  // Sent for every new question, also one that reads like the one before it, so that the
  // dialog opens again after answering.
  void questionChanged();

 private:
  QPointer<PromptQueue> queue_;
  AppText texts_;
  quint64 serial_ = 0;
  QString kind_;
  QString title_;
  QString text_;
  QString rejectLabel_;
  QString acceptLabel_;
  bool dismissible_ = false;
};

}  // namespace nimbo
