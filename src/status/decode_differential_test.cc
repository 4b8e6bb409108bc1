// The decodes that skim the fixed CVEs against the full decode, on every record at hand: the fuzz
// corpora of the status reader and of the refresh answer, the benchmark records, and a fixed CVE
// in its full form mutated at each of its members. The skimmer reads the full form by its shape
// and everything else by the general path; a partial decode must give the full decode's record
// with the dropped parts empty, or the very same error.
//
//   decode_differential_test [--gtest_filter=...]
//
// HOTMEND_DIFF_CORPORA names the corpus folders (colon-separated), HOTMEND_DIFF_RECORDS the
// folder of the benchmark records (bench/gen_status.py); CTest sets both. With
// HOTMEND_WRITE_SEEDS=DIR the mutated records are also written to DIR/status and DIR/refresh, the
// seeds of the two fuzz corpora.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "status/decode.h"
#include "status/skim.h"

namespace hotmend::status {
namespace {

namespace fs = std::filesystem;

// The partial decodes there are, named for the traces.
const std::pair<const char*, Keep> kPartial[] = {
    {"report", KeepForReport(false)},
    {"verbose report", KeepForReport(true)},
    {"first kernel", kKeepFirstKernel},
    {"machine kernel", kKeepMachineKernel},
    {"only the fixed CVEs dropped", Keep{false, true, true, true}},
};

// The full record with what keep drops emptied, and the kernel entries it does not keep counted,
// as a partial decode must give it.
Status dropped(Status s, const Keep& keep) {
  if (!keep.fixedCVEs) s.FixedCVEs = {};
  if (!keep.excludedCVEs) s.ExcludedCVEs.reset();
  if (s.Kernels && !keep.laterKernels) {
    std::vector<KernelStatus> kept;
    bool running = false;
    for (size_t i = 0; i < s.Kernels->size(); ++i) {
      const KernelStatus& k = (*s.Kernels)[i];
      if (i == 0 || (keep.runningKernel && k.Running && !running)) {
        kept.push_back(k);
        running = running || k.Running;
      }
    }
    s.droppedKernels = s.Kernels->size() - kept.size();
    *s.Kernels = std::move(kept);
  }
  if (s.Kernels && !keep.fixes) {
    for (KernelStatus& k : *s.Kernels) k.Hotmend.Fixes.reset();
  }
  return s;
}

// A partial decode and its full decode both succeed, or both fail with the same error text; true
// when both succeeded, so that their contents are compared next.
template <typename Part, typename Whole>
bool bothDecoded(const Part& part, const Whole& whole) {
  EXPECT_EQ(part.has_value(), whole.has_value())
      << (whole ? part.error().message() : whole.error().message());
  if (!part && !whole) {
    EXPECT_EQ(part.error().message(), whole.error().message());
  }
  return part && whole;
}

// Every partial decode of text agrees with its full decode; the full decode's verdict.
bool agreesAsStatus(const std::string& text) {
  auto whole = DecodeStatus(text);
  for (const auto& [name, keep] : kPartial) {
    SCOPED_TRACE(name);
    std::string buffer = text;
    auto part = DecodeStatusPart(buffer, keep);
    if (!bothDecoded(part, whole)) continue;
    EXPECT_TRUE(*part == dropped(*whole, keep));
  }
  return whole.has_value();
}

// The refresh answer's partial reading agrees with the full decode of its two pieces.
void agreesAsRefresh(const std::string& body) {
  RefreshPieces pieces = splitRefreshAnswer(body);
  auto before = DecodeStatus(pieces.before);
  auto after = pieces.after ? DecodeStatus(*pieces.after) : before;
  std::string all = body;
  auto whole = decodeRefreshAnswer(all);
  EXPECT_EQ(whole.has_value(), before && pieces.after && after);
  for (const auto& [name, keep] : kPartial) {
    SCOPED_TRACE(name);
    std::string buffer = body;
    auto part = decodeRefreshAnswer(buffer, keep);
    if (!bothDecoded(part, whole)) continue;
    EXPECT_TRUE(part->first == dropped(whole->first, keep));
    EXPECT_TRUE(part->second == dropped(whole->second, keep));
  }
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> folders(const char* variable) {
  std::vector<std::string> out;
  const char* value = std::getenv(variable);
  std::stringstream list(value ? value : "");
  for (std::string item; std::getline(list, item, ':');) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

TEST(DecodeDifferentialTest, FuzzCorpora) {
  const std::vector<std::string> corpora = folders("HOTMEND_DIFF_CORPORA");
  if (corpora.empty()) GTEST_SKIP() << "HOTMEND_DIFF_CORPORA is not set";
  for (const std::string& dir : corpora) {
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      SCOPED_TRACE(entry.path().string());
      const std::string text = readFile(entry.path());
      agreesAsStatus(text);
      agreesAsRefresh(text);
      ++files;
    }
    EXPECT_GT(files, 0u) << dir << " holds no file";
  }
}

TEST(DecodeDifferentialTest, BenchRecords) {
  const std::vector<std::string> dirs = folders("HOTMEND_DIFF_RECORDS");
  if (dirs.empty()) GTEST_SKIP() << "HOTMEND_DIFF_RECORDS is not set";
  for (const char* name : {"typical.json", "typical-compact.json", "large.json",
                           "large-indented.json", "large-one-kernel.json"}) {
    SCOPED_TRACE(name);
    const fs::path path = fs::path(dirs.front()) / name;
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(agreesAsStatus(readFile(path)));
  }
  SCOPED_TRACE("refresh.txt");
  const std::string refresh = readFile(fs::path(dirs.front()) / "refresh.txt");
  agreesAsRefresh(refresh);
  std::string buffer = refresh;
  EXPECT_TRUE(decodeRefreshAnswer(buffer, kKeepFirstKernel).has_value());
}

// Each fast path of the skimmer covers, on the benchmark records, all that it is there for: a
// path that stopped working would leave every output right and only the work grown. The counts
// expected are readings of the full decode (the fixed CVEs, the kernel entries and their fixes
// there are), by what each decode drops.
TEST(DecodeDifferentialTest, FastPathsCoverTheBenchRecords) {
  const std::vector<std::string> dirs = folders("HOTMEND_DIFF_RECORDS");
  if (dirs.empty()) GTEST_SKIP() << "HOTMEND_DIFF_RECORDS is not set";
  struct Record {
    const char* file;
    bool spaced;  // written with white space: the fixed CVEs' spaced path, not the compact one
  };
  const Record records[] = {
      {"large.json", false}, {"large-indented.json", true}, {"large-one-kernel.json", false}};
  struct Decode {
    const char* name;
    Keep keep;
    bool fixedCVEs;     // the fixed CVEs jumped over
    bool firstFixes;    // the first kernel entry's fixes jumped over
    bool laterKernels;  // every entry after the first jumped over whole
  };
  const Decode decodes[] = {
      {"report", KeepForReport(false), true, true, true},
      {"verbose report", KeepForReport(true), true, false, true},
      {"first kernel", kKeepFirstKernel, true, true, true},
      {"machine kernel", kKeepMachineKernel, true, false, false},
      {"only the fixed CVEs dropped", Keep{false, true, true, true}, true, false, false},
      {"only the fixes dropped", Keep{true, true, false, true}, false, true, false},
  };
  for (const Record& r : records) {
    SCOPED_TRACE(r.file);
    const std::string text = readFile(fs::path(dirs.front()) / r.file);
    auto whole = DecodeStatus(text);
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    size_t cves = 0;
    for (const KernelPackageFixedCVEs& package : *whole->FixedCVEs.KernelPackageFixes) {
      for (const FixedCVEData& cve : *package.FixedCVEs) cves += cve.Published.empty() ? 0 : 1;
    }
    const size_t kernels = whole->Kernels->size();
    ASSERT_GT(cves, 1000u);
    ASSERT_FALSE(whole->Kernels->front().Hotmend.Fixes->empty());
    for (const Decode& d : decodes) {
      SCOPED_TRACE(d.name);
      std::string buffer = text;
      skimCounts() = {};
      auto part = DecodeStatusPart(buffer, d.keep);
      ASSERT_TRUE(part.has_value()) << part.error().message();
      const SkimCounts got = skimCounts();
      EXPECT_EQ(got.fixedCVEs, d.fixedCVEs ? 1u : 0u);
      EXPECT_EQ(got.compactCVEs, d.fixedCVEs && !r.spaced ? cves : 0u);
      EXPECT_EQ(got.spacedCVEs, d.fixedCVEs && r.spaced ? cves : 0u);
      // The fixes of the entries after the first are jumped over with their entry, or read.
      const size_t fixes = !d.firstFixes ? 0 : d.laterKernels ? 1 : kernels;
      EXPECT_EQ(got.kernelFixes, fixes);
      EXPECT_EQ(got.laterKernels, d.laterKernels ? kernels - 1 : 0u);
    }
  }
  // Both documents of a refresh answer, each its own skim.
  std::string refresh = readFile(fs::path(dirs.front()) / "refresh.txt");
  skimCounts() = {};
  ASSERT_TRUE(decodeRefreshAnswer(refresh, kKeepFirstKernel).has_value());
  EXPECT_EQ(skimCounts().fixedCVEs, 2u);
  EXPECT_EQ(skimCounts().kernelFixes, 2u);
}

// A fixed CVE as a list of members, key and value as raw JSON text.
using Members = std::vector<std::pair<std::string, std::string>>;

const Members kFullForm = {
    {R"("ID")", R"("CVE-2024-26925")"},
    {R"("Published")", R"("2024-04-25T06:15:57Z")"},
    {R"("Modified")", R"("2024-06-27T12:15:26Z")"},
    {R"("RelatedTKAs")", R"(["TKA-6631-1","TKA-6702-2"])"},
};

std::string objectOf(const Members& members, std::string_view gap = "") {
  std::string out = "{";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += fmt::format("{},{}", gap, gap);
    out += fmt::format("{}{}:{}{}", gap, members[i].first, gap, members[i].second);
  }
  return out + std::string(gap) + "}";
}

// A record whose first package's fixed CVEs are cve and then one in the full form, so that the
// skimmer meets the full form again after whatever cve made it do.
std::string recordWith(const std::string& cve) {
  return R"({"Client-Version":"11.0.2","Hostname":"h","Status":[{"Kernel":"k","Running":true,)"
         R"("Hotmend":{"State":"applied","Fixes":[{"Name":"CVE-1","Patched":true}]}},{"Kernel":"k2"}],)"
         R"("Fixed-CVEs":{"Timestamp":"2026-12-15T06:00:00Z","Kernel-Package-Fixes":[{"Package":"p",)"
         R"("Fixed-CVEs":[)" +
         cve + "," + objectOf(kFullForm) +
         R"(]}],"Installed-Kernels":["k"],"Digest":"d"},"tier":"updates"})";
}

std::string upper(std::string s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  return s;
}
std::string lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
  return s;
}

// A mutation of the full form at member i: the fixed CVE's text and whether a full decode takes
// it (a fixed reading of the record's rules, not the decoder's answer).
struct Mutation {
  const char* name;
  std::string (*apply)(Members, size_t);
  bool (*valid)(size_t);
};

bool always(size_t) { return true; }
bool never(size_t) { return false; }
bool onlyTheList(size_t i) { return i == 3; }
bool notTheList(size_t i) { return i != 3; }

const Mutation kMutations[] = {
    {"unchanged", [](Members m, size_t) { return objectOf(m); }, always},
    {"indented", [](Members m, size_t) { return objectOf(m, "\n    "); }, always},
    {"white space around the comma after it",
     [](Members m, size_t) { return objectOf(m) + " ,\n " + objectOf(m); }, always},
    {"white space before the key",
     [](Members m, size_t i) {
       m[i].first = " \t" + m[i].first;
       return objectOf(m);
     },
     always},
    {"white space before the value",
     [](Members m, size_t i) {
       m[i].second = "\r\n " + m[i].second;
       return objectOf(m);
     },
     always},
    {"swapped with the next",
     [](Members m, size_t i) {
       std::swap(m[i], m[(i + 1) % m.size()]);
       return objectOf(m);
     },
     always},
    {"key in lower case",
     [](Members m, size_t i) {
       m[i].first = lower(m[i].first);
       return objectOf(m);
     },
     always},
    {"key in upper case",
     [](Members m, size_t i) {
       m[i].first = upper(m[i].first);
       return objectOf(m);
     },
     always},
    {"key with a KELVIN SIGN or LONG S",
     [](Members m, size_t i) {
       static const char* folded[] = {R"("I\u0044")", "\"Publi\u017fhed\"", "\"Modified\"",
                                      "\"RelatedT\u212aAs\""};
       m[i].first = folded[i];
       return objectOf(m);
     },
     always},
    {"key escaped",
     [](Members m, size_t i) {
       m[i].first = R"("\u00)" + fmt::format("{:02x}", m[i].first[1]) + m[i].first.substr(2);
       return objectOf(m);
     },
     always},
    {"key with one letter more",
     [](Members m, size_t i) {
       m[i].first.insert(m[i].first.size() - 1, "x");
       return objectOf(m);
     },
     always},
    {"member twice",
     [](Members m, size_t i) {
       m.insert(m.begin() + i, m[i]);
       return objectOf(m);
     },
     always},
    {"member twice, the second null",
     [](Members m, size_t i) {
       m.insert(m.begin() + i + 1, {m[i].first, "null"});
       return objectOf(m);
     },
     always},
    {"member missing",
     [](Members m, size_t i) {
       m.erase(m.begin() + i);
       return objectOf(m);
     },
     always},
    {"unknown member before it",
     [](Members m, size_t i) {
       m.insert(m.begin() + i, {R"("Severity")", R"({"x":[1,2.5e3,true]})"});
       return objectOf(m);
     },
     always},
    {"unknown member after the last",
     [](Members m, size_t) {
       m.push_back({R"("Extra")", R"("v")"});
       return objectOf(m);
     },
     always},
    {"value null",
     [](Members m, size_t i) {
       m[i].second = "null";
       return objectOf(m);
     },
     always},
    {"value a number",
     [](Members m, size_t i) {
       m[i].second = "2024";
       return objectOf(m);
     },
     never},
    {"value true",
     [](Members m, size_t i) {
       m[i].second = "true";
       return objectOf(m);
     },
     never},
    {"value an object",
     [](Members m, size_t i) {
       m[i].second = R"({"a":"b"})";
       return objectOf(m);
     },
     never},
    {"value a string",
     [](Members m, size_t i) {
       m[i].second = R"("TKA-1")";
       return objectOf(m);
     },
     notTheList},
    {"value an empty list",
     [](Members m, size_t i) {
       m[i].second = "[]";
       return objectOf(m);
     },
     onlyTheList},
    {"value a list holding a number",
     [](Members m, size_t i) {
       m[i].second = R"(["TKA-1",7])";
       return objectOf(m);
     },
     never},
    {"value a list holding null",
     [](Members m, size_t i) {
       m[i].second = R"([null,"TKA-1"])";
       return objectOf(m);
     },
     onlyTheList},
    {"value with an escape",
     [](Members m, size_t i) {
       m[i].second = i == 3 ? R"(["TKA-\"1\"\n"])" : R"("CVE-\u2014\"x\"")";
       return objectOf(m);
     },
     always},
    {"value with bytes that are not UTF-8",
     [](Members m, size_t i) {
       m[i].second = i == 3 ? "[\"TKA-\xff\xfe-1\"]" : "\"CVE-\xc3\x28-\xed\xa0\x80\"";
       return objectOf(m);
     },
     always},
    {"value with a control byte",
     [](Members m, size_t i) {
       m[i].second = i == 3 ? "[\"TKA-\x01\"]" : "\"CVE-\t1\"";
       return objectOf(m);
     },
     never},
    {"value longer than thirty-two bytes",
     [](Members m, size_t i) {
       const std::string text(40, 'a');
       m[i].second = i == 3 ? "[\"" + text + "\"]" : "\"" + text + "\"";
       return objectOf(m);
     },
     always},
    {"value not closed",
     [](Members m, size_t i) {
       m[i].second = i == 3 ? R"(["TKA-1")" : R"("CVE)";
       return objectOf(m);
     },
     never},
    {"no comma after it",
     [](Members m, size_t i) {
       std::string text = objectOf(m);
       const size_t at = text.find(m[i].second) + m[i].second.size();
       if (text[at] == ',')
         text.erase(at, 1);
       else
         text.insert(at, "\"x\":1");
       return text;
     },
     never},
};

