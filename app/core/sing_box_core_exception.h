// Failure of a core controller: a machine-readable code and an optional detail text. what() is
// the code alone, or the code, ": " and the detail.
#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

namespace nimbo {

class SingBoxCoreException : public std::runtime_error {
 public:
  explicit SingBoxCoreException(QString code, std::optional<QString> detail = std::nullopt);
  const QString& code() const { return code_; }
  const std::optional<QString>& detail() const { return detail_; }

 private:
  QString code_;
  std::optional<QString> detail_;
};

}  // namespace nimbo
