// A daemon stand-in that is never the bottleneck of a benchmark: it answers every request with a
// fixed body read from a file at start, as a 200 answer with Content-Length, built once so that
// each answer is a plain copy out of one buffer. Requests whose path starts with a PREFIX get the
// body of that prefix's file instead (the longest matching prefix wins). It listens on
// DIR/hotmendd.sock and DIR/hotmendd-priv.sock, keeps connections alive when the client does,
// prints "listening on DIR" once both accept, and removes its sockets on SIGTERM or SIGINT.
//
//   bench_responder DIR FILE [PREFIX=FILE ...]
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

enum { kMaxConns = 64, kMaxRoutes = 16, kMaxRequest = 1 << 20 };

struct route {
  const char* prefix;  // "" for the default
  char* answer;        // head and body
  size_t len;
};

struct conn {
  int fd;
  char* in;
  size_t in_len, in_cap;
  const char* out;  // the rest of the answer being written, or NULL
  size_t out_len;
  size_t consumed;  // bytes of `in` taken by the request being answered
  int close_after;
};

static struct route routes[kMaxRoutes];
static int route_count;
static struct conn conns[kMaxConns];
static int conn_count;
static char sock_paths[2][sizeof(((struct sockaddr_un*)0)->sun_path)];
static volatile sig_atomic_t stopping;

static void on_signal(int sig) {
  (void)sig;
  stopping = 1;
}

static void die(const char* what, const char* arg) {
  fprintf(stderr, "bench_responder: %s %s: %s\n", what, arg, strerror(errno));
  exit(1);
}

static void load_route(const char* prefix, const char* path) {
  if (route_count == kMaxRoutes) {
    fprintf(stderr, "bench_responder: too many routes\n");
    exit(2);
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) die("cannot read", path);
  char head[128];
  int head_len = snprintf(head, sizeof head, "HTTP/1.1 200 OK\r\nContent-Length: %lld\r\n\r\n",
                          (long long)st.st_size);
  struct route* r = &routes[route_count++];
  r->prefix = prefix;
  r->len = (size_t)head_len + (size_t)st.st_size;
  r->answer = malloc(r->len);
  if (!r->answer) die("cannot hold", path);
  memcpy(r->answer, head, (size_t)head_len);
  size_t got = 0;
  while (got < (size_t)st.st_size) {
    ssize_t n = read(fd, r->answer + head_len + got, (size_t)st.st_size - got);
    if (n <= 0) die("cannot read", path);
    got += (size_t)n;
  }
  close(fd);
}

static int listen_on(const char* dir, const char* name, int slot, mode_t mode) {
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  if ((size_t)snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", dir, name) >=
      sizeof addr.sun_path) {
    fprintf(stderr, "bench_responder: socket path too long\n");
    exit(2);
  }
  unlink(addr.sun_path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 128) != 0)
    die("cannot listen on", addr.sun_path);
  chmod(addr.sun_path, mode);
  strcpy(sock_paths[slot], addr.sun_path);
  return fd;
}

// The value of header `name` within head[0, len), or NULL.
static const char* header(const char* head, size_t len, const char* name) {
  size_t name_len = strlen(name);
  const char* end = head + len;
  for (const char* line = memmem(head, len, "\r\n", 2); line && line + 2 < end;
       line = memmem(line, (size_t)(end - line), "\r\n", 2)) {
    line += 2;
    if ((size_t)(end - line) > name_len && strncasecmp(line, name, name_len) == 0 &&
        line[name_len] == ':') {
      const char* v = line + name_len + 1;
      while (*v == ' ' || *v == '\t') v++;
      return v;
    }
  }
  return NULL;
}

// The length of a chunked body at p[0, len), its final empty chunk included; 0 while incomplete,
// -1 when malformed. Trailers are not expected and not accepted.
static long chunked_length(const char* p, size_t len) {
  size_t pos = 0;
  for (;;) {
    const char* eol = memmem(p + pos, len - pos, "\r\n", 2);
    if (!eol) return 0;
    char* num_end;
    unsigned long size = strtoul(p + pos, &num_end, 16);
    if (num_end == p + pos) return -1;
    pos = (size_t)(eol - p) + 2;
    if (len - pos < size + 2) return 0;
    if (memcmp(p + pos + size, "\r\n", 2) != 0) return -1;
    pos += size + 2;
    if (size == 0) return (long)pos;
  }
}

