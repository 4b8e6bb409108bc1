// hotmendd-sim's request handling on any bytes, served over a socket pair as a connection accepted
// on the public or the private socket. The first input byte picks the case:
//   bit 0     the rest as raw bytes, or requests built from it (see buildRequests);
//   bits 1-2  the public socket, or the private one from root, from another user, or from a peer
//             whose credentials could not be had;
//   bit 3     the machine starts attached or detached.
// Whatever comes, the daemon never crashes or hangs; what it sends back is a run of whole HTTP/1.1
// answers, each with a status line; the state file reads back after every input as the machine
// the daemon serves, stays mode 0600 with no temporary left beside it, and is not changed by what
// the public socket or a user other than root sends; neither of those is shown the machine's id
// or token, nor a password of the proxy addresses the machine starts with (one without a scheme,
// one the second of two).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "sim/daemon.h"
#include "sim/machine.h"
#include "sim/server.h"

namespace {

using hotmend::sim::Machine;

constexpr std::string_view kMachineId = "3f6c1a9e0b7d4e2f8a5c6b1d0e9f7a24";
constexpr std::string_view kMachineToken = "c0ffee5eed0fab1e8badf00d5ca1ab1e";
constexpr std::string_view kProxyPasswords[] = {"Pr0xyPassw0rdOne", "Pr0xyPassw0rdTwo",
                                                "Pr0xyPassw0rdThree"};
// Small enough that inputs of fuzzing length reach the limit.
constexpr size_t kBodyLimit = 16 * 1024;

std::string stateDir;
std::string statePath;
// The state file's text at the start of each input, attached and detached.
std::string initialState[2];

std::string readFile(const std::string& path) {
  std::string data;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0, "cannot open {}", path);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    FUZZ_CHECK(n >= 0, "cannot read {}", path);
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

void writeFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0, "cannot create {}", path);
  FUZZ_CHECK(::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()),
             "cannot write {}", path);
  ::close(fd);
}

void removeStateDir() { std::filesystem::remove_all(stateDir); }

// One request as the builder made it, for checking its answer.
struct Sent {
  bool head = false;
  bool close = false;
};

