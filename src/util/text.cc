#include "util/text.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "util/utf8.h"

namespace hotmend {

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t r;
    size_t n = utf8::Decode(s, begin, r);
    if (n == 0 || !utf8::IsSpace(r)) break;
    begin += n;
  }
  return utf8::TrimRightSpace(s.substr(begin));
}

std::string SystemReason(int errnum) {
  std::string s = std::strerror(errnum);
  // The system's texts begin with a capital; in the middle of a message they read better without.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

namespace {

// The length of the UTF-8 sequence that lead begins, 1 for a byte that begins none.
size_t leadLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// Where text may be cut at most keep bytes in without splitting a character: back to the start
// of a character that the cut, or the end of text, would split. Bytes that are no UTF-8 are cut
// where they stand.
size_t cutPoint(std::string_view text, size_t keep) {
  size_t cut = std::min(keep, text.size());
  for (size_t p = cut; p > 0 && p + 3 > cut;) {
    --p;
    if (utf8::IsContinuation(text[p])) continue;
    size_t want = leadLength(static_cast<unsigned char>(text[p]));
    if (p + want <= cut) break;
    char32_t r;
    // A sequence that the end of text cuts off may have been one: it is left out.
    if (p + want > text.size() || utf8::Decode(text, p, r) > 0) cut = p;
    break;
  }
  return cut;
}

std::string cutMark(size_t left) {
  return fmt::format(" [... {} more byte{}]", left, left == 1 ? "" : "s");
}

bool isBidiControl(char32_t r) {
  return (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

}  // namespace

std::string CutAfter(std::string_view text, size_t keep) {
  return CutAfter(text, keep, text.size());
}

std::string CutAfter(std::string_view text, size_t keep, size_t total) {
  if (total <= keep && text.size() == total) return std::string(text);
  size_t cut = cutPoint(text, keep);
  std::string out;
  out.reserve(cut + 32);
  out.append(text.substr(0, cut)).append(cutMark(total - cut));
  return out;
}

std::string CutToFit(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // The mark's length with the largest count it can show; a shorter count only leaves room.
  size_t mark = cutMark(text.size()).size();
  if (mark >= max) return std::string(text.substr(0, cutPoint(text, max)));
  return CutAfter(text, max - mark);
}

void AppendEscapedControls(std::string& out, std::string_view text, LineFeeds lineFeeds) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t plain = 0;  // start of the run of bytes not yet copied
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      ++i;
      continue;
    }
    size_t len = 1;
    std::string_view escape;
    char buf[8];
    if (c < 0x80) {
      if (c == '\t' || (c == '\n' && lineFeeds == LineFeeds::kKeep)) {
        ++i;
        continue;
      }
      if (c == '\n') {
        escape = "\\n";
      } else {
        buf[0] = '\\', buf[1] = 'x', buf[2] = kHex[c >> 4], buf[3] = kHex[c & 15];
        escape = std::string_view(buf, 4);
      }
    } else {
      char32_t r;
      len = utf8::Decode(text, i, r);
      if (len == 0) {
        len = 1;
        buf[0] = '\\', buf[1] = 'x', buf[2] = kHex[c >> 4], buf[3] = kHex[c & 15];
        escape = std::string_view(buf, 4);
      } else if ((r >= 0x80 && r <= 0x9F) || isBidiControl(r)) {
        buf[0] = '\\', buf[1] = 'u';
        for (int k = 0; k < 4; ++k) buf[2 + k] = kHex[(r >> (12 - 4 * k)) & 15];
        escape = std::string_view(buf, 6);
      } else {
        i += len;
        continue;
      }
    }
    out.append(text.substr(plain, i - plain));
    out.append(escape);
    i += len;
    plain = i;
  }
  out.append(text.substr(plain));
}

std::string EscapeControls(std::string_view text, LineFeeds lineFeeds) {
  std::string out;
  out.reserve(text.size());
  AppendEscapedControls(out, text, lineFeeds);
  return out;
}

}  // namespace hotmend
