/*
 * Turns a status record into YAML or JSON text. Walker visits each field in a fixed order and
 * drives a TreeWriter, choosing per form the key names and which empty or unset fields to leave
 * out. marshal picks the writer and form from the format name. The Render functions copy the
 * record and blank fields before marshaling: Render drops the machine token and CVE descriptions
 * and marks fixed-CVE entries compact, RenderVerbose drops only the token, RenderSecrets drops
 * nothing, and RenderQuiet keeps a three-field summary of the first kernel.
 */
#include "status/render.h"

#include "status/tree_writer.h"
#include "util/quote.h"

namespace hotmend::status {

namespace {

enum class Form { kJSON, kYAML };

// Walks a record in field order, with the keys and the left-out rules of one form.
class Walker {
 public:
  // Only JSON is tested for, so every form other than kJSON walks as YAML.
  Walker(TreeWriter& w, Form form) : w_(w), json_(form == Form::kJSON) {}

  void Write(const Status& s) {
    w_.BeginMap();
    // The output order of keys is the order of these calls.
    text(key("Client-Version", "client-version"), s.ClientVersion);
    textUnlessEmpty(key("Machine-Id", "machine-id"), s.MachineId);
    textUnlessEmpty(key("Machine-Token", "machine-token"), s.MachineToken);
    text(key("Architecture", "architecture"), s.Architecture);
    text(key("CPU-Model", "cpu-model"), s.CpuModel);
    time(key("Last-Check", "last-check"), s.LastCheck);
    time(key("Boot-Time", "boot-time"), s.BootTime);
    w_.Key(key("Uptime", "uptime"));
    // JSON gets the uptime as its seconds in decimal, written as a string; YAML gets the text from
    // the uptime's MarshalYAML.
    if (json_) {
      w_.String(std::to_string(s.Uptime.seconds));
    } else {
      w_.String(s.Uptime.MarshalYAML());
    }
    textUnlessEmpty(key("Hostname", "hostname"), s.Hostname);
    w_.Key(key("Status", "status"));
    // An unset kernel list writes null; a set but empty one writes an empty list.
    list(s.Kernels, [&](const KernelStatus& k) { write(k); });
    // Some keys, such as this one and the two flags below, are the same in both forms.
    textUnlessEmpty("tier", s.Tier);
    textUnlessEmpty(key("Client-Mode", "client-mode"), s.Mode);
    if (s.ExcludedCVEs) {
      w_.Key(key("Excluded-CVEs", "excluded-cves"));
      write(*s.ExcludedCVEs);
    }
    w_.Key(key("Fixed-CVEs", "fixed-cves"));
    write(s.FixedCVEs);
    textListUnlessEmpty(key("Blocking-Options", "blocking-options"), s.BlockingOptions);
    boolUnlessFalse("Using-Patch-Delay", s.UsingPatchDelay);
    boolUnlessFalse("Using-Cutoff-Date", s.UsingCutoffDate);
    w_.EndMap();
  }

  void Write(const basicStatus& s) {
    w_.BeginMap();
    // The three-argument text picks the key by form itself.
    text("Kernel", "kernel", s.Kernel);
    w_.Key(key("FullyPatched", "fully-patched"));
    w_.Bool(s.FullyPatched);
    text(key("Version", "version"), s.Version);
    w_.EndMap();
  }

 private:
  std::string_view key(std::string_view jsonKey, std::string_view yamlKey) const {
    return json_ ? jsonKey : yamlKey;
  }

  void text(std::string_view k, std::string_view v) {
    w_.Key(k);
    w_.String(v);
  }
  void text(std::string_view jsonKey, std::string_view yamlKey, std::string_view v) {
    text(key(jsonKey, yamlKey), v);
  }
  void textUnlessEmpty(std::string_view k, std::string_view v) {
    if (!v.empty()) text(k, v);
  }
  void boolUnlessFalse(std::string_view k, bool v) {
    if (!v) return;
    w_.Key(k);
    w_.Bool(true);
  }
  void time(std::string_view k, const TimePoint& t) {
    w_.Key(k);
    w_.Timestamp(FormatRFC3339(t));
  }

