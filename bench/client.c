// The baseline of the benchmarks: the least a client can do to fetch one answer from the daemon's
// socket. It connects, writes one request, reads the answer framed by Content-Length into one
// buffer and writes the body to standard output. Exit status 0 for a 200 answer, 1 otherwise.
//
// Built a second time as the holding floor (bench_hold, HOLD_IN_HUGE_PAGES): the least a client
// can do that holds the whole answer before it writes a byte, as a client must whose errors leave
// standard output empty. The body then goes into one anonymous mapping whose length is rounded up
// to 2 MiB and advised MADV_HUGEPAGE, so that the kernel backs it with huge pages where it allows
// them: each first touch of a 4 KiB page costs 10-14 us on the machines we measured.
//
//   bench_client SOCKET TARGET [METHOD]      e.g. bench_client dir/hotmendd.sock
//   /status?format=json
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#ifdef HOLD_IN_HUGE_PAGES
#define PROGRAM "bench_hold"
#else
#define PROGRAM "bench_client"
#endif

static int fail(const char* what) {
  fprintf(stderr, PROGRAM ": %s: %s\n", what, errno ? strerror(errno) : "bad answer");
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
    fprintf(stderr, "usage: " PROGRAM " SOCKET TARGET [METHOD]\n");
    return 2;
  }
  const char* method = argc == 4 ? argv[3] : "GET";

  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  if (strlen(argv[1]) >= sizeof addr.sun_path) {
    fprintf(stderr, PROGRAM ": socket path too long\n");
    return 2;
  }
  strcpy(addr.sun_path, argv[1]);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) return fail("connect");

  char req[8192];
  int n = snprintf(req, sizeof req, "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n", method, argv[2],
                   strcmp(method, "GET") == 0 ? "" : "Content-Length: 0\r\n");
  if (n < 0 || (size_t)n >= sizeof req) {
    fprintf(stderr, PROGRAM ": target too long\n");
    return 2;
  }
  if (write_all(fd, req, (size_t)n) != 0) return fail("write");

  static char head[65536];
  size_t have = 0;
  const char* head_end;
  while (!(head_end = memmem(head, have, "\r\n\r\n", 4))) {
    if (have == sizeof head) {
      errno = 0;
      return fail("answer head too long");
    }
    ssize_t r = read(fd, head + have, sizeof head - have);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = 0;
      return fail("read head");
    }
    have += (size_t)r;
  }
  size_t head_len = (size_t)(head_end + 4 - head);

  int status = 0;
  if (sscanf(head, "HTTP/1.%*d %d", &status) != 1) {
    errno = 0;
    return fail("status line");
  }
  const char* cl = find_header(head, head_len, "Content-Length");
  if (!cl) {
    errno = 0;
    return fail("no Content-Length");
  }
  char* cl_end;
  errno = 0;
  unsigned long long length = strtoull(cl, &cl_end, 10);
  if (errno || cl_end == cl) {
    errno = 0;
    return fail("Content-Length");
  }

#ifdef HOLD_IN_HUGE_PAGES
  const size_t huge = 2u << 20;
  const size_t room = (length + huge - 1) / huge * huge;
  char* body =
      room ? mmap(NULL, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : head;
  if (body == MAP_FAILED) return fail("mmap");
  if (room) madvise(body, room, MADV_HUGEPAGE);
#else
  char* body = malloc(length ? length : 1);
  if (!body) return fail("malloc");
#endif
  size_t got = have - head_len;
  if (got > length) got = length;
  memcpy(body, head + head_len, got);
  while (got < length) {
    ssize_t r = read(fd, body + got, length - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = 0;
      return fail("read body");
    }
    got += (size_t)r;
  }
  close(fd);

  int rc = 0;
  if (status != 200) {
    write_all(2, body, length);
    write_all(2, "\n", 1);
    rc = 1;
  } else if (write_all(1, body, length) != 0) {
    rc = fail("write body");
  }
#ifdef HOLD_IN_HUGE_PAGES
  if (room) munmap(body, room);
#else
  free(body);
#endif
  return rc;
}
