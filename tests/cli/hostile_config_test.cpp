// A hostile subscription service serving a configuration full of file, program, listener and
// download options: what `nimbo config` prints is what the core would be given, in both
// connection modes and both routing modes, and none of those options is in it. The testbed
// service hands the hostile configuration out in place of the account's own over HTTPS.
#include <gtest/gtest.h>

#include "cli_harness.h"
#include "support/hostile_service_config.h"
#include "support/testbed_service.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kPassword = u"correct horse 1"_s;

struct HostileCase {
  const char* mode;
  const char* routing;
};

class HostileServiceConfig : public testing::TestWithParam<HostileCase> {
 protected:
  TestbedService testbed;
  CliHarness cli;
};

TEST_P(HostileServiceConfig, NothingButNodesDnsAndRulesReachesTheCore) {
  ASSERT_TRUE(testbed.running());
  const QString email = u"hostile-%1-%2@example.com"_s.arg(QString::fromLatin1(GetParam().mode),
                                                           QString::fromLatin1(GetParam().routing));
  ASSERT_EQ(testbed
                .control(u"/testbed/accounts"_s, Json{{"email", email.toStdString()},
                                                      {"password", kPassword.toStdString()},
                                                      {"verified", true}})
                .status,
            200);
  const CliResult login = cli.run(
      {u"login"_s, u"--email"_s, email, u"--password-stdin"_s, u"--base-url"_s, testbed.baseUrl()},
      kPassword.toUtf8() + "\n");
  ASSERT_EQ(login.exitCode, 0) << login;
  const auto served = testbed.control(u"/testbed/faults"_s, Json{{"method", "GET"},
                                                                 {"path", "/v1/config/sing-box*"},
                                                                 {"status", 200},
                                                                 {"body", kHostileServiceConfig},
                                                                 {"times", 10}});
  ASSERT_EQ(served.status, 200) << served.body.dump();

  const CliResult config = cli.run({u"config"_s, u"--node"_s, u"hk-1"_s, u"--mode"_s,
                                    QString::fromLatin1(GetParam().mode), u"--routing"_s,
                                    QString::fromLatin1(GetParam().routing)});
  ASSERT_EQ(config.exitCode, 0) << config;
  const Json prepared = config.json();
  ASSERT_TRUE(prepared.is_object()) << config;
  const std::string text = prepared.dump();
  for (const char* trace :
       {"bashrc",       "profile",     "/etc/",       "/root/",  "/tmp/",        "/home/",
        "0.0.0.0",      "http://",     "external",    "clash",   "cache_file",   "experimental",
        "\"services\"", "certificate", "CERTIFICATE", "\"tor\"", "routing_mark", "default_mark",
        "user_id",      "include_uid", "output"}) {
    EXPECT_EQ(text.find(trace), std::string::npos) << trace << " in " << text;
  }
  // The only listener is the client's own: the local proxy port on loopback, or the TUN inbound.
  ASSERT_TRUE(prepared["inbounds"].is_array()) << text;
  for (const Json& inbound : prepared["inbounds"]) {
    EXPECT_NE(inbound.value("tag", ""), "wide") << text;
    EXPECT_NE(inbound.value("tag", ""), "t") << text;
    if (inbound.value("type", "") != "tun") {
      EXPECT_EQ(inbound.value("listen", ""), "127.0.0.1");
    }
  }
  EXPECT_NE(text.find("203.0.113.5"), std::string::npos) << "the node is kept";
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileServiceConfig,
                         testing::Values(HostileCase{"local_proxy", "rule"},
                                         HostileCase{"local_proxy", "global"},
                                         HostileCase{"native_tunnel", "rule"},
                                         HostileCase{"native_tunnel", "global"}),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.mode) + "_" + info.param.routing;
                         });

}  // namespace
}  // namespace nimbo::test