TEST(DecodeDifferentialTest, FullFormMutatedAtEachMember) {
  const char* seeds = std::getenv("HOTMEND_WRITE_SEEDS");
  if (seeds) {
    fs::create_directories(fs::path(seeds) / "status");
    fs::create_directories(fs::path(seeds) / "refresh");
  }
  for (const Mutation& mutation : kMutations) {
    for (size_t i = 0; i < kFullForm.size(); ++i) {
      SCOPED_TRACE(fmt::format("{}, at {}", mutation.name, kFullForm[i].first));
      const std::string record = recordWith(mutation.apply(kFullForm, i));
      EXPECT_EQ(agreesAsStatus(record), mutation.valid(i)) << record;
      const std::string refresh = record + "\n---\n" + record;
      agreesAsRefresh(refresh);
      if (seeds) {
        const std::string name = fmt::format("fixed-cve-{}-{}.json", mutation.name, i);
        std::string file;
        for (char c : name) file += (c == ' ' || c == ',') ? '-' : c;
        std::ofstream(fs::path(seeds) / "status" / file, std::ios::binary) << record;
        std::ofstream(fs::path(seeds) / "refresh" / file, std::ios::binary) << refresh;
      }
    }
  }
}

// The kernel entries, whose fixes a decode that drops them skims: a record with kernels as its
// list of kernel entries (raw JSON), and after it fixed CVEs that are skimmed too.
std::string recordWithKernels(const std::string& kernels) {
  return R"({"Client-Version":"11.0.2","Hostname":"h","Status":)" + kernels +
         R"(,"Fixed-CVEs":{"Timestamp":"2026-12-15T06:00:00Z","Kernel-Package-Fixes":[{"Package":"p",)"
         R"("Fixed-CVEs":[)" +
         objectOf(kFullForm) + R"(]}],"Installed-Kernels":["k"],"Digest":"d"},"tier":"updates"})";
}

