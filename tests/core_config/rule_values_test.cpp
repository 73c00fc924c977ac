/*
 * Checks how the text of a custom rule is judged and then written for the core.
 * validateCustomRuleValue answers with the message of the first check that fails, or with nothing
 * when the value is accepted, and normalizeRuleValue turns a value into the form used for
 * matching. Both are driven by tables of cases, where the rule type decides which checks or
 * rewrites apply. The checks run from general to specific: a blank value, then inner spaces, then
 * the form of the CIDR or domain. The cases share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "core_config/client_config.h"

namespace nimbo {
namespace {

// The messages are compared as whole strings, so a change to the wording in the validator has to
// be made here too.
const QString kEmpty = QStringLiteral("请输入规则内容");
const QString kSpace = QStringLiteral("不能包含空格");
const QString kCidr = QStringLiteral("请输入 CIDR，例如 8.8.8.0/24");
const QString kDomain = QStringLiteral("请输入有效域名");

// A missing text stands for a value that was never given, which is distinct from an empty string
// although both get the same message. A missing message means that the value is accepted.
struct ValidationCase {
  CustomRuleType type;
  std::optional<QString> text;
  std::optional<QString> message;
};

class ValidateCustomRuleValue : public testing::TestWithParam<ValidationCase> {};

TEST_P(ValidateCustomRuleValue, GivesTheFirstFailingCheck) {
  const ValidationCase& c = GetParam();
  EXPECT_EQ(validateCustomRuleValue(c.type, c.text), c.message)
      << "value: " << c.text.value_or("<none>").toStdString();
}

using T = CustomRuleType;

INSTANTIATE_TEST_SUITE_P(Presence, ValidateCustomRuleValue,
                         testing::Values(ValidationCase{T::domain, std::nullopt, kEmpty},
                                         ValidationCase{T::domain, "", kEmpty},
                                         ValidationCase{T::ipCidr, " \t ", kEmpty},
                                         ValidationCase{T::domain, "a b.com", kSpace},
                                         ValidationCase{T::ipCidr, "10.0.0.0 /8", kSpace},
                                         ValidationCase{T::domainSuffix, "  example.com  ",
                                                        std::nullopt}));

// The prefix length is required and may reach 32 for IPv4 and 128 for IPv6, so /33 and /129 fail
// while /0 passes. It may not have a leading zero, as /010 shows. A line break inside the value is
// refused with the CIDR message and not the one about spaces, so the pattern has to cover the text
// to its very end. The full-width digit in the last case does not count as a digit.
INSTANTIATE_TEST_SUITE_P(Cidr, ValidateCustomRuleValue,
                         testing::Values(ValidationCase{T::ipCidr, "8.8.8.0/24", std::nullopt},
                                         ValidationCase{T::ipCidr, "0.0.0.0/0", std::nullopt},
                                         ValidationCase{T::ipCidr, "10.0.0.0/32", std::nullopt},
                                         ValidationCase{T::ipCidr, "255.255.255.255/32",
                                                        std::nullopt},
                                         ValidationCase{T::ipCidr, "fe80::/10", std::nullopt},
                                         ValidationCase{T::ipCidr, "2001:DB8::/128", std::nullopt},
                                         ValidationCase{T::ipCidr, "10.0.0.0/33", kCidr},
                                         ValidationCase{T::ipCidr, "10.0.0.0", kCidr},
                                         ValidationCase{T::ipCidr, "1.2.3/8", kCidr},
                                         ValidationCase{T::ipCidr, "1234.1.1.1/8", kCidr},
                                         ValidationCase{T::ipCidr, "fe80::/129", kCidr},
                                         ValidationCase{T::ipCidr, "fe80::/010", kCidr},
                                         ValidationCase{T::ipCidr, "example.com", kCidr},
                                         ValidationCase{T::ipCidr, "8.8.8.0/24\nx", kCidr},
                                         ValidationCase{T::ipCidr, "８.8.8.0/24", kCidr}));

// The address is read as the core reads it: a value the editor lets through must never make the
// core refuse the configuration.
INSTANTIATE_TEST_SUITE_P(
    CidrAsTheCoreReadsIt, ValidateCustomRuleValue,
    testing::Values(ValidationCase{T::ipCidr, "300.1.1.1/8", kCidr},
                    ValidationCase{T::ipCidr, "999.1.1.1/24", kCidr},
                    ValidationCase{T::ipCidr, "1.256.1.1/24", kCidr},
                    ValidationCase{T::ipCidr, "010.0.0.0/8", kCidr},
                    ValidationCase{T::ipCidr, "::::::::::/64", kCidr},
                    ValidationCase{T::ipCidr, "fe80::1::/64", kCidr},
                    ValidationCase{T::ipCidr, "12345::/16", kCidr},
                    ValidationCase{T::ipCidr, "1:2:3:4:5:6:7:8:9/64", kCidr},
                    ValidationCase{T::ipCidr, "1:2:3:4:5:6:7/64", kCidr},
                    ValidationCase{T::ipCidr, ":1::/64", kCidr},
                    ValidationCase{T::ipCidr, "1.2.3.4::/64", kCidr},
                    ValidationCase{T::ipCidr, "::ffff:1.2.3.400/128", kCidr},
                    ValidationCase{T::ipCidr, "::/0", std::nullopt},
                    ValidationCase{T::ipCidr, "1:2:3:4:5:6:7:8/64", std::nullopt},
                    ValidationCase{T::ipCidr, "1:2:3:4:5:6:7::/64", std::nullopt},
                    ValidationCase{T::ipCidr, "::ffff:1.2.3.4/128", std::nullopt},
                    ValidationCase{T::ipCidr, "2001:db8:0:0:0:0:0:1/128", std::nullopt}));

// Leading dots are accepted for a suffix in whatever number, but not for a full domain, and ".."
// fails because nothing is left after them. At least two labels are needed, so localhost fails for
// both types. The last label may not be a single letter or end in a digit like com1, yet a
// punycode label such as xn--fiqs8s may contain digits, provided something follows the xn--
// prefix. Names in other scripts pass as they are typed.
INSTANTIATE_TEST_SUITE_P(
    Domains, ValidateCustomRuleValue,
    testing::Values(ValidationCase{T::domain, "Example.COM", std::nullopt},
                    ValidationCase{T::domain, "a-b.c.example.org", std::nullopt},
                    ValidationCase{T::domainSuffix, ".example.com", std::nullopt},
                    ValidationCase{T::domainSuffix, "...example.com", std::nullopt},
                    ValidationCase{T::domain, ".example.com", kDomain},
                    ValidationCase{T::domain, "localhost", kDomain},
                    ValidationCase{T::domainSuffix, "localhost", kDomain},
                    ValidationCase{T::domain, "example.c", kDomain},
                    ValidationCase{T::domain, "example.com1", kDomain},
                    ValidationCase{T::domain, "-example.com", kDomain},
                    ValidationCase{T::domain, "例子.com", std::nullopt},
                    ValidationCase{T::domain, "xn--fsqu00a.xn--fiqs8s", std::nullopt},
                    ValidationCase{T::domain, "例子.中国", std::nullopt},
                    ValidationCase{T::domainSuffix, ".例子.中国", std::nullopt},
                    ValidationCase{T::domain, "example.xn--", kDomain},
                    ValidationCase{T::domainSuffix, "..", kDomain}));

// The strings are UTF-8 bytes and are converted with fromUtf8 in the test, which the Chinese names
// depend on.
struct NormalizeCase {
  CustomRuleType type;
  const char* value;
  const char* normalized;
};

class NormalizeRuleValue : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeRuleValue, WritesTheValueAsTheCoreMatchesIt) {
  const NormalizeCase& c = GetParam();
  // Only the type and the value vary between cases; the name and the action are fixed fillers.
  const CustomRule rule("r", c.type, QString::fromUtf8(c.value), CustomRuleAction::proxy);
  EXPECT_EQ(normalizeRuleValue(rule), QString::fromUtf8(c.normalized));
}

// Domains are trimmed, put in lower case and converted to punycode, so a name typed in Chinese and
// its upper-case encoded form end as the same value. Only a suffix loses its leading dots: "
// ..Example.COM " becomes "example.com", while the domain ".Example.com" keeps its dot. A trailing
// dot stays for the suffix. A CIDR is trimmed and otherwise left alone, so FE80 remains in upper
// case.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeRuleValue,
    testing::Values(NormalizeCase{T::domainSuffix, "  ..Example.COM ", "example.com"},
                    NormalizeCase{T::domainSuffix, "a.Example.com.", "a.example.com."},
                    NormalizeCase{T::domain, " WWW.Example.com", "www.example.com"},
                    NormalizeCase{T::domain, ".Example.com", ".example.com"},
                    NormalizeCase{T::ipCidr, " FE80::/10 ", "FE80::/10"},
                    NormalizeCase{T::ipCidr, "10.0.0.0/8", "10.0.0.0/8"},
                    NormalizeCase{T::domain, " 例子.中国 ", "xn--fsqu00a.xn--fiqs8s"},
                    NormalizeCase{T::domainSuffix, "..例子.中国", "xn--fsqu00a.xn--fiqs8s"},
                    NormalizeCase{T::domain, "XN--FSQU00A.xn--fiqs8s", "xn--fsqu00a.xn--fiqs8s"}));

}  // namespace
}  // namespace nimbo
