// The nine daemon operations: who may ask, which socket, what is sent and how the answer is read.
#include "client/client.h"

#include <array>

#include "report/format.h"
#include "status/decode.h"
#include "util/quote.h"
#include "util/utf8.h"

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
// valid answer.
size_t findSeparator(std::string_view body, size_t from) {
  bool inString = false;
  for (size_t i = from; i < body.size(); ++i) {
    char c = body[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '-' && body.compare(i, 3, "---") == 0) {
      return i;
    }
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

Result<std::pair<status::Status, status::Status>> decodeRefreshAnswer(std::string& body) {
  const Error noSeparator(
      "invalid answer from the daemon to the refresh: no \"---\" after the status before it");
  utf8::MakeValidJSON(body);
  // The reader finds where the first document ends, so the answer is never searched for the
  // separator beforehand; both documents are decoded inside it.
  if (body.find('\0') == std::string::npos) {
    size_t cut = 0, end = 0;
    Result<status::Status> before = status::DecodeStatusBeforeSeparator(body.data(), cut);
    if (!before) return Fail(before.error());
    if (cut == std::string::npos) return Fail(noSeparator);
    Result<status::Status> after = status::DecodeStatusBeforeSeparator(body.data() + cut + 3, end);
    if (!after) return Fail(after.error());
    return std::pair{std::move(*before), std::move(*after)};
  }
  // A NUL byte would end the reader's text early: cut first, so that each piece reports its own.
  // The byte after each piece (a hyphen of a separator, or the end) takes the reader's end mark.
  RefreshPieces pieces = splitRefreshAnswer(body);
  auto inPlace = [&](std::string_view piece) {
    return status::DecodeStatusInPlace(body.data() + (piece.data() - body.data()), piece.size());
  };
  Result<status::Status> before = inPlace(pieces.before);
  if (!before) return Fail(before.error());
  if (!pieces.after) return Fail(noSeparator);
  Result<status::Status> after = inPlace(*pieces.after);
  if (!after) return Fail(after.error());
  return std::pair{std::move(*before), std::move(*after)};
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
  Result<std::pair<status::Status, status::Status>> records = decodeRefreshAnswer(*body);
  if (!records) return Fail(records.error());
  return report::FormatRefresh(records->first, records->second);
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
