/*
 * Supplies the real-core tests with core programs and a small network to run them in. Core paths
 * come from the environment, and the last one present is the core that the namespace services get.
 * Those services are built in order: rule sets compiled into a temporary folder, a DNS responder
 * on its own thread, then the testbed that serves the folder. The responder shares its question
 * counts with the test thread under a mutex. The remaining helpers run a core's check, wait for a
 * connected event, and fetch a URL through the local proxy.
 */
#include "real_core.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

namespace nimbo::realcore_test {

namespace {

constexpr char kResolver[] = "223.5.5.5";

}  // namespace

bool RealCore::present() const {
  const QFileInfo info(path);
  return !path.isEmpty() && info.isFile() && info.isExecutable();
}

std::vector<RealCore> realCores() {
  // "role=version=path;..." from the build: the versions of scripts/core-versions and where
  // scripts/build-core puts them.
  std::vector<RealCore> cores;
  for (const QString& entry :
       qEnvironmentVariable("NIMBO_REAL_CORES").split(u';', Qt::SkipEmptyParts)) {
    const QStringList parts = entry.split(u'=');
    // An entry that does not split into exactly three parts is dropped, so a path containing '='
    // is never listed.
    if (parts.size() == 3) cores.push_back(RealCore{parts[0], parts[1], parts[2]});
  }
  return cores;
}

RealCore newestPresentCore() {
  // The placeholder role and version end up in the skip message, and the empty path makes
  // present() false.
  RealCore best{QStringLiteral("any"), QStringLiteral("(none)"), QString()};
  for (const RealCore& core : realCores()) {
    // No versions are compared: the last present entry wins, so the list has to run from oldest to
    // newest.
    if (core.present()) best = core;
  }
  return best;
}

bool inTestNamespace() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, kResolver, &address.sin_addr);
  // Binding normally succeeds only for an address this host owns. The port stays 0, so the kernel
  // picks a free one and the probe cannot collide with a responder on port 53.
  const bool local = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return local;
}

bool waitForConnectedEvent(QProcess& process, QStringList& lines) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 60000) {
    // Buffered lines are drained before the process state is looked at, so an event printed just
    // before exit still counts.
    while (process.canReadLine()) {
      const QString line = QString::fromUtf8(process.readLine()).trimmed();
      lines << line;
      // With exceptions off, a line that is not JSON gives a discarded value, which is no object;
      // it stays in lines for the failure message.
      const Json event = Json::parse(line.toStdString(), nullptr, false);
      if (event.is_object() && event.value("event", "") == "connection" &&
          event["connection"].value("status", "") == "connected") {
        return true;
      }
    }
    if (process.state() == QProcess::NotRunning) return false;
    process.waitForReadyRead(200);
  }
  return false;
}

CheckResult runCheck(const QString& core, const Json& config) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("config.json"));
  {
    // The inner scope closes the file, and so flushes it, before the core reads it.
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return {-1, QStringLiteral("cannot write ") + file};
    out.write(QByteArray::fromStdString(config.dump(2)));
  }
  QProcess process;
  process.setWorkingDirectory(dir.path());
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(core, {QStringLiteral("check"), QStringLiteral("-c"), file});
  if (!process.waitForFinished(30000)) {
    process.kill();
    process.waitForFinished();
    return {-1, QStringLiteral("check did not finish: ") + process.errorString()};
  }
  // The exit code means nothing after a crash, so a crash is reported as -1, like a failed start
  // or a timeout.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAll()).trimmed()};
}

DnsResponder::DnsResponder(const QString& address) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(53);
  ::inet_pton(AF_INET, address.toLatin1().constData(), &local.sin_addr);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::pipe(wake_) != 0) {
    if (fd_ >= 0) ::close(fd_);
    // Makes listening() false and lets the destructor return early, since no thread was started to
    // join.
    fd_ = -1;
    return;
  }
  // Started last, because serve() reads fd_ and wake_ without a lock.
  thread_ = std::thread([this] { serve(); });
}

