#include <optional>
#include <string_view>

#include "commands/commands.h"
#include "util/utf8.h"

namespace hotmend::commands {
namespace {

// A token is a few dozen bytes; the limit keeps a mistaken input (a file, a device) from being
// sent as one.
constexpr size_t kTokenLimit = 4096;
// What is read of standard input at most: the token's line and blank lines after it.
constexpr size_t kTokenInputLimit = 64 << 10;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The token of "enable -": the first line of standard input, so that it never stands in the
// process list. Whatever else the input holds must be blank, lest a wrong file be taken for a
// token because its first line looks like one.
Result<std::string> tokenFromStdin(cli::CommandEnv& env) {
  Result<std::string> input = env.Stdin->ReadAll(kTokenInputLimit);
  if (!input && As<TooLarge>(input.error())) {
    return Fail(Errorf("the token on standard input is longer than {} bytes", kTokenLimit));
  }
  if (!input) return Fail(Errorf("cannot read the token from standard input: {}", input.error()));
  std::string_view text = *input;
  size_t end = text.find('\n');
  std::string_view token = text.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? "" : text.substr(end + 1);
  if (!token.empty() && token.back() == '\r') token.remove_suffix(1);
  if (token.size() > kTokenLimit) {
    return Fail(Errorf("the token on standard input is longer than {} bytes", kTokenLimit));
  }
  if (token.empty()) return Fail(Error("no token on standard input: its first line is empty"));
  for (size_t i = 0; i < token.size();) {
    char32_t r;
    size_t len = static_cast<unsigned char>(token[i]) < 0x80 ? 1 : utf8::Decode(token, i, r);
    if (len == 0) {
      return Fail(Errorf("the token on standard input is not valid UTF-8 at byte {}", i));
    }
    i += len;
  }
  for (char c : rest) {
    if (!isBlank(c)) {
      return Fail(
          Error("standard input holds more than the token: the token is its first line, "
                "and nothing but blanks may follow"));
    }
  }
  return std::string(token);
}

}  // namespace

Error enableCommand::Action(const cli::Context&, cli::CommandEnv& env,
                            const std::vector<std::string>& args) {
  if (args.empty()) return Error("token not provided");
  if (Error err = client->DaemonError()) return Errorf("error executing {}: {}", "enable", err);
  std::string token = args[0];
  if (token == "-") {
    Result<std::string> read = tokenFromStdin(env);
    if (!read) return read.error();
    token = std::move(*read);
  }
  Result<std::string> text = client->Enable(token);
  if (!text) return text.error();
  return env.WriteOutput(*text + "\n");
}

}  // namespace hotmend::commands
