#include <re2/re2.h>

#include <map>
#include <memory>
#include <optional>

#include "commands/commands.h"
#include "commands/texts.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace hotmend::commands {
namespace {

// The one setting whose value may span several lines.
constexpr const char* caCertsConfigKey = "ca-certs";

// What "@stdin" may read: a certificate bundle is a few hundred KiB, and an endless input (a
// device, a pipe from a program gone wrong) must end with an error, not with the memory.
constexpr size_t kStdinLimit = 16 << 20;
constexpr const char* kStdinLimitText = "16 MiB";

// Built by SetupPatterns on the first setting read (compiling them costs more than the rest of a
// start-up that reads none), only read afterwards.
std::unique_ptr<RE2> caCertsRegex;
std::unique_ptr<RE2> configRegex;

Result<std::unique_ptr<RE2>> compile(const std::string& pattern) {
  RE2::Options options;
  // Byte semantics: a value is taken as it is, whatever its encoding.
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) {
    return Fail(Errorf("cannot compile pattern {}: {}", Quote(pattern), re->error()));
  }
  return re;
}

// The arguments whose value asks for standard input.
std::vector<std::string> stdinArguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    Result<configSetting> setting = parseConfig(arg);
    if (setting && setting->value == "@stdin") out.push_back(arg);
  }
  return out;
}

std::string quotedList(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += Quote(items[i]);
  }
  return out;
}

}  // namespace

Error SetupPatterns() {
  // Only an argument that begins with the key sets the certificates: a search anywhere would let
  // a value such as http-proxy=http://p/?ca-certs=1 replace them.
  Result<std::unique_ptr<RE2>> caCerts = compile(fmt::format("^{}=(?s)(.*)$", caCertsConfigKey));
  if (!caCerts) return caCerts.error();
  Result<std::unique_ptr<RE2>> config = compile("^([a-z](?:[-a-z]*[a-z])?)=(.*)$");
  if (!config) return config.error();
  caCertsRegex = std::move(*caCerts);
  configRegex = std::move(*config);
  return Error();
}

Result<configSetting> parseConfig(const std::string& raw) {
  if (!caCertsRegex || !configRegex) {
    if (Error err = SetupPatterns()) return Fail(err);
  }
  std::string value;
  if (RE2::PartialMatch(raw, *caCertsRegex, &value)) {
    return configSetting{caCertsConfigKey, std::move(value)};
  }
  std::string name;
  if (RE2::PartialMatch(raw, *configRegex, &name, &value)) {
    return configSetting{std::move(name), std::move(value)};
  }
  if (raw.find('=') == std::string::npos) return Fail(Error("missing value"));
  return Fail(Error("bad name"));
}

std::string configCommand::Description() const {
  return fmt::format(
      "configure hotmending on the machine (For available configuration options see {})",
      texts::kConfigDocsURL);
}

std::string configCommand::Examples() const {
  return "\norvana-hotmend config dial-timeout=12s\norvana-hotmend config "
         "ca-certs=\"$(cat cert.pem)\"";
}

void configCommand::SetFlags(cli::FlagSet& flags) {
  flags.StringVar(&format, "format", "yaml", "output format, supported values: json, yaml");
}

Error configCommand::Action(const cli::Context&, cli::CommandEnv& env,
                            const std::vector<std::string>& args) {
  if (format != "json" && format != "yaml") {
    return Errorf("unrecognized format {}", Quote(format));
  }
  if (Error err = client->DaemonError()) return Errorf("error executing {}: {}", "config", err);
  if (args.empty()) return printConfig(env, "");
  if (args.size() == 1 && args[0].find('=') == std::string::npos) {
    return printConfig(env, args[0]);
  }
  return updateConfig(env, args);
}

Error configCommand::printConfig(cli::CommandEnv& env, const std::string& key) {
  Result<std::string> text = client->Config(key, format);
  if (!text) return text.error();
  return env.WriteOutput(*text);
}

Error configCommand::updateConfig(cli::CommandEnv& env, const std::vector<std::string>& args) {
  // Standard input can be read only once: a second "@stdin" would silently clear its setting.
  if (std::vector<std::string> readers = stdinArguments(args); readers.size() > 1) {
    return Errorf("\"@stdin\" can be used for one setting only; it is given in {}",
                  quotedList(readers));
  }

  std::map<std::string, std::string> cfgArgs;
  for (const std::string& arg : args) {
    Result<configSetting> setting = parseConfig(arg);
    if (!setting) {
      env.LogErrorf("invalid config {} ignored ({})", Quote(arg), setting.error());
      continue;
    }
    // The daemon's settings are texts: a value that is not UTF-8 would reach it with its bad
    // bytes replaced, a certificate or a password changed without a word.
    if (setting->value == "@stdin") {
      Result<std::string> input = env.Stdin->ReadAll(kStdinLimit);
      if (!input && As<TooLarge>(input.error())) {
        return Errorf("invalid config {}: standard input holds more than {}", Quote(arg),
                      kStdinLimitText);
      }
      if (!input) {
        env.LogErrorf("invalid config {}: failed to read input: {}", Quote(arg), input.error());
        return input.error();
      }
      if (size_t bad = utf8::FirstBad(*input); bad < input->size()) {
        return Errorf("invalid config {}: not valid UTF-8 at byte {}", Quote(arg), bad);
      }
      setting->value = std::move(*input);
    } else if (size_t bad = utf8::FirstBad(setting->value); bad < setting->value.size()) {
      // Counted in the argument as given, name and "=" included.
      return Errorf("invalid config {}: not valid UTF-8 at byte {}", Quote(arg),
                    bad + arg.size() - setting->value.size());
    }
    cfgArgs[setting->name] = std::move(setting->value);
  }
  if (cfgArgs.empty()) return Error("no configuration keys set");

  Result<std::string> text = client->UpdateConfig(cfgArgs, format);
  if (!text) return text.error();
  return env.WriteOutput(*text);
}

}  // namespace hotmend::commands
