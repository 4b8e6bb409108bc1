/*
 * Parses command-line arguments against flags bound to fields the caller owns. BoolVar and
 * StringVar write the default into the field and then define the flag. flags_ keeps the flags in
 * definition order, and index_ maps each name to its slot. Parse walks the arguments once and
 * writes each flag's value into its field as soon as it meets the flag, so flags seen before an
 * error stay applied; everything that is not a flag is collected into args_.
 */
#include "cli/flags.h"

#include <algorithm>
#include <optional>

#include "util/quote.h"
#include "util/utf8.h"

namespace hotmend::cli {

// Parse returns this very object for an undefined h or help, whether it comes as -h, --help,
// --help=value or inside a cluster.
const Error ErrHelp("flag: help requested");

namespace {

// Only these twelve exact spellings are accepted; anything else, such as "yes" or a text starting
// with '=', gives nullopt.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
    return false;
  return std::nullopt;
}

bool isHelpName(std::string_view name) { return name == "h" || name == "help"; }

Error notDefined(std::string_view name) {
  return Errorf("flag provided but not defined: {}", flagWithDashes(name));
}

Error needsArgument(std::string_view name) {
  return Errorf("flag needs an argument: {}", flagWithDashes(name));
}

}  // namespace

// The test counts bytes, not characters: a two-byte UTF-8 name is parsed as one cluster character
// but is printed with two dashes.
std::string flagWithDashes(std::string_view name) {
  return (name.size() == 1 ? "-" : "--") + std::string(name);
}

void FlagSet::BoolVar(bool* field, std::string_view name, bool value, std::string_view usage) {
  *field = value;
  // The default text is taken from value after it is written into the field, so help shows what a
  // run without the flag leaves there.
  define(Flag{std::string(name), std::string(usage), field, nullptr, value ? "true" : "false"});
}

void FlagSet::StringVar(std::string* field, std::string_view name, std::string_view value,
                        std::string_view usage) {
  *field = value;
  define(Flag{std::string(name), std::string(usage), nullptr, field, std::string(value)});
}

void FlagSet::define(Flag flag) {
  // A second definition of a name replaces the first, so that one name never means two flags.
  if (auto it = index_.find(flag.name); it != index_.end()) {
    // The replacement keeps the old slot, so Flags() stays in order of first definition and the
    // index entry stays correct.
    flags_[it->second] = std::move(flag);
    return;
  }
  index_.emplace(flag.name, flags_.size());
  flags_.push_back(std::move(flag));
}

const FlagSet::Flag* FlagSet::lookup(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &flags_[it->second];
}

Error FlagSet::setBool(const Flag& flag, std::string_view value) {
  std::optional<bool> b = parseBool(value);
  if (!b) {
    // Names the flag with its dashes and quotes the raw value twice; --verbose=yes gives: invalid
    // value "yes" for flag --verbose: parse "yes": invalid syntax.
    return Errorf("invalid value {} for flag {}: parse {}: invalid syntax", Quote(value),
                  flagWithDashes(flag.name), Quote(value));
  }
  *flag.boolField = *b;
  return Error();
}

Error FlagSet::Parse(const std::vector<std::string>& arguments) {
  // Cleared first so that positionals from an earlier Parse are not kept; after an error, args_
  // holds only the positionals seen before it.
  args_.clear();
  const size_t n = arguments.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--") {
      // Everything after the first "--" is positional, even another "--" or a text starting with a
      // dash.
      args_.insert(args_.end(), arguments.begin() + static_cast<ptrdiff_t>(i) + 1, arguments.end());
      break;
    }
    // An empty argument and a lone "-" are positionals, not flags.
    if (arg.size() < 2 || arg[0] != '-') {
      args_.push_back(arg);
      continue;
    }

    if (arg[1] == '-') {
      std::string_view body = std::string_view(arg).substr(2);
      // Only the first '=' splits, so --format=a=b sets "a=b". With three dashes the name keeps
      // its leading dash, so ---x is reported as ---x.
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      if (name.empty()) return Errorf("empty flag in argument {}", Quote(arg));
      const Flag* flag = lookup(name);
      // An undefined h or help is a help request even with a value, as in --help=yes; when a flag
      // of that name is defined, it is handled like any other flag.
      if (!flag) return isHelpName(name) ? ErrHelp : notDefined(name);
      if (flag->isBool()) {
        if (eq == std::string_view::npos) {
          *flag->boolField = true;
        } else if (Error err = setBool(*flag, body.substr(eq + 1))) {
          return err;
        }
      } else if (eq != std::string_view::npos) {
        *flag->textField = body.substr(eq + 1);
      } else if (i + 1 < n) {
        *flag->textField = arguments[++i];
      } else {
        return needsArgument(name);
      }
      continue;
    }

    // A cluster of one-character flags.
    std::string_view cluster(arg);
    // j moves past one flag name per turn. A bool flag lets the loop go on to the next character,
    // and a text flag ends the cluster. For example, -vfjson sets v, then f takes "json"; -version
    // sets v and then fails at e.
    for (size_t j = 1; j < cluster.size();) {
      // One character names a flag; a byte that is not UTF-8 counts as a character of its own.
      char32_t r;
      std::string_view name = cluster.substr(j, std::max<size_t>(utf8::Decode(cluster, j, r), 1));
      j += name.size();
      const Flag* flag = lookup(name);
      if (!flag) return isHelpName(name) ? ErrHelp : notDefined(name);
      std::string_view rest = cluster.substr(j);
      if (flag->isBool()) {
        // rest still begins with '=', and no spelling in parseBool accepts that, so -v=false is
        // always an error that names "=false".
        if (!rest.empty() && rest[0] == '=') return setBool(*flag, rest);
        *flag->boolField = true;
        continue;
      }
      // The rest of the cluster becomes the value exactly as written, so -f=json sets "=json".
      if (!rest.empty()) {
        *flag->textField = rest;
      } else if (i + 1 < n) {
        *flag->textField = arguments[++i];
      } else {
        return needsArgument(name);
      }
      break;
    }
  }
  return Error();
}

}  // namespace hotmend::cli
