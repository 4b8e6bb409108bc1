// The record's writers on every record the reader accepts: each level is written without error in
// both formats, on a copy; the YAML reads back, scalar by scalar, as the texts that were written,
// with the quoted forms daemons write where a reading cannot tell them apart;
// the JSON of the verbose and secret-revealing levels reads back to an equal record.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "status/decode.h"
#include "status/render.h"
#include "yaml_oracle.h"

namespace {

using hotmend::Result;
using hotmend::status::Status;

// Writing leaves out an empty list under these keys, so reading gives no list at all.
template <class T>
void dropEmpty(hotmend::status::OptionalList<T>& list) {
  // Only a list that is set and empty is reset; an unset list or one with entries is left as it
  // is.
  if (list && list->empty()) list.reset();
}

// A numeric zero offset is written "Z", which reads back as UTC.
void zeroOffsetAsUTC(hotmend::status::TimePoint& t) {
  if (t.offsetSeconds == 0) t.utc = true;
}

// Brings a record to the form that reading its JSON gives back, for every time point and every
// list whose emptiness the writer drops. Both sides of the round-trip comparison pass through it,
// so the check overlooks only these differences.
Status normalized(Status s) {
  zeroOffsetAsUTC(s.LastCheck);
  zeroOffsetAsUTC(s.BootTime);
  if (s.ExcludedCVEs) {
    if (s.ExcludedCVEs->RefreshTimestamp) zeroOffsetAsUTC(*s.ExcludedCVEs->RefreshTimestamp);
    if (s.ExcludedCVEs->CVEsByQVR) {
      for (auto& q : *s.ExcludedCVEs->CVEsByQVR) {
        if (q.Timestamp) zeroOffsetAsUTC(*q.Timestamp);
      }
    }
  }
  dropEmpty(s.BlockingOptions);
  if (s.Kernels) {
    for (auto& k : *s.Kernels) dropEmpty(k.Hotmend.Fixes);
  }
  if (s.ExcludedCVEs) dropEmpty(s.ExcludedCVEs->CVEsByQVR);
  if (s.FixedCVEs.KernelPackageFixes) {
    for (auto& p : *s.FixedCVEs.KernelPackageFixes) {
      if (!p.FixedCVEs) continue;
      for (auto& c : *p.FixedCVEs) dropEmpty(c.RelatedTKAs);
    }
  }
  return s;
}

// What the normal level shows of a record.
Status normalView(Status s) {
  // The normal level leaves out the token and every fix description, and writes each fixed CVE in
  // compact form. The expected YAML tree is built from this trimmed copy.
  s.MachineToken.clear();
  if (s.Kernels) {
    for (auto& k : *s.Kernels) {
      if (!k.Hotmend.Fixes) continue;
      for (auto& f : *k.Hotmend.Fixes) f.Description.clear();
    }
  }
  if (s.FixedCVEs.KernelPackageFixes) {
    for (auto& p : *s.FixedCVEs.KernelPackageFixes) {
      if (!p.FixedCVEs) continue;
      for (auto& c : *p.FixedCVEs) c.SetCompact(true);
    }
  }
  return s;
}

// The verbose level shows everything except the machine token.
Status withoutToken(Status s) {
  s.MachineToken.clear();
  return s;
}

// Checks one level's YAML in order: a final line break, a single document that libyaml reads with
// no "---" or "..." markers, the same tree as shown with each text's type kept, then the quoted
// forms. The first failure aborts, with the written YAML in the message.
void checkYAML(const std::string& level, const std::string& yaml, const Status& shown) {
  FUZZ_CHECK(!yaml.empty() && yaml.back() == '\n', "{} YAML does not end with a line break", level);
  auto parsed = hotmend::fuzz::ParseYAML(yaml);
  FUZZ_CHECK(parsed.has_value(), "{} YAML does not read back: {}\n{}", level,
             parsed ? "" : parsed.error().message(), yaml);
  FUZZ_CHECK(!parsed->explicitStart && !parsed->explicitEnd, "{} YAML has document markers\n{}",
             level, yaml);
  std::string diff = hotmend::fuzz::Compare(hotmend::fuzz::ExpectedTree(shown), parsed->root);
  FUZZ_CHECK(diff.empty(), "{} YAML: {}\n{}", level, diff, yaml);
  std::string quoting = hotmend::fuzz::CheckQuotedForms(parsed->root);
  FUZZ_CHECK(quoting.empty(), "{} YAML: {}\n{}", level, quoting, yaml);
}

void checkJSONReadsBack(const std::string& level, const std::string& json, const Status& shown) {
  // Reads with the same decoder that accepted the fuzz input, so a written record must itself be
  // valid input.
  auto back = hotmend::status::DecodeStatus(json);
  FUZZ_CHECK(back.has_value(), "{} JSON does not read back: {}\n{}", level,
             back ? "" : back.error().message(), json);
  // Both sides are normalized because the written JSON loses a zero offset's numeric form and
  // empty lists. The record is marshalled again in the message so the two can be set side by side.
  FUZZ_CHECK(normalized(*back) == normalized(shown),
             "{} JSON reads back to another record\nwritten:\n{}\nrecord:\n{}", level, json,
             hotmend::status::MarshalJSON(shown));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto decoded = hotmend::status::DecodeStatus(hotmend::fuzz::asText(data, size));
  // Inputs the reader rejects are skipped, so only accepted records are written.
  if (!decoded) return 0;
  // Taken before any rendering and compared after each level, so a writer that changes its
  // argument is caught.
  const Status original = *decoded;
  const Status& s = *decoded;

  struct Level {
    const char* name;
    Result<std::string> (*render)(const Status&, std::string_view);
    Status shown;
    bool jsonRoundTrips;
  };
  // Each level carries the record it should show. For the normal level the JSON only has to
  // decode; it is not compared with any record.
  const Level levels[] = {
      {"normal", hotmend::status::Render, normalView(s), false},
      {"verbose", hotmend::status::RenderVerbose, withoutToken(s), true},
      {"secrets", hotmend::status::RenderSecrets, s, true},
  };
  for (const auto& level : levels) {
    auto yaml = level.render(s, "yaml");
    FUZZ_CHECK(yaml.has_value(), "{} YAML failed: {}", level.name, yaml.error().message());
    // An empty format name must give exactly the same bytes as "yaml".
    auto unnamed = level.render(s, "");
    FUZZ_CHECK(unnamed.has_value() && *unnamed == *yaml, "{}: the empty format is not YAML",
               level.name);
    checkYAML(level.name, *yaml, level.shown);

    auto json = level.render(s, "json");
    FUZZ_CHECK(json.has_value(), "{} JSON failed: {}", level.name, json.error().message());
    if (level.jsonRoundTrips) {
      checkJSONReadsBack(level.name, *json, level.shown);
    } else {
      FUZZ_CHECK(hotmend::status::DecodeStatus(*json).has_value(), "{} JSON does not read back\n{}",
                 level.name, *json);
    }
    FUZZ_CHECK(s == original, "{} rendering changed the record it was given", level.name);

    // Format names are matched case-sensitively, and "YAML" must fail with exactly this message.
    auto bad = level.render(s, "YAML");
    FUZZ_CHECK(!bad && bad.error().message() == "unsupported format \"YAML\"",
               "{}: a format name in capitals is accepted", level.name);
  }

  // The quiet writer must succeed in both formats when there is at least one kernel entry, and
  // fail when there is none.
  bool hasKernel = s.Kernels && !s.Kernels->empty();
  for (const char* format : {"yaml", "json"}) {
    auto quiet = hotmend::status::RenderQuiet(s, format);
    FUZZ_CHECK(quiet.has_value() == hasKernel, "quiet {}: {}", format,
               quiet ? std::string("written without a kernel entry") : quiet.error().message());
  }
  if (hasKernel) {
    // The quiet YAML must parse to a node of three items, whose first and third texts are the
    // first kernel's name and its hotmend version.
    auto quiet = hotmend::status::RenderQuiet(s, "yaml");
    auto parsed = hotmend::fuzz::ParseYAML(*quiet);
    FUZZ_CHECK(parsed && parsed->root.items.size() == 3 &&
                   parsed->root.items[0].text == s.Kernels->front().Kernel &&
                   parsed->root.items[2].text == s.Kernels->front().Hotmend.Version,
               "quiet YAML does not read back\n{}", *quiet);
  }
  return 0;
}