DnsResponder::~DnsResponder() {
  if (fd_ < 0) return;
  // The byte ends a poll that has no timeout; the descriptors may be closed only after the join.
  [[maybe_unused]] auto ignored = ::write(wake_[1], "x", 1);
  thread_.join();
  ::close(fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

int DnsResponder::questionsFor(const QString& name) const {
  std::lock_guard lock(mutex_);
  // Names are stored in lower case, so ask in lower case.
  auto it = questions_.find(name);
  return it == questions_.end() ? 0 : it->second;
}

void DnsResponder::serve() {
  for (;;) {
    pollfd polled[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0) continue;
    if (polled[1].revents != 0) return;
    unsigned char query[512];
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    const ssize_t size =
        ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&peer), &peerSize);
    // The smallest query is 17 bytes: 12 of header, 1 for an empty name, 4 for type and class. A
    // failed receive (-1) is skipped here too.
    if (size < 17) continue;
    // One question: labels, then type and class.
    std::size_t at = 12;
    QString name;
    // For the labels 3 "foo", 2 "cn", 0, at goes 12, 16, 19 and name becomes "foo.cn"; the type is
    // then at 20 and the question ends at 24.
    while (at < static_cast<std::size_t>(size) && query[at] != 0) {
      const std::size_t length = query[at];
      if (at + 1 + length > static_cast<std::size_t>(size)) break;
      if (!name.isEmpty()) name += u'.';
      name += QString::fromLatin1(reinterpret_cast<const char*>(query + at + 1),
                                  static_cast<qsizetype>(length));
      at += 1 + length;
    }
    if (at + 5 > static_cast<std::size_t>(size)) continue;
    const int type = (query[at + 1] << 8) | query[at + 2];
    const std::size_t questionEnd = at + 5;
    {
      std::lock_guard lock(mutex_);
      // Counted for every query type and before the reply leaves, so a client that has its answer
      // is already in the count.
      ++questions_[name.toLower()];
    }
    // Keeps the query's ID and question but drops any records after them, which is why the
    // remaining counts are zeroed below.
    std::vector<unsigned char> reply(query, query + questionEnd);
    reply[2] = 0x81;  // response, recursion desired
    reply[3] = 0x80;  // recursion available, no error
    reply[4] = 0;
    reply[5] = 1;  // one question
    reply[6] = 0;
    reply[7] = type == 1 ? 1 : 0;  // one answer for A
    for (int i = 8; i < 12; ++i) reply[i] = 0;
    if (type == 1) {
      // A pointer to the name at offset 12, type A, class IN, 60 seconds to live, then four
      // address bytes.
      const unsigned char answer[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
      reply.insert(reply.end(), std::begin(answer), std::end(answer));
    }
    ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerSize);
  }
}

bool compileRuleSets(const QString& core, const QString& dir) {
  const std::pair<const char*, Json> sets[] = {
      {"geosite-cn",
       Json{{"version", 2},
            {"rules", Json::array({Json{{"domain_suffix", Json::array({"example.cn"})}}})}}},
      {"geoip-cn",
       Json{{"version", 2},
            {"rules", Json::array({Json{{"ip_cidr", Json::array({"192.0.2.0/24"})}}})}}}};
  for (const auto& [name, source] : sets) {
    const QString sourcePath = dir + u'/' + QLatin1String(name) + QStringLiteral(".json");
    QFile out(sourcePath);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(QByteArray::fromStdString(source.dump()));
    // Flushes the source to disk before the compiler opens it.
    out.close();
    QProcess process;
    process.start(
        core, {QStringLiteral("rule-set"), QStringLiteral("compile"), QStringLiteral("--output"),
               dir + u'/' + QLatin1String(name) + QStringLiteral(".srs"), sourcePath});
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
      ADD_FAILURE() << "rule-set compile: " << process.readAllStandardError().toStdString();
      return false;
    }
  }
  return true;
}

std::unique_ptr<NamespaceServices> NamespaceServices::start(const QString& core,
                                                            const QStringList& testbedArguments) {
  // The constructor is private, so make_unique cannot be used.
  std::unique_ptr<NamespaceServices> services(new NamespaceServices);
  services->ruleSets_ = std::make_unique<QTemporaryDir>();
  if (!compileRuleSets(core, services->ruleSets_->path())) {
    ADD_FAILURE() << "the rule sets could not be compiled with " << core.toStdString();
    return nullptr;
  }
  // A failed bind is not reported here; it shows up as running() being false.
  services->dns_ = std::make_unique<DnsResponder>(QStringLiteral("223.5.5.5"));
  QStringList arguments = testbedArguments;
  arguments << QStringLiteral("--rule-sets") << services->ruleSets_->path();
  services->testbed_ = std::make_unique<test::TestbedService>(
      test::TestbedService::Options{QStringLiteral("127.0.0.1:443"), arguments});
  return services;
}

NamespaceServices::~NamespaceServices() {
  // The testbed first: it serves the rule sets from the folder.
  testbed_.reset();
  dns_.reset();
  ruleSets_.reset();
}

// The URL is taken by value so that it lives in the coroutine frame across the suspension.
QCoro::Task<QString> fetchThroughLocalProxy(QString url) {
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 7897));
  QNetworkRequest request{QUrl(url)};
  request.setTransferTimeout(8000);
  std::unique_ptr<QNetworkReply> reply(co_await manager.get(request));
  // Qt also reports HTTP statuses of 400 and above as errors, so a proxy's error page gives
  // "error: ..." and not its body.
  if (reply->error() != QNetworkReply::NoError) {
    co_return QStringLiteral("error: ") + reply->errorString();
  }
  co_return QString::fromUtf8(reply->readAll()).trimmed();
}

}  // namespace nimbo::realcore_test
