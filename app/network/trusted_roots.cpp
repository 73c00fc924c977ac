/*
 * Merges a PEM bundle and the system roots into the process-wide default TLS configuration. Both
 * failure paths return before that configuration is touched, so a bad bundle leaves it as it was.
 * Configurations copied earlier don't pick up the change, so this must run before connections
 * start.
 */
#include "network/trusted_roots.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "network/system_roots.h"

Q_LOGGING_CATEGORY(lcNetwork, "nimbo.network")

namespace nimbo {

int installTrustedRoots(const QString& pemPath) {
  QFile file(pemPath);
  if (!file.open(QIODevice::ReadOnly)) {
    qCWarning(lcNetwork).noquote() << "installTrustedRoots failed:" << file.errorString();
    return 0;
  }
  const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
  if (certificates.isEmpty()) {
    qCWarning(lcNetwork).noquote() << "installTrustedRoots failed: no certificate in" << pemPath;
    return 0;
  }
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.addCaCertificates(systemRootsToKeep());
  configuration.addCaCertificates(certificates);
  QSslConfiguration::setDefaultConfiguration(configuration);
  // Counts the bundle only, not the system roots.
  return static_cast<int>(certificates.size());
}

}  // namespace nimbo
