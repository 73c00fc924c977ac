/*
 * Builds the exception's message from a code and an optional detail, and keeps both as separate
 * values.
 */
#include "sing_box/sing_box_core_exception.h"

namespace nimbo {
namespace {

std::string describe(const QString& code, const std::optional<QString>& detail) {
  std::string text = "SingBoxCoreException(" + code.toStdString();
  if (detail && !detail->isEmpty()) text += ", " + detail->toStdString();
  return text + ")";
}

}  // namespace

// The base is initialised first, so describe reads both arguments before they are moved from.
SingBoxCoreException::SingBoxCoreException(QString code, std::optional<QString> detail)
    : std::runtime_error(describe(code, detail)),
      code_(std::move(code)),
      detail_(std::move(detail)) {}

}  // namespace nimbo
