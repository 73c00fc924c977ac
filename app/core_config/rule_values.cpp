// The value side of the user's custom rules: how a typed value is checked in the rule editor and
// how it is written into a core rule.
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

#include "core_config/client_config.h"
#include "text/chinese_texts.h"

namespace nimbo {
namespace {

const QRegularExpression kLeadingDots(QStringLiteral("^\\.+"));

// The prefix lengths the editor has always accepted: no leading zeros, 0-32 and 0-128.
const QRegularExpression kIpv4Cidr(QRegularExpression::anchoredPattern(
    QStringLiteral("(\\d{1,3}\\.){3}\\d{1,3}/([0-9]|[12][0-9]|3[0-2])")));
const QRegularExpression kIpv6Cidr(QRegularExpression::anchoredPattern(
    QStringLiteral("[0-9a-fA-F:.]+/([0-9]|[1-9][0-9]|1[01][0-9]|12[0-8])")));
// Letters, digits, hyphens and dots, ending in a top-level domain of letters or in the ASCII
// form of an internationalised one ("xn--fiqs8s").
const QRegularExpression kDomainName(QRegularExpression::anchoredPattern(QStringLiteral(
    "[a-zA-Z0-9][a-zA-Z0-9.-]*\\.([a-zA-Z]{2,}|[xX][nN]--[a-zA-Z0-9-]*[a-zA-Z0-9])")));

QString withoutLeadingDots(QString text) { return text.replace(kLeadingDots, QString()); }

bool isDecimalDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// An IPv4 address as the core reads one: four decimal fields of 0-255 without leading zeros.
bool isIpv4Address(QStringView text) {
  const QList<QStringView> fields = text.split(QLatin1Char('.'));
  if (fields.size() != 4) return false;
  for (const QStringView field : fields) {
    if (field.isEmpty() || field.size() > 3) return false;
    if (!std::all_of(field.begin(), field.end(), isDecimalDigit)) return false;
    if (field.size() > 1 && field.front() == QLatin1Char('0')) return false;
    if (field.toInt() > 255) return false;
  }
  return true;
}

// Groups of one to four hex digits; true with the number of 16-bit groups they make.
bool countHexGroups(QStringView text, int& groups) {
  groups = 0;
  if (text.isEmpty()) return true;
  const QList<QStringView> parts = text.split(QLatin1Char(':'));
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QStringView part = parts[i];
    if (i == parts.size() - 1 && part.contains(QLatin1Char('.'))) {
      if (!isIpv4Address(part)) return false;
      groups += 2;
      continue;
    }
    if (part.isEmpty() || part.size() > 4) return false;
    for (const QChar c : part) {
      if (!isDecimalDigit(c) &&
          !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) {
        return false;
      }
    }
    ++groups;
  }
  return true;
}

// An IPv6 address as the core reads one: eight groups, or fewer with one "::" standing for the
// rest, the last two of them possibly written as an IPv4 address.
bool isIpv6Address(QStringView text) {
  const qsizetype gap = text.indexOf(QLatin1String("::"));
  if (gap < 0) {
    int groups = 0;
    return !text.isEmpty() && countHexGroups(text, groups) && groups == 8;
  }
  if (text.indexOf(QLatin1String("::"), gap + 1) >= 0) return false;
  int before = 0;
  int after = 0;
  const QStringView head = text.first(gap);
  const QStringView tail = text.sliced(gap + 2);
  if (head.contains(QLatin1Char('.'))) return false;
  return countHexGroups(head, before) && countHexGroups(tail, after) && before + after <= 7;
}

// The address part of a network in CIDR notation is read as the core reads it.
bool isCidr(const QString& value) {
  const bool ipv4 = kIpv4Cidr.match(value).hasMatch();
  if (!ipv4 && !kIpv6Cidr.match(value).hasMatch()) return false;
  const QStringView address = QStringView(value).first(value.indexOf(QLatin1Char('/')));
  return ipv4 ? isIpv4Address(address) : isIpv6Address(address);
}

// A domain typed in Unicode ("例子.中国") in the ASCII form the core matches against.
QString asciiDomain(const QString& domain) {
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](QChar c) { return c.unicode() < 0x80; });
  if (ascii) return domain;
  return QString::fromLatin1(QUrl::toAce(domain));
}

}  // namespace

QString normalizeRuleValue(const CustomRule& rule) {
  QString trimmed = rule.value().trimmed();
  switch (rule.type()) {
    case CustomRuleType::domainSuffix:
      return asciiDomain(withoutLeadingDots(trimmed).toLower());
    case CustomRuleType::domain:
      return asciiDomain(trimmed.toLower());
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
      if (isCidr(value)) return std::nullopt;
      return chinese::ruleValueCidrRequired();
    case CustomRuleType::domainSuffix:
      if (kDomainName.match(asciiDomain(withoutLeadingDots(value))).hasMatch()) {
        return std::nullopt;
      }
      return chinese::ruleValueDomainRequired();
    case CustomRuleType::domain:
      if (kDomainName.match(asciiDomain(value)).hasMatch()) return std::nullopt;
      return chinese::ruleValueDomainRequired();
  }
  return std::nullopt;
}

}  // namespace nimbo
