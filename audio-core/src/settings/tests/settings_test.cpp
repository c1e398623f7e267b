/*
 * Checks that a copied Settings owns its palette, bindings and shortcuts, so that editing the copy
 * leaves the original unchanged.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(DefaultSettings, CopiesShareNothingWithTheirOrigin) {
  Settings original = default_settings();
  Settings copy = original;
  copy.ui.palette[0] = "#000000";
  copy.controllers.bindings["next"] = {"ArrowRight"};
  copy.shortcuts["play"] = std::nullopt;
  EXPECT_EQ(original.ui.palette[0], "#ff426d");
  EXPECT_TRUE(original.controllers.bindings.empty());
  EXPECT_TRUE(original.shortcuts.empty());
  EXPECT_NE(original, copy);
  // Also shows that default_settings still returns the untouched values.
  EXPECT_EQ(original, default_settings());
}

}  // namespace
}  // namespace lumetra
