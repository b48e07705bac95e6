// Storage of the library-wide message handler and the call that hands a
// message to it.
#include "reference/LibraryMessage.h"

#include "ZpwkwMessages.h"

namespace {
ZPWKW_MessageFn g_pfnMessage = nullptr;  // null: no handler, default output
void *g_pMessageContext = nullptr;       // handed back to g_pfnMessage
}  // namespace

extern "C" ZPWKW_API void ZPWKW_SetMessageHandler(ZPWKW_MessageFn handler, void *context) {
  g_pfnMessage = handler;
  g_pMessageContext = context;
}

namespace zpwkw_reference {

bool HandMessage(int kind, const char *text) {
  if (g_pfnMessage == nullptr) return false;
  g_pfnMessage(g_pMessageContext, kind, text != nullptr ? text : "");
  return true;
}

}  // namespace zpwkw_reference
