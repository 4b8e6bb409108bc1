// Small text helpers: trimming Unicode white space, the system's reason for an errno in the form
// it takes inside a message, cutting a long text on a character boundary, and escaping the
// control characters of a text from elsewhere before it reaches a terminal.
#pragma once

#include <string>
#include <string_view>

namespace hotmend {

// s without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

// The system's text for errnum, starting in lower case as it sits inside a message.
std::string SystemReason(int errnum);

// The first keep bytes of text, or fewer so that no UTF-8 character is split (bytes that are no
// UTF-8 are cut where they stand), then " [... N more bytes]" with the count left out; text whole
// when it holds no more than keep bytes.
std::string CutAfter(std::string_view text, size_t keep);
// The same for the first bytes of a longer text of total bytes, whose count is of total; a
// character that the end of text splits is left out too.
std::string CutAfter(std::string_view text, size_t keep, size_t total);

// text cut as CutAfter does, so that the result, count included, holds at most max bytes.
std::string CutToFit(std::string_view text, size_t max);

// Whether a line feed of the text is kept (where the text is many lines by design) or escaped.
enum class LineFeeds { kKeep, kEscape };

// Appends text to out with every character that a terminal would act on written as an escape:
// the C0 controls but tab (and line feed when kept) and DEL as "\x1b", the C1 controls and the
// bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069) as
// "\u202e", an escaped line feed as "\n", and a byte that is no UTF-8 as "\xff". Everything
// else, a backslash too, stays as it is: a text that spells an escape does no harm.
void AppendEscapedControls(std::string& out, std::string_view text, LineFeeds lineFeeds);

// The same as a new text.
std::string EscapeControls(std::string_view text, LineFeeds lineFeeds = LineFeeds::kEscape);

}  // namespace hotmend
