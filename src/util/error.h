// The error value of the whole program: empty means success, otherwise a message, optionally a
// wrapped cause (so that callers can test for a particular error at any depth) and a kind-specific
// detail (such as an exit status). Cheap to copy: the text is shared.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace hotmend {

class Error {
 public:
  // Payload of a particular kind of error; kinds derive from it and are found with As<T>.
  struct Detail {
    virtual ~Detail() = default;
  };

  // Success.
  Error() = default;
  explicit Error(std::string message);
  // An error with its own full message that keeps `cause` testable by Is and As.
  Error(std::string message, Error cause);
  Error(std::string message, std::shared_ptr<const Detail> detail);

  bool ok() const { return rep_ == nullptr; }
  // True when this holds an error.
  explicit operator bool() const { return rep_ != nullptr; }

  // The text; empty for success.
  const std::string& message() const;
  // The wrapped error; success when nothing is wrapped.
  const Error& cause() const;
  // This error's own detail of kind D, not looking through causes.
  template <class D>
  const D* detail() const;

  // The same error value (not merely an equal text): errors made once and compared by identity.
  bool same(const Error& other) const { return rep_ != nullptr && rep_ == other.rep_; }

 private:
  struct Rep;
  std::shared_ptr<const Rep> rep_;
};

struct Error::Rep {
  std::string message;
  Error cause;
  std::shared_ptr<const Detail> detail;
};

inline Error::Error(std::string message)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), Error(), nullptr})) {}
inline Error::Error(std::string message, Error cause)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), std::move(cause), nullptr})) {}
inline Error::Error(std::string message, std::shared_ptr<const Detail> detail)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), Error(), std::move(detail)})) {}

inline const std::string& Error::message() const {
  static const std::string empty;
  return rep_ ? rep_->message : empty;
}
inline const Error& Error::cause() const {
  static const Error none;
  return rep_ ? rep_->cause : none;
}
template <class D>
const D* Error::detail() const {
  return rep_ ? dynamic_cast<const D*>(rep_->detail.get()) : nullptr;
}

// Whether err is target or wraps it at any depth.
inline bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; *e; e = &e->cause()) {
    if (e->same(target)) return true;
  }
  return false;
}

// The first detail of kind D in err or its causes, or null.
template <class D>
const D* As(const Error& err) {
  for (const Error* e = &err; *e; e = &e->cause()) {
    if (const D* d = e->detail<D>()) return d;
  }
  return nullptr;
}

// A new error from a format string.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// A new error whose message is formatted (the cause's text is among the arguments, as the caller
// chooses) and which wraps cause.
template <typename... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...), std::move(cause));
}

template <class T>
using Result = std::expected<T, Error>;

// Unexpected(err) for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace hotmend

// Lets errors be formatted directly with {}.
template <>
struct fmt::formatter<hotmend::Error> : fmt::formatter<std::string_view> {
  auto format(const hotmend::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
