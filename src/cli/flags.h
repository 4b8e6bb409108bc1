// The command-line flag parser: boolean and text flags bound to fields, flags anywhere among the
// positional arguments, "--" ending the flags, clusters of one-character flags after a single
// dash, and "-h"/"--help" reported as a help request. It never prints anything.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace hotmend::cli {

// Returned by Parse for "-h" or "--help" when no flag of that name is defined.
extern const Error ErrHelp;

class FlagSet {
 public:
  struct Flag {
    std::string name;
    std::string usage;
    bool* boolField = nullptr;         // set for a boolean flag
    std::string* textField = nullptr;  // set for a text flag
    std::string defaultValue;          // as the field held it when the flag was defined

    bool isBool() const { return boolField != nullptr; }
    // Flags bound to the same field are shown as one group in help.
    const void* field() const {
      return boolField ? static_cast<const void*>(boolField) : static_cast<const void*>(textField);
    }
  };

  // Defines a boolean flag bound to *field and sets *field to value.
  void BoolVar(bool* field, std::string_view name, bool value, std::string_view usage);
  // Defines a text flag bound to *field and sets *field to value.
  void StringVar(std::string* field, std::string_view name, std::string_view value,
                 std::string_view usage);

  // Parses arguments, applying flags as they come; the first error stops parsing. The positional
  // arguments are then in Args().
  Error Parse(const std::vector<std::string>& arguments);

  const std::vector<std::string>& Args() const { return args_; }
  // The defined flags, in order of definition.
  const std::vector<Flag>& Flags() const { return flags_; }

 private:
  void define(Flag flag);
  const Flag* lookup(std::string_view name) const;
  Error setBool(const Flag& flag, std::string_view value);

  std::vector<Flag> flags_;
  std::map<std::string, size_t, std::less<>> index_;
  std::vector<std::string> args_;
};

// How a flag is written in messages and help: one dash for a one-byte name, two otherwise.
std::string flagWithDashes(std::string_view name);

}  // namespace hotmend::cli
