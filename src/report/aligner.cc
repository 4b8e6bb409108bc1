#include "report/aligner.h"

#include <algorithm>
#include <vector>

#include "util/utf8.h"

namespace hotmend::report {

size_t CharacterCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    char32_t r;
    size_t len = utf8::Decode(s, i, r);
    i += len == 0 ? 1 : len;
  }
  return n;
}

namespace {

struct Line {
  std::vector<std::string_view> cells;  // the pieces that ended at a tab
  std::vector<size_t> widths;           // the column width of each cell
  std::string_view rest;                // the text after the last tab
  bool ended = false;                   // ended by a line feed
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    Line line;
    size_t end = text.find('\n', pos);
    const bool ended = end != std::string_view::npos;
    line.ended = ended;
    if (!ended) end = text.size();
    std::string_view body = text.substr(pos, end - pos);
    for (size_t tab; (tab = body.find('\t')) != std::string_view::npos;) {
      line.cells.push_back(body.substr(0, tab));
      body.remove_prefix(tab + 1);
    }
    line.rest = body;
    line.widths.resize(line.cells.size());
    lines.push_back(std::move(line));
    pos = ended ? end + 1 : end;
  }
  return lines;
}

}  // namespace

Error ColumnAligner::Flush() {
  std::vector<Line> lines = splitLines(pending_);

  // Column c runs over a block of consecutive lines that all have more than c cells; the open
  // columns therefore always form a prefix. One pass over the cells, so that a line with very
  // many cells costs no more than its length.
  struct Open {
    size_t firstLine;
    size_t widest;
  };
  std::vector<Open> open;
  auto close = [&](size_t column, size_t endLine) {
    const Open& o = open[column];
    size_t width = std::max(options_.minWidth, o.widest + options_.padding);
    for (size_t i = o.firstLine; i < endLine; ++i) lines[i].widths[column] = width;
  };
  for (size_t i = 0; i <= lines.size(); ++i) {
    size_t n = i < lines.size() ? lines[i].cells.size() : 0;
    while (open.size() > n) {
      close(open.size() - 1, i);
      open.pop_back();
    }
    while (open.size() < n) open.push_back(Open{i, 0});
    for (size_t c = 0; c < n; ++c) {
      lines[i].widths[c] = CharacterCount(lines[i].cells[c]);
      open[c].widest = std::max(open[c].widest, lines[i].widths[c]);
    }
  }

  // The padding of a cell is never more than its column's width.
  size_t size = pending_.size();
  for (const Line& line : lines) {
    for (size_t w : line.widths) size += w;
  }
  out_->reserve(out_->size() + size);
  for (const Line& line : lines) {
    for (size_t c = 0; c < line.cells.size(); ++c) {
      out_->append(line.cells[c]);
      out_->append(line.widths[c] - CharacterCount(line.cells[c]), options_.padChar);
    }
    out_->append(line.rest);
    if (line.ended) out_->push_back('\n');
  }
  pending_.clear();
  return Error();
}

}  // namespace hotmend::report
