#include "kestrin/common/error.hpp"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

TEST(ErrorTest, PlaceholderUntilValues) { EXPECT_EQ(Error::division_by_zero().message(), "Division by zero"); }

}  // namespace
}  // namespace kestrin
