#pragma once

#include <QString>

// The build the support report names. The values live in a source that CMake writes, which
// nothing else includes, so a new build stamp recompiles that one file.
namespace QuenbyBuildInfo {
// When the build was first configured from its revision, "yyyyMMddhhmmss".
QString buildTime();
QString buildVersion();
// "rc" and the revision's first seven digits.
QString rcTag();
// The commit as forty hexadecimal digits, forty zeros where git cannot tell.
QString revision();
} // namespace QuenbyBuildInfo
