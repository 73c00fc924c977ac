/*
 * Builds each what() text once, at construction, as UTF-8, and keeps the separate parts for the
 * accessors.
 */
#include "program_run/process_errors.h"

#include <utility>

namespace nimbo {

// The base is initialized first, so message is still whole there and is moved only afterwards.
ProcessRunError::ProcessRunError(const QString& program, QString message)
    : std::runtime_error((program + QStringLiteral(": ") + message).toStdString()),
      message_(std::move(message)) {}

ProcessTimeout::ProcessTimeout(const QString& program, int limitMs)
    : std::runtime_error(
          QStringLiteral("%1 did not finish within %2 ms").arg(program).arg(limitMs).toStdString()),
      limitMs_(limitMs) {}

FileError::FileError(const QString& message) : std::runtime_error(message.toStdString()) {}

}  // namespace nimbo
