// Questions the controller asks the user, and the outside facilities it hands work to. The GUI
// implements them in QML, the command line on the terminal, tests with fakes.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>

#include "vocabulary/enums.h"

namespace nimbo {

// A question, by its kind and the pieces that vary; promptWords() gives its words in a language.
struct Prompt {
  enum class Kind { sessionExpired, revokeDevice, billing };
  Kind kind;
  // revokeDevice: the device's name, none when it is this computer. billing: the account state
  // text of the snapshot ("expired", "traffic_exceeded", ...).
  std::optional<QString> subject;
  // A click outside the dialog closes it without an answer.
  bool dismissible = false;
};

struct PromptWords {
  QString title;
  QString text;
  QString rejectLabel;  // answers false
  QString acceptLabel;  // answers true (the emphasised button)
};

PromptWords promptWords(const Prompt& prompt, AppLocale locale);

class UserPrompts {
 public:
  virtual ~UserPrompts() = default;
  // The answer: true for the accept button, false for the reject button, none when dismissed.
  virtual QCoro::Task<std::optional<bool>> ask(Prompt prompt) = 0;
};

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // Opens the address in the default browser; false when that could not be done.
  virtual bool open(const QUrl& url) = 0;
};

class ClipboardSink {
 public:
  virtual ~ClipboardSink() = default;
  virtual void setText(const QString& text) = 0;
};

}  // namespace nimbo
