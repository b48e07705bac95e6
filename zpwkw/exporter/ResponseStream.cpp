// A response document written while the walk goes (ResponseStream.h).
#include "exporter/ResponseStream.h"

#include <cerrno>
#include <new>

#include "ZPFlat.h"
#include "reference/AllocFailures.h"
#include "platform/HostExtensions.h"

using zpwkw_platform::HostStream;
namespace zpwkw_exporter {

namespace {

// A parentless element with a tag: it owns its arena, which goes with it.
FM_XMLNode *NewParentless(const char *tag) {
  FM_XMLNode *node = new (std::nothrow) FM_XMLNode(tag, nullptr, nullptr);
  if (node == nullptr) zpwkw_reference::NoteAllocFailure();
  return node;
}

}  // namespace

CResponseStream::CResponseStream(int handle, FM_XMLWriteFn writer, const FM_XMLNode *root)
    : m_pStream(HostStream().pfnStreamBegin(handle, writer)), m_pRoot(root), m_pPart(nullptr), m_pItem(nullptr),
      m_bBodyStarted(false), m_bPartOpened(false), m_bFailed(false), m_nErrno(0) {
  if (m_pStream == nullptr) {
    m_bFailed = true;
    m_nErrno = ENOMEM;
  }
}

CResponseStream::~CResponseStream() {
  if (m_pStream != nullptr) (void)HostStream().pfnStreamEnd(m_pStream, 0);
  delete m_pItem;
  delete m_pPart;
}

bool CResponseStream::Check(int result) {
  // Only the first failure records its errno. From then on the result is false even for a call
  // that succeeded.
  if (result == 0 && !m_bFailed) {
    m_bFailed = true;
    m_nErrno = errno != 0 ? errno : EIO;
  }
  return !m_bFailed;
}

bool CResponseStream::StartBody() {
  if (m_bBodyStarted) return !m_bFailed;
  m_bBodyStarted = true;
  if (m_bFailed || !Check(HostStream().pfnStreamOpen(m_pStream, m_pRoot))) return false;
  FM_XMLPOS pos = nullptr;
  for (FM_XMLNode *child = m_pRoot->GetFirst(nullptr, nullptr, &pos); child != nullptr;
       child = m_pRoot->GetNext(nullptr, nullptr, &pos))
    if (!Check(HostStream().pfnStreamElement(m_pStream, child))) return false;
  return true;
}

bool CResponseStream::EndPart() {
  if (m_pPart == nullptr) return !m_bFailed;
  bool ok = !m_bFailed &&
            Check(m_bPartOpened ? HostStream().pfnStreamClose(m_pStream, m_pPart) : HostStream().pfnStreamElement(m_pStream, m_pPart));
  delete m_pPart;
  m_pPart = nullptr;
  m_bPartOpened = false;
  return ok;
}

FM_XMLNode *CResponseStream::BeginPart(const char *tag) {
  if (!StartBody() || !EndPart()) return nullptr;
  m_pPart = NewParentless(tag);
  return m_pPart;
}

FM_XMLNode *CResponseStream::ItemParent() {
  delete m_pItem;
  // The item parent carries the part's tag but is never written itself: PutItem writes only its
  // children, under the part's own start tag.
  m_pItem = m_pPart != nullptr ? NewParentless(m_pPart->GetXmlTag()) : nullptr;
  return m_pItem;
}

bool CResponseStream::PutItem() {
  if (m_pItem == nullptr) return !m_bFailed;
  FM_XMLPOS pos = nullptr;
  for (FM_XMLNode *child = m_pItem->GetFirst(nullptr, nullptr, &pos); child != nullptr && !m_bFailed;
       child = m_pItem->GetNext(nullptr, nullptr, &pos)) {
    if (!m_bPartOpened) {
      m_bPartOpened = true;
      if (!Check(HostStream().pfnStreamOpen(m_pStream, m_pPart))) break;
    }
    (void)Check(HostStream().pfnStreamElement(m_pStream, child));
  }
  delete m_pItem;
  m_pItem = nullptr;
  return !m_bFailed;
}

bool CResponseStream::PutMemory(FM_XMLStream *memory) {
  if (m_bFailed || m_pPart == nullptr) {
    if (memory != nullptr) (void)HostStream().pfnStreamEnd(memory, 0);
    return !m_bFailed;
  }
  if (!m_bPartOpened) {
    m_bPartOpened = true;
    if (!Check(HostStream().pfnStreamOpen(m_pStream, m_pPart))) {
      (void)HostStream().pfnStreamEnd(memory, 0);
      return false;
    }
  }
  return Check(HostStream().pfnStreamAppend(m_pStream, memory));
}

bool CResponseStream::End() {
  if (m_pStream == nullptr) return false;
  bool ok;
  if (!m_bBodyStarted) {
    // No list part: the root goes out whole, as the tree would.
    m_bBodyStarted = true;
    ok = !m_bFailed && Check(HostStream().pfnStreamElement(m_pStream, m_pRoot));
  } else {
    ok = EndPart() && Check(HostStream().pfnStreamClose(m_pStream, m_pRoot));
  }
  if (!ok) return false;
  int result = HostStream().pfnStreamEnd(m_pStream, 1);
  m_pStream = nullptr;
  return Check(result);
}

}  // namespace zpwkw_exporter
