#include "core/sing_box_core_exception.h"

namespace nimbo {
namespace {

// The text form the logs and the generic error text show: the code, then ": " and the detail.
std::string describe(const QString& code, const std::optional<QString>& detail) {
  if (!detail || detail->isEmpty()) return code.toStdString();
  return (code + QStringLiteral(": ") + *detail).toStdString();
}

}  // namespace

SingBoxCoreException::SingBoxCoreException(QString code, std::optional<QString> detail)
    : std::runtime_error(describe(code, detail)),
      code_(std::move(code)),
      detail_(std::move(detail)) {}

}  // namespace nimbo
