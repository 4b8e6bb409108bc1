// Replays fuzz inputs without libFuzzer: every file named on the command line, and every file
// below every folder named there, is passed once to the target. A target that crashes or fails
// a check ends the process, so the replay fails and names the input that did it.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// The input being replayed, for the crash message; kept as a plain array so that a signal
// handler can write it.
char currentInput[4096];

void onFatalSignal(int sig) {
  const char prefix[] = "replay: fatal signal while running ";
  (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
  (void)!write(STDERR_FILENO, currentInput, strnlen(currentInput, sizeof currentInput));
  (void)!write(STDERR_FILENO, "\n", 1);
  signal(sig, SIG_DFL);
  raise(sig);
}

bool runFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  snprintf(currentInput, sizeof currentInput, "%s", path.c_str());
  // A copy of exactly the input's size, so that a read past its end is caught by a sanitizer.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  LLVMFuzzerTestOneInput(copy.get(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) signal(sig, onFatalSignal);

  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else if (std::filesystem::exists(arg, ec)) {
      files.push_back(arg);
    }
    // A folder that does not exist is an empty corpus, not an error.
  }
  std::sort(files.begin(), files.end());
  int unreadable = 0;
  for (const auto& f : files) {
    if (!runFile(f)) ++unreadable;
  }
  std::printf("replayed %zu inputs\n", files.size() - unreadable);
  return unreadable == 0 ? 0 : 1;
}
