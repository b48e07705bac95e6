// Sets a library message handler (ZPWKW_SetMessageHandler) for the life of
// the object and keeps every message it is handed, in order.
#ifndef ZPWKW_TESTS_MESSAGECAPTURE_H
#define ZPWKW_TESTS_MESSAGECAPTURE_H

#include <string>
#include <utility>
#include <vector>

#include "ZpwkwMessages.h"

namespace zpwkw_test {

class CMessageCapture {
 public:
  CMessageCapture() { ZPWKW_SetMessageHandler(&Keep, this); }
  ~CMessageCapture() { ZPWKW_SetMessageHandler(nullptr, nullptr); }
  CMessageCapture(const CMessageCapture &) = delete;
  CMessageCapture &operator=(const CMessageCapture &) = delete;

  std::vector<std::pair<int, std::string>> m_messages;  // kind and text of each call

 private:
  static void Keep(void *context, int kind, const char *text) {
    static_cast<CMessageCapture *>(context)->m_messages.emplace_back(kind, text);
  }
};

}  // namespace zpwkw_test

#endif
