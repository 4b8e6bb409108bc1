// The skimmer: a fast pass over the parts of a record that a partial decode drops, ahead of the
// reader, which then jumps over each part so checked (the decoder's stream, status/decode.cc).
#pragma once

#include <cstddef>
#include <cstring>

#include "status/decode.h"

namespace hotmend::status {

// A jump lives in the part it jumps over, after the two bytes of the empty object or list that
// now begin it: where the reader goes on, then the next jump's from (null for none).
inline constexpr size_t kJumpLink = 2 * sizeof(char*);

// Where the jump at from goes, and the jump after it.
inline char* jumpTo(const char* from) {
  char* to;
  std::memcpy(&to, from, sizeof to);
  return to;
}
inline const char* nextJump(const char* from) {
  const char* next;
  std::memcpy(&next, from + sizeof(char*), sizeof next);
  return next;
}

// Whether keep drops a part that the skimmer passes over.
constexpr bool skims(const Keep& keep) {
  return !keep.fixedCVEs || !keep.fixes || (!keep.laterKernels && !keep.runningKernel);
}

// Checks the parts of the record at [text, end) that keep drops and, of those that the reader
// would read without an error, empties each and writes its jump; the first jump's from, in the
// order of the text, or null. The reader's outcome is the same with the jumps as without them.
const char* skim(char* text, const char* end, const Keep& keep);

#if defined(HOTMEND_SKIM_COUNTS)
// What the skimmer covered, in a testing build only (the shipped build counts nothing): the parts
// it emptied for a jump, by kind, and the fixed CVEs it read by their shape, by form.
struct SkimCounts {
  size_t fixedCVEs = 0;     // the record's fixed CVEs, jumped over whole
  size_t kernelFixes = 0;   // a kernel entry's fixes, jumped over
  size_t laterKernels = 0;  // kernel entries after the first, jumped over whole
  size_t compactCVEs = 0;   // fixed CVEs read by compactFixedCVE
  size_t spacedCVEs = 0;    // fixed CVEs read by fixedCVEInFullForm with white space
};
// The counts of this thread since it last cleared them.
SkimCounts& skimCounts();
#endif

}  // namespace hotmend::status