  // A list never set is null in JSON; YAML has no such difference.
  template <class T, class F>
  void list(const OptionalList<T>& l, F each) {
    if (!l) {
      w_.Null();
      return;
    }
    w_.BeginList();
    for (const T& item : *l) each(item);
    w_.EndList();
  }
  void textList(const OptionalList<std::string>& l) {
    list(l, [&](const std::string& s) { w_.String(s); });
  }
  void textListUnlessEmpty(std::string_view k, const OptionalList<std::string>& l) {
    // Unset and empty lists both leave the key out.
    if (!l || l->empty()) return;
    w_.Key(k);
    textList(l);
  }

  void write(const KernelStatus& k) {
    w_.BeginMap();
    textUnlessEmpty(key("Kernel", "kernel"), k.Kernel);
    boolUnlessFalse(key("Running", "running"), k.Running);
    w_.Key(key("Hotmend", "hotmend"));
    write(k.Hotmend);
    textUnlessEmpty(key("Supported", "supported"), k.Supported);
    textUnlessEmpty(key("UpgradeRequiredDate", "upgradeRequiredDate"), k.SruDate);
    w_.EndMap();
  }

  void write(const HotmendStatus& h) {
    w_.BeginMap();
    text("CheckState", "checkState", h.CheckState);
    textUnlessEmpty(key("CheckInfo", "checkInfo"), h.CheckInfo);
    text("State", "patchState", h.PatchState);
    text("Version", "version", h.Version);
    // YAML puts the fixes in one text made by FixesText; JSON writes them as a list of CVE maps
    // and leaves the key out when there are none.
    if (!json_) {
      text("fixes", FixesText(h.Fixes));
    } else if (h.Fixes && !h.Fixes->empty()) {
      w_.Key("Fixes");
      list(h.Fixes, [&](const CVE& c) { write(c); });
    }
    w_.EndMap();
  }

  void write(const CVE& c) {
    w_.BeginMap();
    text("Name", c.Name);
    text("Description", c.Description);
    text("Bug", c.Bug);
    w_.Key("Patched");
    w_.Bool(c.Patched);
    w_.EndMap();
  }

  // Each part of the excluded-CVE data is left out when unset, and the QVR list is also left out
  // when empty.
  void write(const ExcludedCVEData& e) {
    w_.BeginMap();
    if (e.RefreshTimestamp)
      time(key("refresh_timestamp", "refresh-timestamp"), *e.RefreshTimestamp);
    if (e.CVEsByQVR && !e.CVEsByQVR->empty()) {
      w_.Key(key("excluded_qvrs", "excluded-qvrs"));
      list(e.CVEsByQVR, [&](const ExcludedCVEsByQVR& q) { write(q); });
    }
    w_.EndMap();
  }

  void write(const ExcludedCVEsByQVR& q) {
    w_.BeginMap();
    // JSON always writes CVE-IDs and id, even when they are unset or empty, while YAML leaves them
    // out when empty.
    if (json_) {
      w_.Key("CVE-IDs");
      textList(q.CVEIDs);
      text("id", q.ID);
    } else {
      textListUnlessEmpty("CVE-IDs", q.CVEIDs);
      textUnlessEmpty("id", q.ID);
    }
    if (q.Timestamp) time("timestamp", *q.Timestamp);
    w_.EndMap();
  }

  void write(const FixedCVEsInfo& f) {
    w_.BeginMap();
    text("Timestamp", "timestamp", f.Timestamp);
    w_.Key(key("Kernel-Package-Fixes", "kernel-package-fixes"));
    list(f.KernelPackageFixes, [&](const KernelPackageFixedCVEs& p) { write(p); });
    w_.Key(key("Installed-Kernels", "installed-kernels"));
    textList(f.InstalledKernels);
    w_.Key(key("Patched-CVEs", "patched-cves"));
    textList(f.PatchedCVEs);
    text("Digest", "digest", f.Digest);
    w_.EndMap();
  }

  void write(const KernelPackageFixedCVEs& p) {
    w_.BeginMap();
    text("Package", "package", p.Package);
    w_.Key(key("Fixed-CVEs", "fixed-cves"));
    list(p.FixedCVEs, [&](const FixedCVEData& c) { write(c); });
    w_.EndMap();
  }

