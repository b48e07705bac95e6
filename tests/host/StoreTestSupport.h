// Fixtures of the client data store tests: the sample database, and a
// scratch database folder that a test fills with family files of its own.
#ifndef ZPWKW_TESTS_HOST_STORETESTSUPPORT_H
#define ZPWKW_TESTS_HOST_STORETESTSUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "ZpDb.h"

inline std::string SampleDbDir() { return zpwkw_test::SourceDir() + "/data/sample/db"; }

// Opens the sample database for each test and closes it afterwards.
class SampleDb : public ::testing::Test {
 protected:
  void SetUp() override {
    int error = 0;
    ASSERT_TRUE(CZpDb::OpenDatabase(SampleDbDir().c_str(), &error)) << error;
  }
  void TearDown() override { CZpDb::CloseDatabase(); }
};

// An empty database folder of the test's own.
class ScratchDb : public ::testing::Test {
 protected:
  void SetUp() override {
    int error = 0;
    ASSERT_TRUE(CZpDb::OpenDatabase(m_dir.Path().c_str(), &error)) << error;
  }
  void TearDown() override { CZpDb::CloseDatabase(); }
  std::string Put(long family, int year, const std::string &text) {
    std::string path = m_dir.File("F" + std::to_string(family) + "_" + std::to_string(year) + ".xml");
    EXPECT_TRUE(zpwkw_test::WriteFile(path, text));
    return path;
  }
  zpwkw_test::TempDir m_dir;
};

#endif
