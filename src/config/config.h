// The client's version text and the daemon's runtime directories, settled once at start-up.
#pragma once

#include <functional>
#include <string>

#include "util/error.h"

namespace hotmend::config {

// The version text fixed at build time; "devel" marks a development build.
extern std::string Version;
// The daemon's data directory (sockets and error file) and its common directory. Fixed at build
// time when configured so, else resolved from the environment by SettleDirs.
extern std::string DataDir;
extern std::string CommonDir;

// Whether this build fixes DataDir (the package's layout) rather than take it from the
// environment.
bool DataDirFromBuild();

// What to tell root whose data folder is refused: where the folder comes from the environment,
// to name the daemon's own; empty where the build fixes it.
std::string FolderAdvice();

// Reads one environment variable; the empty text for an unset one.
using EnvLookup = std::function<std::string(const std::string& key)>;
// The process environment.
std::string processEnv(const std::string& key);

// The directory named by the variable key, or develDir in a development build; an error with the
// start-up message when neither applies.
Result<std::string> QuibOrDevelDir(const std::string& key, const std::string& develDir,
                                   const EnvLookup& env = processEnv);

// Fills CommonDir, then DataDir, where they are empty. The first failure is returned and leaves the
// remaining directory unsettled.
Error SettleDirs(const EnvLookup& env = processEnv);

}  // namespace hotmend::config
