/*
 * Checks that catalog text is split into rows of a required width, and that a failed read ends the
 * process.
 */
#include "shortcuts/catalog_text.hpp"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(CatalogText, ReadsRowsOfTheGivenWidthAndRefusesOthers) {
  EXPECT_EQ(read_catalog_rows(" [ [1, 2], [3, null] ] \n", 2)->size(), 2u);
  EXPECT_EQ(read_catalog_rows("[[1, 2], [3]]", 2).error(), "invalid length 1, expected an array of 2 elements");
  // The compared prefix, "trailing characters", is 19 bytes long; the rest of the message is left
  // open.
  EXPECT_EQ(read_catalog_rows("[[1, 2]] x", 2).error().substr(0, 19), "trailing characters");
  EXPECT_EQ(read_catalog_rows("{}", 2).error(), "invalid type: map, expected a sequence");
}

TEST(CatalogTextDeathTest, ABrokenFixedTextEndsTheProcessNamingTheCatalog) {
  EXPECT_DEATH(catalog_or_abort(read_catalog_rows("[[1]]", 4), "built-in shortcut catalog"),
               "built-in shortcut catalog: invalid length 1");
}

}  // namespace
}  // namespace lumetra
