// Test helpers: an environment that captures its streams, streams that fail, and a stand-in for
// ending the process.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "cli/env.h"
#include "util/fd.h"
#include "util/testing.h"
#include "util/text.h"

namespace hotmend::cli::testing {

// An output whose every write fails as the system fails it with errnum.
class FailingOutput : public Output {
 public:
  explicit FailingOutput(int errnum = ENOSPC) : errnum_(errnum) {}
  Error Write(std::string_view) override {
    return Error(fmt::format("write /dev/full: {}", SystemReason(errnum_)),
                 std::make_shared<const SystemFailure>(errnum_));
  }

 private:
  int errnum_;
};

// Standard input that is a folder, read as the program reads its standard input.
class FailingInput : public Input {
 public:
  Result<std::string> ReadAll(size_t limit) override {
    UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return FdInput(folder.fd(), "/dev/stdin").ReadAll(limit);
  }
};

// Standard output and error collected as texts, standard input from a fixed text.
struct TestEnv {
  explicit TestEnv(std::string input = "")
      : out(std::make_shared<StringOutput>()),
        err(std::make_shared<StringOutput>()),
        in(std::make_shared<StringInput>(std::move(input))),
        env{out, err, in} {}

  std::string Stdout() const { return out->str(); }
  std::string Stderr() const { return err->str(); }

  std::shared_ptr<StringOutput> out;
  std::shared_ptr<StringOutput> err;
  std::shared_ptr<StringInput> in;
  CommandEnv env;
};

// Replaces exitProcess while alive and records the status it was asked for (-1 when none).
class ExitRecorder {
 public:
  int status() const { return status_; }

 private:
  int status_ = -1;
  hotmend::testing::ScopedOverride<decltype(exitProcess)> exit_{exitProcess,
                                                                [this](int s) { status_ = s; }};
};

// Runs Main with the program name in front of args; returns the exit status (0 when it returned).
struct MainResult {
  std::string out, err;
  int status;
};
inline MainResult RunMain(const CommandSet& set, std::vector<std::string> args,
                          std::string input = "") {
  TestEnv t(std::move(input));
  ExitRecorder exit;
  args.insert(args.begin(), "orvana-hotmend");
  Main(Context{}, t.env, set, args);
  return {t.Stdout(), t.Stderr(), exit.status() == -1 ? 0 : exit.status()};
}

// A command assembled from parts, for framework tests.
class FakeCommand : public Command {
 public:
  using ActionFn = std::function<Error(CommandEnv&, const std::vector<std::string>&)>;

  FakeCommand(std::string name, std::string description, ActionFn action = nullptr)
      : name_(std::move(name)), description_(std::move(description)), action_(std::move(action)) {}

  Error Action(const Context&, CommandEnv& env, const std::vector<std::string>& args) override {
    return action_ ? action_(env, args) : Error();
  }
  std::string Args() const override { return args_; }
  std::string Description() const override { return description_; }
  std::string Examples() const override { return examples_; }
  std::string Name() const override { return name_; }
  void SetFlags(FlagSet& flags) override {
    if (setFlags_) setFlags_(flags);
  }

  std::string args_, examples_;
  std::function<void(FlagSet&)> setFlags_;

 private:
  std::string name_, description_;
  ActionFn action_;
};

class FakeExtendedCommand : public FakeCommand, public CommandWithExtendedUsage {
 public:
  FakeExtendedCommand(std::string name, std::string description, std::string extended)
      : FakeCommand(std::move(name), std::move(description)), extended_(std::move(extended)) {}
  std::string ExtendedUsage() const override { return extended_; }

 private:
  std::string extended_;
};

}  // namespace hotmend::cli::testing
