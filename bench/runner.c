// Runs two or more commands in turn, round after round (A, B, A, B, ...), so that a ratio taken
// pair by pair holds while the machine's speed drifts. For every run it prints one line:
//
//   round <TAB> command index <TAB> wall ns <TAB> user+sys us <TAB> peak RSS KiB <TAB> status
//
// Wall time is taken around spawn and wait (CLOCK_MONOTONIC); CPU time and peak RSS come from
// wait4. The status is the exit status, or 128 + the signal number. Standard input and standard
// error are /dev/null; standard output is FILE (default /dev/null), truncated before each run.
//
//   bench_runner [-n ROUNDS] [-w WARMUP] [-o FILE] -- CMD ARGS... [-- CMD ARGS...]...
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxCommands = 16 };

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static long long tv_us(struct timeval tv) { return (long long)tv.tv_sec * 1000000LL + tv.tv_usec; }

static int usage(void) {
  fprintf(
      stderr,
      "usage: bench_runner [-n ROUNDS] [-w WARMUP] [-o FILE] -- CMD ARGS... [-- CMD ARGS...]...\n");
  return 2;
}

int main(int argc, char** argv) {
  long rounds = 10, warmup = 1;
  const char* out = "/dev/null";
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
    if (i + 1 >= argc) return usage();
    char* end;
    if (strcmp(argv[i], "-n") == 0) {
      rounds = strtol(argv[++i], &end, 10);
      if (*end || rounds < 1) return usage();
    } else if (strcmp(argv[i], "-w") == 0) {
      warmup = strtol(argv[++i], &end, 10);
      if (*end || warmup < 0) return usage();
    } else if (strcmp(argv[i], "-o") == 0) {
      out = argv[++i];
    } else {
      return usage();
    }
  }

  char** commands[kMaxCommands];
  int count = 0;
  while (i < argc) {  // argv[i] is "--"
    argv[i] = NULL;   // ends the previous command's arguments
    if (++i >= argc || strcmp(argv[i], "--") == 0) return usage();
    if (count == kMaxCommands) return usage();
    commands[count++] = &argv[i];
    while (i < argc && strcmp(argv[i], "--") != 0) i++;
  }
  if (count == 0) return usage();

  for (long round = -warmup; round < rounds; round++) {
    for (int c = 0; c < count; c++) {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

      long long start = now_ns();
      pid_t pid;
      int err = posix_spawnp(&pid, commands[c][0], &actions, NULL, commands[c], environ);
      posix_spawn_file_actions_destroy(&actions);
      if (err != 0) {
        fprintf(stderr, "bench_runner: cannot run %s: %s\n", commands[c][0], strerror(err));
        return 1;
      }
      int status;
      struct rusage ru;
      while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) {
          perror("bench_runner: wait4");
          return 1;
        }
      }
      long long wall = now_ns() - start;
      if (round < 0) continue;
      int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      printf("%ld\t%d\t%lld\t%lld\t%ld\t%d\n", round, c, wall,
             tv_us(ru.ru_utime) + tv_us(ru.ru_stime), ru.ru_maxrss, code);
    }
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