  void write(const FixedCVEData& c) {
    // A compact entry is written as its bare ID string instead of a map.
    if (c.compact) {
      w_.String(c.ID);
      return;
    }
    w_.BeginMap();
    text("ID", "id", c.ID);
    textUnlessEmpty(key("Published", "published"), c.Published);
    textUnlessEmpty(key("Modified", "modified"), c.Modified);
    textListUnlessEmpty(key("RelatedTKAs", "relatedTKAs"), c.RelatedTKAs);
    w_.EndMap();
  }

  TreeWriter& w_;
  bool json_;
};

}  // namespace

// Writes through a writer the caller supplies; json picks the form's keys and omission rules, not
// the writer's syntax.
void WriteTree(TreeWriter& w, const Status& s, bool json) {
  Walker(w, json ? Form::kJSON : Form::kYAML).Write(s);
}

void WriteTree(TreeWriter& w, const basicStatus& s, bool json) {
  Walker(w, json ? Form::kJSON : Form::kYAML).Write(s);
}

namespace {

template <class T>
Result<std::string> marshalAny(const T& value, std::string_view format) {
  std::unique_ptr<TreeWriter> w;
  Form form;
  // An empty format means YAML.
  if (format.empty() || format == "yaml") {
    w = NewYAMLWriter();
    form = Form::kYAML;
  } else if (format == "json") {
    w = NewJSONWriter();
    form = Form::kJSON;
  } else {
    return Fail(Errorf("unsupported format {}", Quote(format)));
  }
  Walker(*w, form).Write(value);
  return w->Finish();
}

// Accepts exactly the names marshalAny accepts.
bool supported(std::string_view format) {
  return format.empty() || format == "yaml" || format == "json";
}

}  // namespace

Result<std::string> marshal(const Status& s, std::string_view format) {
  return marshalAny(s, format);
}

Result<std::string> marshal(const basicStatus& s, std::string_view format) {
  return marshalAny(s, format);
}

// Always uses the JSON form, with nothing blanked.
std::string MarshalJSON(const Status& s) {
  auto w = NewJSONWriter();
  Walker(*w, Form::kJSON).Write(s);
  return *w->Finish();
}

Result<std::string> RenderQuiet(const Status& s, std::string_view format) {
  // For an unsupported name, marshaling an empty basicStatus returns the same error marshalAny
  // gives for that name, without touching s.
  if (!supported(format)) return marshal(basicStatus{}, format);
  // An unset kernel list and an empty one both fail.
  if (!s.Kernels || s.Kernels->empty()) return Fail(Error("status contains no kernel entries"));
  const KernelStatus& k = s.Kernels->front();
  // The kernel counts as fully patched only for the states applied and nothing-to-apply; applying,
  // for example, gives false.
  basicStatus b{k.Kernel,
                k.Hotmend.PatchState == "applied" || k.Hotmend.PatchState == "nothing-to-apply",
                k.Hotmend.Version};
  return marshal(b, format);
}

Result<std::string> Render(const Status& s, std::string_view format) {
  if (!supported(format)) return marshal(basicStatus{}, format);
  // Works on a copy, so the caller's record keeps its token, descriptions and full CVE data.
  Status copy = s;
  // A cleared token is left out of the output, since the walker writes it only when it is not
  // empty.
  copy.MachineToken.clear();
  if (copy.Kernels) {
    for (KernelStatus& k : *copy.Kernels) {
      if (!k.Hotmend.Fixes) continue;
      for (CVE& c : *k.Hotmend.Fixes) c.Description.clear();
    }
  }
  if (copy.FixedCVEs.KernelPackageFixes) {
    for (KernelPackageFixedCVEs& p : *copy.FixedCVEs.KernelPackageFixes) {
      if (!p.FixedCVEs) continue;
      for (FixedCVEData& c : *p.FixedCVEs) c.SetCompact(true);
    }
  }
  return marshal(copy, format);
}

Result<std::string> RenderVerbose(const Status& s, std::string_view format) {
  if (!supported(format)) return marshal(basicStatus{}, format);
  Status copy = s;
  copy.MachineToken.clear();
  return marshal(copy, format);
}

Result<std::string> RenderSecrets(const Status& s, std::string_view format) {
  // Marshals the record as given, machine token included when it is set.
  return marshal(s, format);
}

}  // namespace hotmend::status
