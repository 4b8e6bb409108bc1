/*
 * Holds the version and directory texts fixed at build time, and fills in from the environment
 * whichever directories the build left empty. SettleDirs must run before DataDir or CommonDir are
 * used. It settles CommonDir first, so when both variables are missing the error names
 * QUIB_COMMON.
 */
#include "config/config.h"

#include <cstdlib>

#ifndef HOTMEND_VERSION_TEXT
#define HOTMEND_VERSION_TEXT "devel"
#endif
#ifndef HOTMEND_DATA_DIR_TEXT
#define HOTMEND_DATA_DIR_TEXT ""
#endif
#ifndef HOTMEND_COMMON_DIR_TEXT
#define HOTMEND_COMMON_DIR_TEXT ""
#endif

namespace hotmend::config {

std::string Version = HOTMEND_VERSION_TEXT;
std::string DataDir = HOTMEND_DATA_DIR_TEXT;
std::string CommonDir = HOTMEND_COMMON_DIR_TEXT;

// Tests the macro rather than DataDir, so the answer is unchanged after SettleDirs fills DataDir
// from the environment.
bool DataDirFromBuild() { return HOTMEND_DATA_DIR_TEXT[0] != '\0'; }

std::string FolderAdvice() {
  if (DataDirFromBuild()) return "";
  return "set QUIB_DATA to the daemon's own data folder";
}

std::string processEnv(const std::string& key) {
  const char* value = std::getenv(key.c_str());
  return value ? value : "";
}

Result<std::string> QuibOrDevelDir(const std::string& key, const std::string& develDir,
                                   const EnvLookup& env) {
  // An empty value counts as unset, so a variable that is exported but empty falls through to the
  // next check.
  if (std::string value = env(key); !value.empty()) return value;
  // Only the exact text "devel" matches; "Devel" gets the error.
  if (Version == "devel") return develDir;
  return Fail(
      Errorf("cannot set up working directory, either build with ldflags or provide {} environment "
             "variable",
             key));
}

Error SettleDirs(const EnvLookup& env) {
  std::string fallback = env("TMPDIR");
  // An empty TMPDIR counts as unset as well.
  if (fallback.empty()) fallback = "/tmp";
  for (auto [dir, key] : {std::pair{&CommonDir, "QUIB_COMMON"}, std::pair{&DataDir, "QUIB_DATA"}}) {
    if (!dir->empty()) continue;
    Result<std::string> resolved = QuibOrDevelDir(key, fallback, env);
    if (!resolved) return resolved.error();
    *dir = *resolved;
  }
  return Error();
}

}  // namespace hotmend::config
