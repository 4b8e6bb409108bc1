// The refresh answer on any bytes: the splitter cuts where a reference scanner says "---" stands
// outside every JSON string, the pieces lie within the answer, the client's own reading of the
// answer (which never cuts first) accepts exactly what the cut pieces accept, and decoding and
// reporting the two statuses never crash.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/client.h"
#include "fuzz_check.h"
#include "report/format.h"
#include "status/decode.h"
#include "util/clock.h"

namespace {

// The position of the first "---" at or after from that stands outside a JSON string.
size_t findSeparator(std::string_view s, size_t from) {
  bool inString = false;
  for (size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (s.compare(i, 3, "---") == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

bool within(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hotmend::clockNow = [] { return hotmend::SystemTime(std::chrono::seconds(1717236000)); };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = hotmend::fuzz::asText(data, size);
  auto pieces = hotmend::client::splitRefreshAnswer(body);
  FUZZ_CHECK(within(pieces.before, body), "first piece outside the answer");
  FUZZ_CHECK(!pieces.after || within(*pieces.after, body), "second piece outside the answer");

  size_t first = findSeparator(body, 0);
  if (first == std::string_view::npos) {
    FUZZ_CHECK(!pieces.after && pieces.before == body, "cut where no separator stands");
  } else {
    size_t second = findSeparator(body, first + 3);
    std::string_view after = body.substr(
        first + 3, second == std::string_view::npos ? std::string_view::npos : second - first - 3);
    FUZZ_CHECK(pieces.before == body.substr(0, first), "first piece ends at {} not {}",
               pieces.before.size(), first);
    FUZZ_CHECK(pieces.after && *pieces.after == after, "second piece differs");
  }

  // The client decodes both documents inside the answer without cutting it first: it must accept
  // exactly the answers whose cut pieces decode, with the same records.
  std::string buffer(body);
  auto records = hotmend::client::decodeRefreshAnswer(buffer);
  auto before = hotmend::status::DecodeStatus(pieces.before);
  auto after = pieces.after ? hotmend::status::DecodeStatus(*pieces.after) : before;
  bool piecesDecode = before && pieces.after && after;
  FUZZ_CHECK(records.has_value() == piecesDecode, "the answer reads otherwise than its pieces");
  // The refresh report's reading keeps only the first kernel entries, with the same errors.
  std::string again(body);
  auto firsts = hotmend::status::decodeRefreshAnswer(again, hotmend::status::kKeepFirstKernel);
  FUZZ_CHECK(firsts.has_value() == records.has_value(), "the report's reading disagrees");
  if (!records) {
    FUZZ_CHECK(firsts.error().message() == records.error().message(),
               "the report's reading gives another error");
  } else {
    for (auto [got, whole] : {std::pair{&firsts->first, &records->first},
                              std::pair{&firsts->second, &records->second}}) {
      FUZZ_CHECK(got->Kernels.has_value() == whole->Kernels.has_value() &&
                     (!got->Kernels ||
                      got->Kernels->size() == std::min<size_t>(whole->Kernels->size(), 1)) &&
                     hotmend::status::KernelCount(*got) == hotmend::status::KernelCount(*whole),
                 "the report's reading counts other kernel entries");
      if (got->Kernels && !got->Kernels->empty()) {
        auto first = whole->Kernels->front();
        first.Hotmend.Fixes.reset();
        FUZZ_CHECK(got->Kernels->front() == first, "the report's reading gives another kernel");
      }
    }
  }
  if (!records) {
    FUZZ_CHECK(!records.error().message().empty(), "refresh error without a message");
    return 0;
  }
  FUZZ_CHECK(records->first == *before && records->second == *after,
             "the answer gives other records than its pieces");
  auto report = hotmend::report::FormatRefresh(*before, *after);
  if (!report) FUZZ_CHECK(!report.error().message().empty(), "report error without a message");
  return 0;
}