// Looks at the start of c->in: 1 when a whole request is there (c->out set to its answer), 0 when
// more bytes are needed, -1 when it is malformed.
static int take_request(struct conn* c) {
  const char* end = memmem(c->in, c->in_len, "\r\n\r\n", 4);
  if (!end) return c->in_len > kMaxRequest ? -1 : 0;
  size_t head_len = (size_t)(end + 4 - c->in);
  const char* target = memchr(c->in, ' ', head_len);
  if (!target) return -1;
  target++;
  const char* target_end = memchr(target, ' ', head_len - (size_t)(target - c->in));
  if (!target_end) return -1;

  size_t body_len = 0;
  const char* te = header(c->in, head_len, "Transfer-Encoding");
  const char* cl = header(c->in, head_len, "Content-Length");
  if (te && strncasecmp(te, "chunked", 7) == 0) {
    long n = chunked_length(c->in + head_len, c->in_len - head_len);
    if (n <= 0) return n == 0 && c->in_len <= kMaxRequest ? 0 : -1;
    body_len = (size_t)n;
  } else if (cl) {
    body_len = strtoul(cl, NULL, 10);
    if (body_len > kMaxRequest) return -1;
    if (c->in_len - head_len < body_len) return 0;
  }
  const char* conn_hdr = header(c->in, head_len, "Connection");
  c->close_after = conn_hdr && strncasecmp(conn_hdr, "close", 5) == 0;
  c->consumed = head_len + body_len;

  const struct route* best = NULL;
  size_t best_len = 0, target_len = (size_t)(target_end - target);
  for (int i = 0; i < route_count; i++) {
    size_t n = strlen(routes[i].prefix);
    if (n <= target_len && memcmp(routes[i].prefix, target, n) == 0 && (!best || n > best_len)) {
      best = &routes[i];
      best_len = n;
    }
  }
  c->out = best->answer;
  c->out_len = best->len;
  return 1;
}

static void drop(int i) {
  close(conns[i].fd);
  free(conns[i].in);
  conns[i] = conns[--conn_count];
}

static int on_writable(struct conn* c);

static const char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 11\r\n\r\nbad request";

// Reads what the client sent and starts the answer of a complete request; false drops it.
static int on_readable(struct conn* c) {
  if (c->in_cap - c->in_len < 4096) {
    c->in_cap = c->in_cap ? c->in_cap * 2 : 8192;
    c->in = realloc(c->in, c->in_cap);
    if (!c->in) return 0;
  }
  ssize_t n = read(c->fd, c->in + c->in_len, c->in_cap - c->in_len);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n == 0) return 0;
  c->in_len += (size_t)n;
  int r = take_request(c);
  if (r < 0) {
    c->out = kBadRequest;
    c->out_len = sizeof kBadRequest - 1;
    c->consumed = c->in_len;
    c->close_after = 1;
  }
  // Answer at once: most clients send one request and wait, and the socket has room.
  return r == 0 || on_writable(c);
}

// Writes the answer on; when it is done, moves to the next pipelined request. False drops it.
static int on_writable(struct conn* c) {
  ssize_t n = send(c->fd, c->out, c->out_len, MSG_NOSIGNAL);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  c->out += n;
  c->out_len -= (size_t)n;
  if (c->out_len > 0) return 1;
  c->out = NULL;
  if (c->close_after) return 0;
  memmove(c->in, c->in + c->consumed, c->in_len - c->consumed);
  c->in_len -= c->consumed;
  c->consumed = 0;
  return take_request(c) >= 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bench_responder DIR FILE [PREFIX=FILE ...]\n");
    return 2;
  }
  load_route("", argv[2]);
  for (int i = 3; i < argc; i++) {
    char* eq = strchr(argv[i], '=');
    if (!eq || argv[i][0] != '/') {
      fprintf(stderr, "bench_responder: expected PREFIX=FILE, got %s\n", argv[i]);
      return 2;
    }
    *eq = '\0';
    load_route(argv[i], eq + 1);
  }

  struct sigaction sa = {.sa_handler = on_signal};
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);
  signal(SIGPIPE, SIG_IGN);

  int listeners[2] = {listen_on(argv[1], "hotmendd.sock", 0, 0666),
                      listen_on(argv[1], "hotmendd-priv.sock", 1, 0600)};
  printf("listening on %s\n", argv[1]);
  fflush(stdout);

  struct pollfd fds[2 + kMaxConns];
  while (!stopping) {
    for (int i = 0; i < 2; i++) fds[i] = (struct pollfd){.fd = listeners[i], .events = POLLIN};
    for (int i = 0; i < conn_count; i++)
      fds[2 + i] = (struct pollfd){.fd = conns[i].fd, .events = conns[i].out ? POLLOUT : POLLIN};
    int count = conn_count;
    if (poll(fds, (nfds_t)(2 + count), -1) < 0) {
      if (errno == EINTR) continue;
      die("poll", "");
    }
    // Connections first, from the last, so that dropping one does not move an unvisited one.
    for (int i = count - 1; i >= 0; i--) {
      short ev = fds[2 + i].revents;
      if (!ev) continue;
      int keep = conns[i].out ? on_writable(&conns[i]) : on_readable(&conns[i]);
      if (!keep) drop(i);
    }
    for (int i = 0; i < 2; i++) {
      if (!(fds[i].revents & POLLIN)) continue;
      for (;;) {
        int fd = accept4(listeners[i], NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (conn_count == kMaxConns) {
          close(fd);
          continue;
        }
        conns[conn_count++] = (struct conn){.fd = fd};
      }
    }
  }
  unlink(sock_paths[0]);
  unlink(sock_paths[1]);
  return 0;
}
