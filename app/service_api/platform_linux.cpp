/*
 * Supplies the platform name that deviceDisplayName() appends on Linux builds.
 */
#include "service_api/base_url.h"

namespace nimbo {

QString platformName() { return QStringLiteral("linux"); }

}  // namespace nimbo
