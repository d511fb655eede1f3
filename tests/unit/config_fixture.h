// Points the configuration file at a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include "app/paths.h"
#include "support/tempdir.h"

namespace norvane::app {

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override { configFile = dir.file("norvane.json"); }
  void TearDown() override { configFile.clear(); }
  testing::TempDir dir;
};

}  // namespace norvane::app
