// The testbed's certificate is accepted only after the client's own root bundle is installed:
// the system store alone does not know the testbed CA.
#include "network/trusted_roots.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QTemporaryFile>

#include "service_api/api_client.h"
#include "support/task_runner.h"
#include "support/testbed_service.h"

namespace nimbo {
namespace {

TEST(TrustedRoots, PackagedBundleIsWhatMakesTheServiceTrusted) {
  test::TestbedService testbed;
  ASSERT_TRUE(testbed.running());
  {
    QNetworkAccessManager http;
    ApiClient client(testbed.baseUrl(), &http);
    EXPECT_THROW(test::run(client.fetchReferral(u"x"_qs)), NetworkError);
  }

  // A missing or empty bundle is skipped without harm.
  EXPECT_EQ(installTrustedRoots(u"/nonexistent/cacert.pem"_qs), 0);
  QTemporaryFile empty;
  ASSERT_TRUE(empty.open());
  EXPECT_EQ(installTrustedRoots(empty.fileName()), 0);

  EXPECT_GT(installTrustedRoots(), 0);
  QNetworkAccessManager http;
  ApiClient client(testbed.baseUrl(), &http);
  try {
    test::run(client.fetchReferral(u"x"_qs));
    ADD_FAILURE() << "an unknown token must be refused";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.error(), u"session_expired"_qs);  // the TLS handshake went through
  }
}

}  // namespace
}  // namespace nimbo
