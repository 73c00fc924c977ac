// Where `nimbo` writes: results to standard output, errors and notices to standard error. Every
// line is flushed at once, so a supervising script sees status changes as they happen.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>

#include "cli/terminal_text.h"
#include "json/json.h"

namespace nimbo::cli {

class Console {
 public:
  Console(std::FILE* out = stdout, std::FILE* err = stderr) : out_(out), err_(err) {}
  virtual ~Console() = default;

  // One line (a line break is added), with its control characters made harmless: the text
  // often holds what the service sent.
  void print(const QString& line) { write(out_, terminalSafe(line).toUtf8()); }
  void printError(const QString& line) { write(err_, terminalSafe(line).toUtf8()); }
  // The document, two-space indented. The JSON writer escapes every control character.
  void printJson(const Json& document);
  // The document on one line, for streams of events.
  void printJsonLine(const Json& document);

 protected:
  virtual void write(std::FILE* stream, const QByteArray& line);

 private:
  std::FILE* out_;
  std::FILE* err_;
};

}  // namespace nimbo::cli
