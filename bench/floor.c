// The floor of the benchmarks: the least any client can do to fetch one answer. It connects,
// writes one request and copies the answer's body to standard output through one 256 KiB
// buffer, touching no more memory than that however large the answer is. Exit status 0 for a
// 200 answer, 1 otherwise (the body then goes to standard error).
//
//   bench_floor SOCKET TARGET [METHOD]      e.g. bench_floor dir/hotmendd.sock /status?format=json
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum { kBuffer = 256 << 10 };

static char buf[kBuffer];

static int fail(const char* what) {
  fprintf(stderr, "bench_floor: %s: %s\n", what, errno ? strerror(errno) : "bad answer");
  return 1;
}

static int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

// The value of header `name` in the head, or NULL. The head ends with "\r\n\r\n".
static const char* find_header(const char* head, size_t len, const char* name) {
  size_t name_len = strlen(name);
  const char* end = head + len;
  const char* line = memmem(head, len, "\r\n", 2);
  while (line && line + 2 < end) {
    line += 2;
    if ((size_t)(end - line) > name_len && strncasecmp(line, name, name_len) == 0 &&
        line[name_len] == ':') {
      const char* v = line + name_len + 1;
      while (*v == ' ' || *v == '\t') v++;
      return v;
    }
    line = memmem(line, (size_t)(end - line), "\r\n", 2);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: bench_floor SOCKET TARGET [METHOD]\n");
    return 2;
  }
  const char* method = argc == 4 ? argv[3] : "GET";

  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  if (strlen(argv[1]) >= sizeof addr.sun_path) {
    fprintf(stderr, "bench_floor: socket path too long\n");
    return 2;
  }
  strcpy(addr.sun_path, argv[1]);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) return fail("connect");

  int n = snprintf(buf, sizeof buf, "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n", method, argv[2],
                   strcmp(method, "GET") == 0 ? "" : "Content-Length: 0\r\n");
  if (n < 0 || (size_t)n >= sizeof buf) {
    fprintf(stderr, "bench_floor: target too long\n");
    return 2;
  }
  if (write_all(fd, buf, (size_t)n) != 0) return fail("write");

  size_t have = 0;
  const char* head_end;
  while (!(head_end = memmem(buf, have, "\r\n\r\n", 4))) {
    if (have == sizeof buf) {
      errno = 0;
      return fail("answer head too long");
    }
    ssize_t r = read(fd, buf + have, sizeof buf - have);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = 0;
      return fail("read head");
    }
    have += (size_t)r;
  }
  size_t head_len = (size_t)(head_end + 4 - buf);

  int status = 0;
  if (sscanf(buf, "HTTP/1.%*d %d", &status) != 1) {
    errno = 0;
    return fail("status line");
  }
  const char* cl = find_header(buf, head_len, "Content-Length");
  if (!cl) {
    errno = 0;
    return fail("no Content-Length");
  }
  char* cl_end;
  errno = 0;
  unsigned long long left = strtoull(cl, &cl_end, 10);
  if (errno || cl_end == cl) {
    errno = 0;
    return fail("Content-Length");
  }

  int out = status == 200 ? 1 : 2;
  size_t first = have - head_len;
  if (first > left) first = (size_t)left;
  if (write_all(out, buf + head_len, first) != 0) return fail("write body");
  left -= first;
  while (left > 0) {
    size_t want = left < sizeof buf ? (size_t)left : sizeof buf;
    ssize_t r = read(fd, buf, want);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = 0;
      return fail("read body");
    }
    if (write_all(out, buf, (size_t)r) != 0) return fail("write body");
    left -= (unsigned long long)r;
  }
  close(fd);
  if (status != 200) {
    write_all(2, "\n", 1);
    return 1;
  }
  return 0;
}