std::string percentEncoded(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c > 0x20 && c < 0x7f && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Well-formed requests from parts cut at NUL bytes, three to a request: a control part (its first
// byte: method in the low three bits, bit 3 a chunked body, bit 4 "Connection: close"), the target
// (bytes that a request line cannot carry are percent-encoded) and the body.
std::string buildRequests(std::string_view in, std::vector<Sent>& sent) {
  static constexpr std::string_view kMethods[] = {"GET",    "PUT", "POST", "HEAD",
                                                  "DELETE", "GET", "PUT",  "PATCH"};
  std::vector<std::string> parts = hotmend::fuzz::splitArgs(in);
  std::string wire;
  for (size_t i = 0; i < parts.size(); i += 3) {
    uint8_t control = parts[i].empty() ? 0 : static_cast<uint8_t>(parts[i][0]);
    std::string target = i + 1 < parts.size() ? percentEncoded(parts[i + 1]) : "";
    if (!target.starts_with('/')) target.insert(0, "/");
    std::string_view body = i + 2 < parts.size() ? std::string_view(parts[i + 2]) : "";
    std::string_view method = kMethods[control & 7];
    Sent s{method == "HEAD", (control & 16) != 0};
    wire += fmt::format("{} {} HTTP/1.1\r\nHost: hotmendd\r\n", method, target);
    if (s.close) wire += "Connection: close\r\n";
    if (control & 8) {
      wire += "Transfer-Encoding: chunked\r\n\r\n";
      // Chunks of a size set by the body's length, so that both one and several occur.
      size_t chunk = 1 + body.size() % 7 * 97;
      for (size_t at = 0; at < body.size(); at += chunk) {
        std::string_view piece = body.substr(at, chunk);
        wire += fmt::format("{:x}\r\n", piece.size());
        wire.append(piece).append("\r\n");
      }
      wire += "0\r\n\r\n";
    } else {
      wire += fmt::format("Content-Length: {}\r\n\r\n", body.size());
      wire += body;
    }
    sent.push_back(s);
  }
  return wire;
}

// Sends wire on fd, steps the daemon's side of the connection and takes what comes back, all on
// this thread, until the daemon's side has ended and everything it sent has been read.
std::string converse(int fd, hotmend::sim::Connection& daemonSide, std::string_view wire) {
  FUZZ_CHECK(::fcntl(fd, F_SETFL, O_NONBLOCK) == 0, "cannot make the socket non-blocking");
  std::string answer;
  bool writing = true;
  bool serving = true;
  auto lastProgress = std::chrono::steady_clock::now();
  for (;;) {
    bool progress = false;
    if (writing && !wire.empty()) {
      ssize_t n = ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
      if (n > 0) {
        wire.remove_prefix(static_cast<size_t>(n));
        progress = true;
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        writing = false;  // the daemon has stopped reading
      }
    }
    if (writing && wire.empty()) {
      ::shutdown(fd, SHUT_WR);
      writing = false;
    }
    if (serving) serving = daemonSide.Poll();
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      answer.append(buf, static_cast<size_t>(n));
      progress = true;
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // The daemon's side is closed: it has ended, or it will once it finds that out.
      while (serving) serving = daemonSide.Poll();
      return answer;
    }
    auto now = std::chrono::steady_clock::now();
    if (progress) lastProgress = now;
    FUZZ_CHECK(now - lastProgress < std::chrono::seconds(30),
               "the daemon neither answered nor closed");
  }
}

struct Answer {
  int status = 0;
  bool close = false;
  std::string body;
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Reads one HTTP/1.1 answer from the front of wire, checking its form as it goes. head: the
// request was HEAD, so the answer carries no body whatever its length says. mayBeHead: which
// request was HEAD is not known (raw bytes that hold the method); an answer that the end of the
// wire or the next answer's status line follows at once is then taken as a HEAD answer, since no
// body the daemon sends begins with a status line.
Answer readAnswer(std::string_view& wire, bool head, bool mayBeHead) {
  Answer a;
  size_t end = wire.find("\r\n\r\n");
  FUZZ_CHECK(end != std::string_view::npos, "an answer without the end of its head: {:?}",
             std::string(wire.substr(0, 200)));
  std::string_view headText = wire.substr(0, end + 2);
  wire.remove_prefix(end + 4);

  size_t eol = headText.find("\r\n");
  std::string_view line = headText.substr(0, eol);
  headText.remove_prefix(eol + 2);
  // "HTTP/1.1 NNN Reason"
  FUZZ_CHECK(line.size() >= 13 && line.starts_with("HTTP/1.1 ") && line[12] == ' ',
             "not a status line: {:?}", std::string(line));
  for (size_t i = 9; i < 12; i++) {
    FUZZ_CHECK(line[i] >= '0' && line[i] <= '9', "not a status line: {:?}", std::string(line));
  }
  a.status = std::stoi(std::string(line.substr(9, 3)));

  std::optional<size_t> length;
  bool type = false;
  while (!headText.empty()) {
    eol = headText.find("\r\n");
    line = headText.substr(0, eol);
    headText.remove_prefix(eol + 2);
    size_t colon = line.find(':');
    FUZZ_CHECK(colon != std::string_view::npos && colon > 0, "not a header line: {:?}",
               std::string(line));
    std::string name = lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    if (name == "content-length") {
      FUZZ_CHECK(!length, "two lengths");
      FUZZ_CHECK(!value.empty() && value.find_first_not_of("0123456789") == value.npos,
                 "length {:?}", std::string(value));
      length = std::stoul(std::string(value));
    } else if (name == "content-type") {
      type = true;
    } else if (name == "connection") {
      a.close = lower(value) == "close";
    } else {
      FUZZ_CHECK(name == "allow", "unexpected header {:?}", std::string(line));
      FUZZ_CHECK(a.status == 405, "Allow on a {} answer", a.status);
    }
  }
  FUZZ_CHECK(length.has_value(), "a {} answer without a length", a.status);
  FUZZ_CHECK(type, "a {} answer without a type", a.status);
  if (head) return a;
  if (mayBeHead && *length > 0 && (wire.empty() || wire.starts_with("HTTP/1.1 "))) return a;
  FUZZ_CHECK(wire.size() >= *length, "body of {} bytes cut at {}", *length, wire.size());
  a.body = std::string(wire.substr(0, *length));
  wire.remove_prefix(*length);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // As the daemon does: a client that goes away mid-answer is no reason to end.
  std::signal(SIGPIPE, SIG_IGN);
  // The state file is synced at every change: a memory file system keeps that cheap.
  std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/sim_request_fuzz.XXXXXX";
  FUZZ_CHECK(::mkdtemp(tmpl.data()) != nullptr, "cannot make a folder in {}", base);
  stateDir = tmpl;
  statePath = stateDir + "/state.json";
  std::atexit(removeStateDir);

  Machine m = hotmend::sim::SampleMachine();
  const std::string proxies[][2] = {
      {"http-proxy", fmt::format("//ops:{}@proxy.example:3128", kProxyPasswords[0])},
      {"https-proxy",
       fmt::format("http://p1.example:3128,http://ops:{}@p2.example:3128", kProxyPasswords[1])},
      {"remote-server", fmt::format("https://ops:{}@hotmend.example", kProxyPasswords[2])},
  };
  for (const auto& [name, value] : proxies) {
    hotmend::Error err = m.settings.Set(name, value);
    FUZZ_CHECK(err.ok(), "cannot set {}: {}", name, err.message());
  }
  m.machineId = kMachineId;
  m.machineToken = kMachineToken;
  initialState[0] = hotmend::sim::EncodeState(m);
  m.enabled = false;
  m.machineId.clear();
  m.machineToken.clear();
  initialState[1] = hotmend::sim::EncodeState(m);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = hotmend::fuzz::asText(data, size);
  uint8_t mode = in.empty() ? 0 : static_cast<uint8_t>(in.front());
  if (!in.empty()) in.remove_prefix(1);
  const bool built = mode & 1;
  const int socketCase = (mode >> 1) & 3;
  const bool privateSocket = socketCase != 0;
  std::optional<uid_t> peer;
  if (socketCase == 1) peer = 0;
  if (socketCase == 2) peer = 1000;
  const bool mayChange = socketCase == 1;
  const std::string& before = initialState[(mode >> 3) & 1];

  writeFile(statePath, before);
  auto machine = hotmend::sim::DecodeState(before);
  FUZZ_CHECK(machine.has_value(), "the initial state does not read: {}", machine.error().message());
  hotmend::sim::Daemon daemon(std::move(*machine), statePath);
  hotmend::sim::ServerOptions options;
  options.bodyLimit = kBodyLimit;

  std::vector<Sent> sent;
  std::string wire = built ? buildRequests(in, sent) : std::string(in);

  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  std::string answer;
  try {
    hotmend::sim::Connection daemonSide(fds[1], privateSocket, peer, daemon, options);
    answer = converse(fds[0], daemonSide, wire);
  } catch (const std::exception& e) {
    FUZZ_CHECK(false, "the connection's handling threw: {}", e.what());
  }
  ::close(fds[0]);

  // The answers: whole, one after the other, nothing after one that closes the connection.
  std::string_view rest = answer;
  std::vector<Answer> answers;
  while (!rest.empty()) {
    FUZZ_CHECK(answers.empty() || !answers.back().close, "an answer after one that closed");
    bool head = built && answers.size() < sent.size() && sent[answers.size()].head;
    answers.push_back(readAnswer(rest, head, !built && in.find("HEAD") != std::string_view::npos));
    const Answer& a = answers.back();
    static constexpr int kKnown[] = {200, 400, 403, 404, 405, 413, 431};
    bool known = false;
    for (int k : kKnown) known = known || k == a.status;
    FUZZ_CHECK(known, "status {}: {:?}", a.status, a.body);
    if (!mayChange) {
      FUZZ_CHECK(a.status != 200 || !privateSocket, "a {} answer to another user: {:?}", a.status,
                 a.body);
      if (in.find(kMachineToken) == std::string_view::npos) {
        FUZZ_CHECK(a.body.find(kMachineToken) == std::string::npos, "the token shown: {:?}",
                   a.body);
      }
      if (in.find(kMachineId) == std::string_view::npos) {
        FUZZ_CHECK(a.body.find(kMachineId) == std::string::npos, "the id shown: {:?}", a.body);
      }
      for (std::string_view password : kProxyPasswords) {
        if (in.find(password) != std::string_view::npos) continue;
        FUZZ_CHECK(a.body.find(password) == std::string::npos, "a proxy password shown: {:?}",
                   a.body);
      }
    }
  }
  if (built) {
    // Well-formed requests are each answered, up to the first answer that closes.
    size_t expected = sent.size();
    for (size_t i = 0; i < sent.size(); i++) {
      if (sent[i].close || (i < answers.size() && answers[i].close)) {
        expected = i + 1;
        break;
      }
    }
    FUZZ_CHECK(answers.size() == expected, "{} requests, {} answers", expected, answers.size());
    for (size_t i = 0; i < answers.size(); i++) {
      FUZZ_CHECK(!sent[i].close || answers[i].close, "answer {} keeps a connection asked closed",
                 i);
    }
  } else if (in.find_first_not_of("\r\n") != std::string_view::npos) {
    FUZZ_CHECK(!answers.empty(), "{} bytes sent, no answer", in.size());
  }

  // The state file: whole, the machine the daemon serves, changed only by root's private requests.
  for (const auto& e : std::filesystem::directory_iterator(stateDir)) {
    FUZZ_CHECK(e.path() == statePath, "a file is left beside the state file: {}",
               e.path().string());
  }
  struct stat st {};
  FUZZ_CHECK(::stat(statePath.c_str(), &st) == 0, "the state file is gone");
  FUZZ_CHECK((st.st_mode & 07777) == 0600, "state file mode {:o}", st.st_mode & 07777);
  std::string after = readFile(statePath);
  if (!mayChange) FUZZ_CHECK(after == before, "the state file changed");
  auto stored = hotmend::sim::DecodeState(after);
  FUZZ_CHECK(stored.has_value(), "the state file does not read back: {}", stored.error().message());
  FUZZ_CHECK(*stored == daemon.machine(), "the state file differs from the machine served");
  return 0;
}
