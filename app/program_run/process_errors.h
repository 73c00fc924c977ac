// Failures of outside programs and of the files the controllers keep. what() is the platform's
// own wording, prefixed with the program or path it concerns.
#pragma once

#include <QString>
#include <stdexcept>

namespace nimbo {

// A program could not be started, or it reported a failure that its caller treats as one.
// message() is the text without the program's name.
class ProcessRunError : public std::runtime_error {
 public:
  ProcessRunError(const QString& program, QString message);
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// A program did not finish within its time limit. It has been killed.
class ProcessTimeout : public std::runtime_error {
 public:
  ProcessTimeout(const QString& program, int limitMs);
  int limitMs() const { return limitMs_; }

 private:
  int limitMs_;
};

// A file or folder could not be created, written or removed.
class FileError : public std::runtime_error {
 public:
  explicit FileError(const QString& message);
};

}  // namespace nimbo
