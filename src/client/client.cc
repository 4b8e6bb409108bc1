// The nine daemon operations: who may ask, which socket, what is sent and how the answer is read.
#include "client/client.h"

#include <array>
#include <new>

#include "report/format.h"
#include "status/decode.h"
#include "util/quote.h"

namespace hotmend::client {

namespace {

// public_ selects the public socket when true and the private one when false. args and jsonBody
// stay unset until the caller fills them.
apiCall call(bool isPublic, std::string method, std::string endpoint) {
  apiCall c;
  c.public_ = isPublic;
  c.method = std::move(method);
  c.endpoint = std::move(endpoint);
  return c;
}

// An answer that arrived whole but whose reading or report took more memory than the process may
// have: a failure of this command, not of the program.
Error outOfMemory(size_t answerSize) {
  return Errorf("not enough memory to read the daemon's answer of {} bytes", answerSize);
}

}  // namespace

// Needs no root and uses the public socket. Both arguments are always sent, so an empty key still
// goes out as "key=".
Result<std::string> Client::Config(const std::string& key, const std::string& format) {
  apiCall c = call(true, "GET", "/config");
  c.args = {{"format", format}, {"key", key}};
  return send(c);
}

// The root check comes first, so a non-root caller gets errNeedSudo itself and nothing is sent.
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

// A failed send is passed on unchanged, so a refusal is not marked ErrUndecodableAnswer.
Result<bool> Client::IsEnabled() {
  Result<std::string> body = send(call(true, "GET", "/enable"));
  if (!body) return Fail(body.error());
  // Only these twelve exact words are accepted, with no trimming or case folding. "true\n" and
  // "tRUE" both fail and are quoted with escapes in the error.
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  for (std::string_view word : kTrue) {
    if (*body == word) return true;
  }
  for (std::string_view word : kFalse) {
    if (*body == word) return false;
  }
  return Fail(Wrapf(ErrUndecodableAnswer,
                    "reading the daemon's answer {}: not valid boolean syntax", Quote(*body)));
}

Result<status::Status> Client::RawStatus() { return rawStatus(status::kKeepAll); }

Result<status::Status> Client::RawStatusFirstKernel() {
  return rawStatus(status::kKeepFirstKernel);
}

Result<status::Status> Client::RawStatusMachineKernel() {
  return rawStatus(status::kKeepMachineKernel);
}

// Always asks for JSON at verbosity 2. keep decides which kernel entries the decoded record
// retains.
Result<status::Status> Client::rawStatus(const status::Keep& keep) {
  apiCall c = call(true, "GET", "/status");
  c.args = {{"format", "json"}, {"verbosity", "2"}};
  Result<std::string> body = send(c);
  // Only the text of the send failure is kept, in a new Error.
  if (!body) return Fail(Error(body.error().message()));
  // The body is not needed afterwards: decode inside it and spare a copy of a large record.
  try {
    Result<status::Status> record = status::DecodeStatusPart(*body, keep);
    // A decoding failure keeps the reader's text but is wrapped with ErrUndecodableAnswer, so Is()
    // can tell it apart from a refusal.
    if (!record) return Fail(Error(record.error().message(), ErrUndecodableAnswer));
    return record;
  } catch (const std::bad_alloc&) {
    return Fail(outOfMemory(body->size()));
  }
}

// Root only; uses the private socket. The answer holds two status documents split by "---": the
// state before the refresh and the state after it.
Result<std::string> Client::Refresh() {
  if (!isRoot()) return Fail(errNeedSudo);
  Result<std::string> body = send(call(false, "POST", "/refresh"));
  if (!body) return Fail(body.error());
  try {
    // The report reads the first kernel entry of each record.
    Result<std::pair<status::Status, status::Status>> records =
        status::decodeRefreshAnswer(*body, status::kKeepFirstKernel);
    if (!records) return Fail(records.error());
    return report::FormatRefresh(records->first, records->second);
  } catch (const std::bad_alloc&) {
    return Fail(outOfMemory(body->size()));
  }
}

// The secrets check comes before isTerminal, so a refused call never examines the output. The
// terminal check runs for every format, and its failure stops the call before anything is sent.
Result<std::string> Client::Status(bool verbose, bool showSecrets, const std::string& format) {
  if (showSecrets && !isRoot()) return Fail(errNeedSudo);
  Result<bool> terminal = isTerminal();
  if (!terminal) return Fail(Wrapf(terminal.error(), "failed to checkout output destination"));

  std::string resolved = format;
  // Only "default" is resolved: to "humane" on a terminal, to "yaml" otherwise. Any other value,
  // unknown ones included, is kept as given.
  if (resolved == "default") resolved = *terminal ? "humane" : "yaml";

  apiCall c = call(!showSecrets, "GET", "/status");
  // Only "yaml" is asked for as YAML; "humane", "json" and unknown formats ask for JSON. Verbosity
  // is 4 with showSecrets (winning over verbose), 3 when verbose, otherwise 2. Example:
  // verbose=true, showSecrets=false gives "verbosity=3" on the public socket.
  c.args = {{"format", resolved == "yaml" ? "yaml" : "json"},
            {"verbosity", showSecrets ? "4"
                          : verbose   ? "3"
                                      : "2"}};
  Result<std::string> body = send(c);
  // For every format but humane, the daemon's text or error is returned as is, without decoding.
  if (resolved != "humane") return body;
  if (!body) return Fail(body.error());
  try {
    // Only the humane report decodes the answer, keeping the entries KeepForReport(verbose)
    // selects.
    Result<status::Status> record = status::DecodeStatusPart(*body, status::KeepForReport(verbose));
    if (!record) return Fail(record.error());
    return report::FormatStatus(std::move(*record), verbose);
  } catch (const std::bad_alloc&) {
    return Fail(outOfMemory(body->size()));
  }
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
