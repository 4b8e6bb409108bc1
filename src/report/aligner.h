// Aligns tab-separated cells into columns of spaces.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.h"

namespace hotmend::report {

// Holds what is written until Flush. Every piece of a line that ends at a tab is a cell; the text
// after a line's last tab is not a cell and is written unpadded. The cells in position n of
// consecutive lines form a column; a line with fewer cells ends the columns beyond its count. A
// column is as wide as its widest cell (in UTF-8 characters) plus the padding, and at least
// minWidth; each cell is written followed by padChar up to that width, the tabs are dropped.
class ColumnAligner {
 public:
  struct Options {
    size_t minWidth = 0;
    size_t padding = 1;
    char padChar = ' ';
  };

  // Flush appends the aligned text to *out, which must outlive the aligner.
  explicit ColumnAligner(std::string* out) : ColumnAligner(out, Options{}) {}
  ColumnAligner(std::string* out, Options options) : out_(out), options_(options) {}

  void Write(std::string_view text) { pending_.append(text); }

  // Writes everything held so far, aligned, and starts afresh. A last line without a line feed is
  // written without one.
  Error Flush();

 private:
  std::string* out_;
  Options options_;
  std::string pending_;
};

// Number of UTF-8 characters in s; each byte that does not begin a well-formed sequence counts as
// one.
size_t CharacterCount(std::string_view s);

}  // namespace hotmend::report
