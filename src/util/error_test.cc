/*
 * Tests Error: an empty one means success with no message, while Is and As find a sentinel or a
 * detail through several layers of Wrapf, and detail() sees only the outer error's own detail.
 */
#include "util/error.h"

#include <gtest/gtest.h>

#include "util/quote.h"

namespace hotmend {
namespace {

struct ExitDetail : Error::Detail {
  int status = 3;
};

TEST(Error, EmptyIsSuccess) {
  Error e;
  EXPECT_TRUE(e.ok());
  EXPECT_FALSE(e);
  EXPECT_EQ(e.message(), "");
}

TEST(Error, IsAndAsLookThroughWrapping) {
  const Error sentinel("subcommand not found");
  Error wrapped = Wrapf(sentinel, "subcommand {} unknown: {}", Quote("x"), sentinel);
  Error outer = Wrapf(wrapped, "outer: {}", wrapped);
  EXPECT_EQ(wrapped.message(), "subcommand \"x\" unknown: subcommand not found");
  EXPECT_TRUE(Is(outer, sentinel));
  EXPECT_FALSE(Is(outer, Error("subcommand not found")));  // equal text is not the same error
  EXPECT_FALSE(Is(Error(), sentinel));

  Error withDetail("boom", std::make_shared<ExitDetail>());
  EXPECT_EQ(As<ExitDetail>(Wrapf(withDetail, "w: {}", withDetail))->status, 3);
  EXPECT_EQ(As<ExitDetail>(outer), nullptr);
  EXPECT_NE(withDetail.detail<ExitDetail>(), nullptr);
  // The wrapper carries no detail of its own, so detail() on it is null, while As above reaches
  // the wrapped error's detail.
  EXPECT_EQ(Wrapf(withDetail, "w").detail<ExitDetail>(), nullptr);
}

}  // namespace
}  // namespace hotmend
