/*
 * Pins the patch-state table row by row, the kind names, the wording of known and unknown names,
 * FormatPatchState's pairing of text and error, and the check-state words. Each table-driven test
 * wraps its rows in SCOPED_TRACE, so a failure names the row that broke.
 */
#include "report/states.h"

#include <gtest/gtest.h>

#include <string>

namespace hotmend::report {
namespace {

// Fixes the order, mark and kind of every row, so inserting or reordering a table row needs the
// same change in this list.
TEST(PatchStateTable, EveryStateInOrderWithItsMarkAndKind) {
  struct Row {
    const char* name;
    const char* mark;
    PatchKind kind;
  };
  const Row rows[] = {
      {"unapplied", "⧗", PatchKind::inProgress},
      {"applying", "⧗", PatchKind::inProgress},
      {"nothing-to-apply", "✓", PatchKind::good},
      {"applied", "✓", PatchKind::good},
      {"applied-with-bug", "✗", PatchKind::bad},
      {"apply-failed", "✗", PatchKind::bad},
      {"unknown", "✗", PatchKind::bad},
      {"kernel-upgrade-required", "✗", PatchKind::bad},
      {"kernel-upgraded", "✓", PatchKind::good},
      {"signature-verification-failed", "✗", PatchKind::bad},
      {"patch-file-error", "✗", PatchKind::bad},
      {"certificate-error", "✗", PatchKind::bad},
      {"no-confirmation", "✗", PatchKind::bad},
  };
  // ASSERT stops the test here, so the loop never indexes past a shorter table.
  ASSERT_EQ(patchState.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(patchState[i].name, r.name);
    EXPECT_EQ(patchState[i].mark, r.mark);
    EXPECT_EQ(patchState[i].kind, r.kind);
    // Comparing addresses shows that FindPatchState returns the row itself, and that no earlier
    // row carries the same name.
    ASSERT_EQ(FindPatchState(r.name), &patchState[i]);
    // Only the two states formatted with the kernel version hold a placeholder.
    bool formatted = std::string_view(r.name) == "nothing-to-apply" ||
                     std::string_view(r.name) == "kernel-upgrade-required";
    // Guards the name check in WordPatchState. A placeholder in any other row would be shown
    // literally, and these two rows need one to receive the version.
    EXPECT_EQ(patchState[i].words.find("%s") != std::string_view::npos, formatted);
  }
  // Lookup is exact and case sensitive, and the empty name matches no row.
  EXPECT_EQ(FindPatchState("Applied"), nullptr);
  EXPECT_EQ(FindPatchState(""), nullptr);
}

TEST(PatchKindName, EveryKind) {
  EXPECT_EQ(PatchKindName(PatchKind::good), "good");
  EXPECT_EQ(PatchKindName(PatchKind::bad), "bad");
  EXPECT_EQ(PatchKindName(PatchKind::inProgress), "in-progress");
  EXPECT_EQ(PatchKindName(PatchKind::unknown), "unknown");
}

// Compares kind, bare words and marked message for versioned, plain, table-unknown and missing
// names.
TEST(WordPatchState, KindWordsAndMessage) {
  struct Case {
    const char* state;
    const char* version;
    PatchKind kind;
    const char* words;
    const char* message;
  };
  // Version "5.%s" shows that the placeholder is replaced once and the inserted text is not
  // scanned again.
  const Case cases[] = {
      {"nothing-to-apply", "5.%s", PatchKind::good, "no hotmends available for kernel 5.%s",
       "✓ no hotmends available for kernel 5.%s"},
      {"applying", "5.15", PatchKind::inProgress, "patching the kernel", "⧗ patching the kernel"},
      {"no-confirmation", "", PatchKind::bad,
       "failed to confirm that the hotmend kernel module was applied successfully",
       "✗ failed to confirm that the hotmend kernel module was applied successfully"},
      // The table's own "unknown" state is a bad one; a name outside the table is unknown.
      {"unknown", "", PatchKind::bad,
       "unknown error occurred, please check system logs with "
       "`journalctl -f -u quib.orvana-hotmend.orvana-hotmendd`",
       "✗ unknown error occurred, please check system logs with "
       "`journalctl -f -u quib.orvana-hotmend.orvana-hotmendd`"},
      {"weird %s", "5.15", PatchKind::unknown, "weird %s", "weird %s"},
      {"", "5.15", PatchKind::unknown, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // Versions are passed even to rows without "%s", to show that those rows ignore them.
    PatchWording w = WordPatchState(c.state, c.version);
    EXPECT_EQ(w.kind, c.kind);
    EXPECT_EQ(w.words, c.words);
    EXPECT_EQ(w.message, c.message);
  }
}

// Each row gives the expected text and error message. An empty wantError means no error is
// expected.
TEST(FormatPatchState, Table) {
  struct Case {
    const char* name;
    std::string state;
    std::string version;
    std::string wantText;
    std::string wantError;  // empty: none
  };
  // With an empty version, "kernel-upgrade-required" keeps both spaces around the removed "%s",
  // giving "kernel  contains".
  const Case cases[] = {
      {"kernel version inserted", "nothing-to-apply", "5.15.0-91-generic",
       "✓ no hotmends available for kernel 5.15.0-91-generic", ""},
      {"empty version leaves two spaces", "kernel-upgrade-required", "",
       "✗ kernel  contains a vulnerability that cannot be hotmended, please upgrade and reboot",
       ""},
      {"percent signs in the version stay literal", "nothing-to-apply", "5.%s%d%%{}",
       "✓ no hotmends available for kernel 5.%s%d%%{}", ""},
      {"other states ignore the version", "applied", "5.15 %s",
       "✓ all applicable hotmend kernel modules applied", ""},
      {"backquoted command kept", "apply-failed", "x",
       "✗ detected a crash last time the hotmend kernel module was applied, check system logs "
       "with `journalctl -f -u quib.orvana-hotmend.orvana-hotmendd`",
       ""},
      {"in progress mark", "unapplied", "",
       "⧗ hotmends are downloaded, but the kernel module is not yet inserted", ""},
      {"empty name is no key", "", "5.15", "", "got invalid value for patch state: "},
      {"keys are case sensitive", "Applied", "5.15", "Applied",
       "got invalid value for patch state: Applied"},
      {"unknown name returned as itself", "bogus %s", "5.15", "bogus %s",
       "got invalid value for patch state: bogus %s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For unknown names the text is expected to be the raw name even though an error comes with
    // it.
    auto [text, err] = FormatPatchState(c.state, c.version);
    EXPECT_EQ(text, c.wantText);
    EXPECT_EQ(err.message(), c.wantError);
    // Checking the error's truth value as well catches an error whose message happens to be empty.
    EXPECT_EQ(bool(err), !c.wantError.empty());
  }
}

// Known names are mapped; any other name, including a different case or the empty string, is
// returned as it is.
TEST(CheckStateWord, KnownNamesAreWordedOthersKept) {
  const std::pair<const char*, const char*> cases[] = {
      {"checked", "succeeded"}, {"needs-check", "needed"}, {"check-failed", "failed"},
      {"pending", "pending"},   {"Checked", "Checked"},    {"", ""},
  };
  // The size check fails if a key is added to the map without a matching case here.
  EXPECT_EQ(checkState.size(), 3u);
  for (auto [name, want] : cases) EXPECT_EQ(CheckStateWord(name), want) << name;
}

}  // namespace
}  // namespace hotmend::report
