// ZPWKW_ErrorString: the library's own codes, the host library's load codes
// and errno values each get their sentence; nothing gives null.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "FM_XMLNode.h"
#include "ZpwkwErrors.h"

namespace {

TEST(ErrorStringTest, EveryKindOfCodeHasItsSentence) {
  const struct {
    int code;
    const char *sentence;
  } cases[] = {
      {ZPWKW_ERR_NONE, "failed without an error code"},
      {ZPWKW_ERR_MISSING_ARGUMENT, "a record export was called without its argument"},
      {ZPWKW_ERR_NO_FAMILY_CALLBACK, "a per-family export needs a family callback"},
      {ZPWKW_ERR_DICT_READER, "the keyword dictionary's reader could not be created"},
      {ZPWKW_ERR_DICT_FILE, "the keyword dictionary file is missing, unreadable or not a dictionary"},
      {ZPWKW_ERR_REQUEST_MEMORY, "the request file is too large to be held as one text"},
      {2001, "no text to load"},                  // the host library's first load code
      {2015, "an element has more than 65535 attributes, the most one element can hold"},  // its last
      {-2, "unknown error"},
      {2000, "unknown error"},  // neither an errno value nor the host's
      {2016, "unknown error"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(c.sentence, ZPWKW_ErrorString(c.code));
  }
  // errno values, with the sentence each keeps while strerror is called again.
  for (int code : {ENOENT, ENOMEM, ENAMETOOLONG, EIO}) {
    SCOPED_TRACE(code);
    const std::string runtime = strerror(code);
    const char *sentence = ZPWKW_ErrorString(code);
    (void)strerror(2000);
    EXPECT_EQ(runtime, sentence);
  }
}

TEST(ErrorStringTest, HostLoadCodesComeFromTheHost) {
  for (int code = 2001; code <= 2015; ++code) {
    SCOPED_TRACE(code);
    ASSERT_NE(nullptr, FM_XMLNode_LoadErrorString(code));
    EXPECT_STREQ(FM_XMLNode_LoadErrorString(code), ZPWKW_ErrorString(code));
  }
  EXPECT_EQ(nullptr, FM_XMLNode_LoadErrorString(2000));
  EXPECT_EQ(nullptr, FM_XMLNode_LoadErrorString(2016));
  EXPECT_EQ(nullptr, FM_XMLNode_LoadErrorString(ENOENT));
}

}  // namespace
