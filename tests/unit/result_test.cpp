/*
 * Checks that the text of an OsError joins the system's description of the error with its number.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace drovek {
namespace {

TEST(OsErrorText, NamesTheDescriptionAndTheCode) {
  EXPECT_EQ(OsError{ENOENT}.text(), "No such file or directory (os error 2)");
  EXPECT_EQ(OsError{EISDIR}.text(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace drovek