// A kernel entry whose Hotmend object has the given members (raw JSON, without braces).
std::string kernelWith(const std::string& hotmend) {
  return R"({"Kernel":"5.15.0-95-generic","Running":true,"Hotmend":{)" + hotmend + "}}";
}

const std::string kFix =
    R"({"Name":"CVE-2024-1086","Description":"use-after-free in netfilter","Bug":"2048230","Patched":true})";
const std::string kFixes = R"("State":"applied","Fixes":[)" + kFix + "," + kFix + "]";

// Each case: the kernel entries, and whether a full decode takes the record (a fixed reading of
// the record's rules).
const std::pair<std::string, bool> kKernelCases[] = {
    {"[" + kernelWith(kFixes) + "," + kernelWith(kFixes) + "]", true},
    {"[" + kernelWith(kFixes) + "]", true},
    {"[]", true},
    {"null", true},
    {"[null," + kernelWith(kFixes) + "]", true},
    {R"(["5.15"])", false},
    {"{}", false},
    {"[" + kernelWith(R"("Fixes":[])") + "]", true},
    {"[" + kernelWith(R"("Fixes":null)") + "]", true},
    {"[" + kernelWith(R"("Fixes":"none")") + "]", false},
    {"[" + kernelWith(R"("Fixes":[null,)" + kFix + "]") + "]", true},
    {"[" + kernelWith(R"("Fixes":[[]])") + "]", false},
    {"[" + kernelWith(R"("Fixes":[7])") + "]", false},
    {"[" + kernelWith(R"("fixes":[)" + kFix + "]") + "]", true},
    {"[" + kernelWith(R"("FIXES":[)" + kFix + "]") + "]", true},
    {"[" + kernelWith(R"("Fixe\u0073":[)" + kFix + "]") + "]", true},
    {"[" + kernelWith(kFixes + "," + kFixes) + "]", true},
    {"[" + kernelWith(kFixes + R"(,"Fixes":[{"Patched":"yes"}])") + "]", false},
    {R"([{"Kernel":"k","hotmend":{)" + kFixes + "}}]", true},
    {R"([{"Kernel":"k","Hotmend":{)" + kFixes + R"(},"Hotmend":{)" + kFixes + "}}]", true},
    {R"([{"Kernel":"k","Hotmend":null}])", true},
    {R"([{"Kernel":"k","Hotmend":[]}])", false},
    // The machine's kernel is the first running entry, wherever it stands.
    {R"([{"Kernel":"a","Hotmend":{)" + kFixes + R"(}},{"Kernel":"b","Running":false},)" +
         kernelWith(kFixes) + "," + kernelWith(kFixes) + "]",
     true},
    {R"([null,{"Kernel":"b","running":true,"Running":false},{"Kernel":"c","RUNNING":true,)"
     R"("Hotmend":{)" +
         kFixes + "}},{}]",
     true},
    {R"([{"Kernel":"a"},{"Kernel":"b","Running":"yes"}])", false},
    {R"([{"Kernel":"a"},{"Kernel":"b","Running":true,"Hotmend":{"Fixes":[{"Patched":1}]}}])",
     false},
    // The second entry's fixes break after the first entry's were skimmed: its error, its path.
    {"[" + kernelWith(kFixes) + "," + kernelWith(R"("Fixes":[{"Patched":"yes"}])") + "]", false},
    {"[" + kernelWith(kFixes) + "," + kernelWith(R"("Fixes":[{"Bug":2048230}])") + "]", false},
    {"[" + kernelWith(kFixes) + "," + kernelWith(R"("Fixes":[{"Name":"x",}])") + "]", false},
    {"[" + kernelWith(kFixes) + "]]", false},
    {"[" + kernelWith(kFixes) + "," + kernelWith(kFixes) + "}", false},
    {"[" + kernelWith(R"("Fixes":[{"Name":"a\"b\\c\n"}])") + "," + kernelWith(kFixes) + "]", true},
    {"[" + kernelWith("\"Fixes\":[{\"Description\":\"caf\xc3\xa9 \xff\xfe\"}]") + "," +
         kernelWith(kFixes) + "]",
     true},
    {"[" + kernelWith(R"("Fixes":[{"Severity":{"x":[1,2.5e3]}}])") + "," + kernelWith(kFixes) + "]",
     true},
    {"[" + kernelWith(R"("Fixes":[{"x":)" + std::string(70, '[') + std::string(70, ']') + "}]") +
         "," + kernelWith(kFixes) + "]",
     true},
    {"[" + kernelWith(R"("Fixes":[{"Patched":"yes"}])") + "," + kernelWith(kFixes) + "]", false},
    // Entries after the first, which some decodes keep empty.
    {"[" + kernelWith(kFixes) + R"(,{"Kernel":"k2","Running":"yes"}])", false},
    {"[" + kernelWith(kFixes) + R"(,{"Kernel":7}])", false},
    {"[" + kernelWith(kFixes) + R"(,{"Kernel":"k\u00e9\"2\"","Running":null,"Extra":[1,{}]}])",
     true},
    {"[" + kernelWith(kFixes) + R"(,{"Kernel":"k2","hotmend":{"fixes":[{"bug":"1"}]}}])", true},
    {"[" + kernelWith(kFixes) + R"(,{"Kernel":"k2","Hotmend":{"Fixes":{}}}])", false},
    {"[" + kernelWith(kFixes) + R"(,{"Kernel":"k2"},{"Kernel":"k3","Running":1}])", false},
    {"[" + kernelWith(kFixes) + R"(,{},null,{"Kernel":"k3"}])", true},
    {"[" + kernelWith(kFixes) + R"(,{"Kernel":"k2",}])", false},
    {"[" + kernelWith(kFixes) + R"(,{"Kernel":"k2"} {"Kernel":"k3"}])", false},
    {"[null," + kernelWith(R"("Fixes":[{"Patched":"yes"}])") + "]", false},
    {"[" +
         kernelWith("\n  \"State\" : \"applied\" ,\n  \"Fixes\" : [ {\n \"Name\" : \"a\" } ,\t" +
                    kFix + " ]\n") +
         "]",
     true},
    {"[" + kernelWith(R"("Fixes":[{"Name":"a)" + std::string(1, '\0') + R"(b"}])") + "]", false},
    {"[" + kernelWith(R"("Fixes":[{"Name":"a)" + std::string(1, '\x01') + R"(b"}])") + "]", false},
};

