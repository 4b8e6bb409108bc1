// The nine daemon operations: who may ask, which socket, what is sent and how the answer is read.
#include "client/client.h"

#include <array>
#include <bit>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "report/format.h"
#include "status/decode.h"
#include "util/quote.h"

namespace hotmend::client {

namespace {

apiCall call(bool isPublic, std::string method, std::string endpoint) {
  apiCall c;
  c.public_ = isPublic;
  c.method = std::move(method);
  c.endpoint = std::move(endpoint);
  return c;
}

// Where `---` sits outside every JSON string of body, starting at from; npos if nowhere. A text
// inside a document (a CVE description, say) may hold three hyphens; cutting there would break a
// valid answer. Only quotes, backslashes and hyphens matter, so sixteen bytes at a time are
// searched for them first: a large refresh answer is mostly text between them.
size_t findSeparator(std::string_view body, size_t from) {
  bool inString = false;
  size_t skipTo = 0;  // the byte after a backslash inside a string is never special
  // One byte that may matter; true when it begins the separator.
  auto step = [&](size_t i) {
    if (i < skipTo) return false;
    char c = body[i];
    if (inString) {
      if (c == '\\') {
        skipTo = i + 2;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '-') {
      return body.compare(i, 3, "---") == 0;
    }
    return false;
  };
  size_t i = from;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i hyphen = _mm_set1_epi8('-');
  for (; i + 16 <= body.size(); i += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(body.data() + i));
    __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                     _mm_cmpeq_epi8(chunk, hyphen));
    for (unsigned mask = _mm_movemask_epi8(hits); mask != 0; mask &= mask - 1) {
      size_t at = i + std::countr_zero(mask);
      if (step(at)) return at;
    }
  }
#endif
  for (; i < body.size(); ++i) {
    char c = body[i];
    if ((c == '"' || c == '\\' || c == '-') && step(i)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

RefreshPieces splitRefreshAnswer(std::string_view body) {
  size_t cut = findSeparator(body, 0);
  if (cut == std::string_view::npos) return {body, std::nullopt};
  size_t start = cut + 3;
  size_t end = findSeparator(body, start);
  return {body.substr(0, cut),
          body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)};
}

Result<std::string> Client::Config(const std::string& key, const std::string& format) {
  apiCall c = call(true, "GET", "/config");
  c.args = {{"format", format}, {"key", key}};
  return send(c);
}

Result<std::string> Client::Disable() {
  if (!isRoot()) return Fail(errNeedSudo);
  return send(call(false, "PUT", "/disable"));
}

Result<std::string> Client::Enable(const std::string& authToken) {
  if (!isRoot()) return Fail(errNeedSudo);
  apiCall c = call(false, "PUT", "/enable");
  c.args = {{"auth-token", authToken}};
  return send(c);
}

Result<bool> Client::IsEnabled() {
  Result<std::string> body = send(call(true, "GET", "/enable"));
  if (!body) return Fail(body.error());
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  for (std::string_view word : kTrue) {
    if (*body == word) return true;
  }
  for (std::string_view word : kFalse) {
    if (*body == word) return false;
  }
  return Fail(Errorf("reading the daemon's answer {}: not valid boolean syntax", Quote(*body)));
}

Result<status::Status> Client::RawStatus() {
  apiCall c = call(true, "GET", "/status");
  c.args = {{"format", "json"}, {"verbosity", "2"}};
  Result<std::string> body = send(c);
  if (!body) return Fail(Error(body.error().message()));
  // The body is not needed afterwards: decode inside it and spare a copy of a large record.
  Result<status::Status> record = status::DecodeStatusInPlace(*body);
  if (!record) return Fail(Error(record.error().message()));
  return record;
}

Result<std::string> Client::Refresh() {
  if (!isRoot()) return Fail(errNeedSudo);
  Result<std::string> body = send(call(false, "POST", "/refresh"));
  if (!body) return Fail(body.error());
  RefreshPieces pieces = splitRefreshAnswer(*body);
  // Both documents are decoded inside the answer, which is not needed afterwards. The byte after
  // each (a hyphen of a separator, or the end of the text) may take the reader's end mark.
  auto inPlace = [&](std::string_view piece) {
    return status::DecodeStatusInPlace(body->data() + (piece.data() - body->data()), piece.size());
  };
  Result<status::Status> before = inPlace(pieces.before);
  if (!before) return Fail(before.error());
  if (!pieces.after) {
    return Fail(Error(
        "invalid answer from the daemon to the refresh: no \"---\" after the status before it"));
  }
  Result<status::Status> after = inPlace(*pieces.after);
  if (!after) return Fail(after.error());
  return report::FormatRefresh(*before, *after);
}

Result<std::string> Client::Status(bool verbose, bool showSecrets, const std::string& format) {
  if (showSecrets && !isRoot()) return Fail(errNeedSudo);
  Result<bool> terminal = isTerminal();
  if (!terminal) return Fail(Wrapf(terminal.error(), "failed to checkout output destination"));

  std::string resolved = format;
  if (resolved == "default") resolved = *terminal ? "humane" : "yaml";

  apiCall c = call(!showSecrets, "GET", "/status");
  c.args = {{"format", resolved == "yaml" ? "yaml" : "json"},
            {"verbosity", showSecrets ? "4"
                          : verbose   ? "3"
                                      : "2"}};
  Result<std::string> body = send(c);
  if (resolved != "humane") return body;
  if (!body) return Fail(body.error());
  Result<status::Status> record = status::DecodeStatusInPlace(*body);
  if (!record) return Fail(record.error());
  return report::FormatStatus(std::move(*record), verbose);
}

Result<std::string> Client::UpdateConfig(const std::map<std::string, std::string>& updates,
                                         const std::string& format) {
  if (!isRoot()) return Fail(errNeedSudo);
  apiCall c = call(false, "PUT", "/config");
  c.args = {{"format", format}};
  c.jsonBody = updates;
  return send(c);
}

}  // namespace hotmend::client
