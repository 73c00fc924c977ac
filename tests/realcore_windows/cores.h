// The cached builds of the real core that the Wine tests use, as the build names them:
// "role=version=path;..." in NIMBO_REAL_WINDOWS_CORES (sing-box.exe) and NIMBO_REAL_CORES (the
// Linux build, which serves the testbed's real nodes). scripts/build-core fills the cache.
#pragma once

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace nimbo::test {

struct CachedCore {
  QString role;     // "oldest" or "newest"
  QString version;  // "1.13.8"
  QString path;     // may not exist

  bool present() const { return !path.isEmpty() && QFileInfo(path).isFile(); }
  // "real-core-missing: ..." for a skip message.
  std::string missing() const {
    return "real-core-missing: no " + role.toStdString() + " core " + version.toStdString() +
           " at " + path.toStdString() + " (scripts/build-core builds it)";
  }
};

inline std::vector<CachedCore> CachedCores(const char* variable) {
  std::vector<CachedCore> cores;
  for (const QString& entry : qEnvironmentVariable(variable).split(u';', Qt::SkipEmptyParts)) {
    const QStringList parts = entry.split(u'=');
    if (parts.size() == 3) cores.push_back(CachedCore{parts[0], parts[1], parts[2]});
  }
  return cores;
}

inline std::vector<CachedCore> WindowsCores() { return CachedCores("NIMBO_REAL_WINDOWS_CORES"); }

// The newest version present in both builds, or the newest of the Windows list when none is.
inline std::pair<CachedCore, CachedCore> NewestCorePair() {
  const std::vector<CachedCore> linux = CachedCores("NIMBO_REAL_CORES");
  const std::vector<CachedCore> windows = WindowsCores();
  std::pair<CachedCore, CachedCore> best;
  for (const CachedCore& one : windows) {
    for (const CachedCore& other : linux) {
      if (one.version == other.version && one.present() && other.present()) best = {one, other};
    }
  }
  if (best.first.path.isEmpty() && !windows.empty()) best.first = windows.back();
  return best;
}

// The prefix's stand-in bcryptprimitives.dll (see bcryptprimitives_shim.c).
inline QString BcryptShim() { return qEnvironmentVariable("NIMBO_WINE_BCRYPT_SHIM"); }

}  // namespace nimbo::test
