// Identifiers made on this computer: the installation's device id and the ids of custom rules.
// Neither is a secret, so a general-purpose generator is enough.
#pragma once

#include <QString>

namespace nimbo {

// "device_" + milliseconds since the Unix epoch + 10 characters from [0-9a-z],
// e.g. "device_1718000000000k3j9x0q2ma".
QString generateDeviceId();

// "rule_" + microseconds since the Unix epoch in base 36 + a random number in 0..2147483646
// in base 36, both lower case and without a separator.
QString generateRuleId();

}  // namespace nimbo
