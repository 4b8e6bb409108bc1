// The streams a command talks through. Commands see only the Output and Input interfaces, so tests
// can capture what is written, feed standard input, or make a stream fail.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "util/error.h"
#include "util/file.h"

namespace hotmend::cli {

class Output {
 public:
  virtual ~Output() = default;
  // Writes all of data, or returns why it could not: a write that the system refused carries a
  // SystemFailure (util/file.h) with its error number (EPIPE when the reader is gone).
  virtual Error Write(std::string_view data) = 0;
};

class Input {
 public:
  virtual ~Input() = default;
  // Everything from the current position to the end of the input; fails with a TooLarge detail
  // (util/file.h) as soon as it holds more than limit bytes.
  virtual Result<std::string> ReadAll(size_t limit) = 0;
};

// An output on a file descriptor; writes with write(2) until all is written.
class FdOutput : public Output {
 public:
  FdOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Error Write(std::string_view data) override;

 private:
  int fd_;
  std::string name_;
};

// An input on a file descriptor; each ReadAll goes on from where the previous one stopped.
class FdInput : public Input {
 public:
  FdInput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Result<std::string> ReadAll(size_t limit) override;

 private:
  int fd_;
  std::string name_;
};

// An output that collects what is written.
class StringOutput : public Output {
 public:
  Error Write(std::string_view data) override {
    data_.append(data);
    return Error();
  }
  const std::string& str() const { return data_; }

 private:
  std::string data_;
};

// An input over a fixed text: the first ReadAll takes all of it, later ones get the empty text.
class StringInput : public Input {
 public:
  explicit StringInput(std::string data = "") : data_(std::move(data)) {}
  Result<std::string> ReadAll(size_t limit) override {
    if (data_.size() > limit) {
      return Fail(
          Error(fmt::format("more than {} bytes", limit), std::make_shared<const TooLarge>(limit)));
    }
    return std::exchange(data_, std::string());
  }

 private:
  std::string data_;
};

struct CommandEnv {
  std::shared_ptr<Output> Stdout;
  std::shared_ptr<Output> Stderr;
  std::shared_ptr<Input> Stdin;

  // Writes text to Stdout; a failed write is ignored. For the version and the welcome text only:
  // what a command answers goes through WriteOutput.
  void WriteString(std::string_view text) { (void)Stdout->Write(text); }

  // Writes a command's answer to Stdout. A script must not take a cut answer for a whole one, so
  // a failed write is an error, "error writing output: <reason>"; a reader that went away (EPIPE,
  // as with `| head -1`) is not, since nobody is left to read the rest.
  Error WriteOutput(std::string_view text);

  // Writes the message and a newline to Stderr in one write; a failed write is ignored.
  template <typename... Args>
  void LogErrorf(fmt::format_string<Args...> format, Args&&... args) {
    std::string line = fmt::format(format, std::forward<Args>(args)...);
    line.push_back('\n');
    (void)Stderr->Write(line);
  }
};

// The process's standard output, standard error and standard input.
CommandEnv& DefaultEnv();

}  // namespace hotmend::cli
