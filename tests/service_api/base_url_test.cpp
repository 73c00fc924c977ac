/*
 * Checks how a service base URL is tidied, how blank and retired ones give way to the default, and
 * how the user center link is built from one. The expected default comes from the build settings,
 * so the tests follow a changed setting. The platform test holds where platformName() gives
 * "linux".
 */
#include "service_api/base_url.h"

#include <gtest/gtest.h>

#include "nimbo/build_settings.h"

namespace nimbo {
namespace {

// Passes a bare pointer, so the constant must end with a null character.
QString defaultUrl() { return QString::fromUtf8(build::kDefaultBaseUrl.data()); }

TEST(NormalizeBaseUrl, TrimsBlanksAndEveryTrailingSlash) {
  EXPECT_EQ(normalizeBaseUrl(u"  https://a.example///  "_qs), u"https://a.example"_qs);
  EXPECT_EQ(normalizeBaseUrl(u"https://a.example/api/"_qs), u"https://a.example/api"_qs);
  EXPECT_EQ(normalizeBaseUrl(u" "_qs), u""_qs);
  EXPECT_EQ(normalizeBaseUrl(u"///"_qs), u""_qs);
}

struct UseCase {
  QString input;
  QString expected;
};

class ClientBaseUrlForUse : public testing::TestWithParam<UseCase> {};

TEST_P(ClientBaseUrlForUse, ReplacesBlankAndRetiredAddresses) {
  EXPECT_EQ(clientBaseUrlForUse(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ClientBaseUrlForUse,
    testing::Values(UseCase{u""_qs, defaultUrl()}, UseCase{u"   "_qs, defaultUrl()},
                    UseCase{u"https://203.0.113.10"_qs, defaultUrl()},
                    UseCase{u"http://203.0.113.11:8443/x/"_qs, defaultUrl()},
                    UseCase{u"https://203.0.113.12/"_qs, u"https://203.0.113.12"_qs},
                    UseCase{u" https://other.example/ "_qs, u"https://other.example"_qs},
                    UseCase{u"not a url"_qs, u"not a url"_qs}));

TEST(UserCenterUri, KeepsOriginAndSetsLoginQuery) {
  EXPECT_EQ(
      userCenterUri(u"https://a.example:8443/base/"_qs, u"windows"_qs, u"plans"_qs).toString(),
      u"https://a.example:8443/login?tab=plans&source=windows"_qs);
  EXPECT_EQ(userCenterUri(u""_qs, u"linux"_qs, u"orders"_qs).toString(),
            defaultUrl() + u"/login?tab=orders&source=linux"_qs);
  // A base that cannot be used as a URL gives the default origin here.
  EXPECT_EQ(userCenterUri(u"::bad::"_qs, u"linux"_qs, u"plans"_qs).toString(),
            defaultUrl() + u"/login?tab=plans&source=linux"_qs);
}

TEST(PlatformName, NamesThisPlatform) {
  EXPECT_EQ(platformName(), u"linux"_qs);
  EXPECT_EQ(deviceDisplayName(), u"Nimbo linux"_qs);
}

}  // namespace
}  // namespace nimbo
