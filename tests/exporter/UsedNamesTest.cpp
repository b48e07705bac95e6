// The used-name set: every name added is found with the family that added
// it, over many blocks and table growths, names never added are not, and a
// name that cannot be kept (no memory, too long) is refused, counted, and
// leaves the set as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "AllocSeam.h"
#include "exporter/UsedNames.h"
#include "reference/AllocFailures.h"

using zpwkw_exporter::CUsedNames;

namespace {

TEST(UsedNames, EveryNameIsFoundWithItsFamily) {
  CUsedNames names;
  long family = 0;
  EXPECT_FALSE(names.Find("2023_11", &family));
  // Names as the per-family export makes them, enough to fill many blocks
  // and to grow the table several times; neighbours differ in one byte.
  const long kCount = 30000;
  char name[64];
  for (long i = 0; i < kCount; ++i) {
    snprintf(name, sizeof name, "%ld_%ld", 2000 + i % 7, i);
    ASSERT_FALSE(names.Find(name, nullptr)) << name;
    ASSERT_TRUE(names.Add(name, i + 1)) << name;
  }
  ASSERT_TRUE(names.Add("XXXXXXXXXXX", -5));
  EXPECT_EQ(names.Count(), static_cast<size_t>(kCount + 1));
  for (long i = 0; i < kCount; ++i) {
    snprintf(name, sizeof name, "%ld_%ld", 2000 + i % 7, i);
    family = 0;
    ASSERT_TRUE(names.Find(name, &family)) << name;
    EXPECT_EQ(family, i + 1) << name;
  }
  EXPECT_TRUE(names.Find("XXXXXXXXXXX", &family));
  EXPECT_EQ(family, -5);
  for (const char *absent : {"", "2000_", "2000_0-1", "XXXXXXXXXX", "XXXXXXXXXXXX", "2001_0"})
    EXPECT_FALSE(names.Find(absent, nullptr)) << absent;
}

// Names keep coming while no new block of names can be had: those the
// blocks held still go in, the first that needs a new block is refused; a
// name longer than any file name is refused without being cut.
TEST(UsedNames, ANameThatCannotBeKeptIsRefusedAndCounted) {
  CUsedNames names;
  ASSERT_TRUE(names.Add("first", 1));
  char name[64];
  allocseam::FailMallocOfSize(64 * 1024);
  unsigned long failures = zpwkw_reference::AllocFailures();
  int refused = -1;
  for (int i = 0; i < 20000 && refused < 0; ++i) {
    snprintf(name, sizeof name, "n%d", i);
    if (!names.Add(name, i)) refused = i;
  }
  allocseam::Reset();
  ASSERT_GT(refused, 0);
  EXPECT_EQ(zpwkw_reference::AllocFailures(), failures + 1);
  EXPECT_EQ(names.Count(), static_cast<size_t>(refused) + 1);
  EXPECT_FALSE(names.Find(name, nullptr));
  for (int i = 0; i < refused; ++i) {
    snprintf(name, sizeof name, "n%d", i);
    long family = -1;
    ASSERT_TRUE(names.Find(name, &family)) << name;
    EXPECT_EQ(family, i);
  }
  snprintf(name, sizeof name, "n%d", refused);
  EXPECT_TRUE(names.Add(name, refused));  // with memory again

  const std::string tooLong(CUsedNames::kMaxName + 1, 'a');
  failures = zpwkw_reference::AllocFailures();
  EXPECT_FALSE(names.Add(tooLong.c_str(), 7));
  EXPECT_EQ(zpwkw_reference::AllocFailures(), failures + 1);
  EXPECT_FALSE(names.Find(tooLong.c_str(), nullptr));
  EXPECT_FALSE(names.Find(tooLong.substr(0, CUsedNames::kMaxName).c_str(), nullptr));
}

}  // namespace
