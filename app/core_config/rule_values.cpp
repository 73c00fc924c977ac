// The value side of the user's custom rules: how a typed value is checked in the rule editor and
// how it is written into a core rule.
#include <QRegularExpression>

#include "core_config/client_config.h"
#include "text/chinese_texts.h"

namespace nimbo {
namespace {

const QRegularExpression kLeadingDots(QStringLiteral("^\\.+"));

// Only the shape of the text is checked here; octet values above 255 pass.
const QRegularExpression kIpv4Cidr(QRegularExpression::anchoredPattern(
    QStringLiteral("(\\d{1,3}\\.){3}\\d{1,3}/([0-9]|[12][0-9]|3[0-2])")));
const QRegularExpression kIpv6Cidr(QRegularExpression::anchoredPattern(
    QStringLiteral("[0-9a-fA-F:]+/([0-9]|[1-9][0-9]|1[01][0-9]|12[0-8])")));
const QRegularExpression kDomainName(QRegularExpression::anchoredPattern(
    QStringLiteral("[a-zA-Z0-9][a-zA-Z0-9.-]*\\.[a-zA-Z]{2,}")));

QString withoutLeadingDots(QString text) { return text.replace(kLeadingDots, QString()); }

}  // namespace

QString normalizeRuleValue(const CustomRule& rule) {
  QString trimmed = rule.value().trimmed();
  switch (rule.type()) {
    case CustomRuleType::domainSuffix:
      return withoutLeadingDots(trimmed).toLower();
    case CustomRuleType::domain:
      return trimmed.toLower();
    case CustomRuleType::ipCidr:
      return trimmed;
  }
  return trimmed;
}

std::optional<QString> validateCustomRuleValue(CustomRuleType type,
                                               const std::optional<QString>& text) {
  const QString value = text.value_or(QString()).trimmed();
  if (value.isEmpty()) return chinese::ruleValueRequired();
  if (value.contains(QLatin1Char(' '))) return chinese::ruleValueHasSpaces();
  switch (type) {
    case CustomRuleType::ipCidr:
      if (kIpv4Cidr.match(value).hasMatch() || kIpv6Cidr.match(value).hasMatch()) {
        return std::nullopt;
      }
      return chinese::ruleValueCidrRequired();
    case CustomRuleType::domainSuffix:
      if (kDomainName.match(withoutLeadingDots(value)).hasMatch()) return std::nullopt;
      return chinese::ruleValueDomainRequired();
    case CustomRuleType::domain:
      if (kDomainName.match(value).hasMatch()) return std::nullopt;
      return chinese::ruleValueDomainRequired();
  }
  return std::nullopt;
}

}  // namespace nimbo
