// The daemon's settings: their names and defaults in a fixed order, the check of every value, and
// the YAML and JSON answers of the config endpoint.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace hotmend::sim {

// The address the daemon works with unless told otherwise.
inline constexpr std::string_view kDefaultRemoteServer = "https://hotmend.orvana.example";

// Name and value of every setting, in the order the answers list them. Values are texts, as the
// config endpoint receives them.
class Settings {
 public:
  using Entries = std::vector<std::pair<std::string, std::string>>;

  // Every setting at its default.
  Settings();

  const Entries& entries() const { return entries_; }
  // The value of a setting, or null for an unknown name.
  const std::string* Find(std::string_view name) const;
  // Checks and stores one value; the empty text restores the default. On error nothing changes.
  Error Set(std::string_view name, std::string value);

  friend bool operator==(const Settings&, const Settings&) = default;

 private:
  Entries entries_;
};

// Whether `value` may be stored under `name`; the error names the setting and says what it takes.
Error ValidateSetting(std::string_view name, std::string_view value);

// Whether a user other than root is shown the setting's value with its password masked: every
// setting but ca-certs, whose certificates are public and may hold ":" and "@" that are no
// password. In practice the proxy settings and remote-server, the ones that hold addresses.
bool MaskedForOthers(std::string_view name);

// The value with the password of its user information, if it has a non-empty one, written as
// "*****": "http://user:secret@host:3128" gives "http://user:*****@host:3128". The password runs
// from the first ":" after the scheme (or from the value's start without one, as in
// "//user:secret@host" or "user:secret@host") to the last "@" of the value, so that a list of
// addresses shows none of its passwords: "http://a:pw@p1,http://b:pw@p2" gives
// "http://a:*****@p2". A value without both is returned unchanged.
std::string MaskPassword(std::string_view value);

// The settings as YAML "key: value" lines, or as one JSON object of texts; both end with a line
// break. Any format other than "yaml" and "json" fails with "unsupported format %q".
Result<std::string> RenderSettings(const Settings::Entries& entries, std::string_view format);

// One text as a YAML value after "key:": plain when a reader reads it back as the same text,
// double-quoted when it would read as something else, a literal block when it spans lines.
std::string YAMLValue(std::string_view text);

}  // namespace hotmend::sim
