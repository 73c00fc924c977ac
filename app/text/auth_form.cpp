/*
 * Judges the three fields separately: a null QString means the field passes, anything else is the
 * message in the language of the given AppText.
 */
#include "text/auth_form.h"

namespace nimbo {
namespace {
constexpr qsizetype kMinimumPasswordLength = 8;
}

QString emailError(const QString& email, const AppText& text) {
  return email.trimmed().contains(u'@') ? QString() : text.emailRequired();
}

QString passwordError(const QString& password, const AppText& text) {
  return password.size() >= kMinimumPasswordLength ? QString() : text.passwordMin();
}

QString confirmationError(const QString& confirmation, const QString& password,
                          const AppText& text) {
  // Tested before equality, so 5 units typed against a 10-unit password yield
  // confirmPasswordRequired, not passwordMismatch.
  if (confirmation.size() < kMinimumPasswordLength) return text.confirmPasswordRequired();
  if (confirmation != password) return text.passwordMismatch();
  return {};
}

}  // namespace nimbo
