#pragma once

#include <QString>

// What the build details show. The values live in a source that CMake writes, which nothing
// else includes, so a new build stamp recompiles that one file.
namespace BuildInfo {
// When the build was first configured from its revision, "yyyyMMddhhmm".
QString buildTime();
// `git describe` of the source tree, "unknown" where git cannot tell.
QString rcTag();
// The commit hash, "unknown" where git cannot tell.
QString revision();
} // namespace BuildInfo
