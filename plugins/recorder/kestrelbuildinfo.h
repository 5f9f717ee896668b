#pragma once

#include <QString>

// The build the support report names. The values live in a source that CMake writes, which
// nothing else includes, so a new build stamp recompiles that one file.
namespace KestrelBuildInfo {
// When the build was first configured from its revision, "yyyyMMddhhmmss".
QString buildTime();
// `git describe` of the source tree, "unknown" where git cannot tell.
QString rcTag();
// The commit as forty hexadecimal digits, forty zeros where git cannot tell.
QString revision();
} // namespace KestrelBuildInfo