TEST(DecodeDifferentialTest, KernelEntriesAndTheirFixes) {
  const char* seeds = std::getenv("HOTMEND_WRITE_SEEDS");
  size_t index = 0;
  for (const auto& [kernels, valid] : kKernelCases) {
    SCOPED_TRACE(kernels);
    const std::string record = recordWithKernels(kernels);
    EXPECT_EQ(agreesAsStatus(record), valid) << record;
    const std::string refresh = record + "\n---\n" + record;
    agreesAsRefresh(refresh);
    if (seeds) {
      const std::string file = fmt::format("kernel-entries-{}.json", index++);
      fs::create_directories(fs::path(seeds) / "status");
      fs::create_directories(fs::path(seeds) / "refresh");
      std::ofstream(fs::path(seeds) / "status" / file, std::ios::binary) << record;
      std::ofstream(fs::path(seeds) / "refresh" / file, std::ios::binary) << refresh;
    }
  }
}

// The kernel entries cut after each of their bytes: every cut is an error, the same one either
// way, whichever fixes were skimmed before the cut.
TEST(DecodeDifferentialTest, KernelEntriesCutAnywhere) {
  const std::string kernels = "[" + kernelWith(kFixes) + "," + kernelWith(kFixes) + "]";
  const std::string record = recordWithKernels(kernels);
  const size_t from = record.find(kernels);
  ASSERT_NE(from, std::string::npos);
  for (size_t at = from; at < from + kernels.size(); ++at) {
    SCOPED_TRACE(fmt::format("cut at {}", at));
    EXPECT_FALSE(agreesAsStatus(record.substr(0, at)));
    agreesAsRefresh(record.substr(0, at) + "\n---\n" + record);
  }
}

// The full form cut after each of its bytes: every cut is an error, the same one either way.
TEST(DecodeDifferentialTest, FullFormCutAnywhere) {
  const std::string record = recordWith(objectOf(kFullForm));
  const size_t from = record.find(R"({"ID")");
  ASSERT_NE(from, std::string::npos);
  for (size_t at = from; at < from + objectOf(kFullForm).size(); ++at) {
    SCOPED_TRACE(fmt::format("cut at {}", at));
    EXPECT_FALSE(agreesAsStatus(record.substr(0, at)));
    agreesAsRefresh(record.substr(0, at) + "\n---\n" + record);
  }
}

}  // namespace
}  // namespace hotmend::status
