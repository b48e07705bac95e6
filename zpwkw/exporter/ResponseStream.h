// A response document written while the walk goes: the elements the root
// holds before the first list part, then each FAMILY or CLIENT as soon as
// the walk has finished it. The bytes are those of the whole tree written by
// Serialize. Internal to the library.
#ifndef ZPWKW_EXPORTER_RESPONSESTREAM_H
#define ZPWKW_EXPORTER_RESPONSESTREAM_H

#include "FM_XMLNode.h"

namespace zpwkw_exporter {

class CResponseStream {
 public:
  // root holds the header elements; it stays the caller's.
  CResponseStream(int handle, FM_XMLWriteFn writer, const FM_XMLNode *root);
  ~CResponseStream();  // gives the document up unless End succeeded
  CResponseStream(const CResponseStream &) = delete;
  CResponseStream &operator=(const CResponseStream &) = delete;

  // Starts a list part (FAMILIES, CLIENTS) after the root's elements so far
  // and the part before it; its start tag waits for its first element, so
  // that a part without any is written empty. Null when the part cannot be
  // made (no memory) or a write failed (Failed()).
  FM_XMLNode *BeginPart(const char *tag);
  // A fresh, empty parent for one element of the part (a FAMILY into a
  // FAMILIES, a CLIENT into a CLIENTS), in an arena of its own; null when
  // there is no memory.
  FM_XMLNode *ItemParent();
  // Writes what the item parent holds and frees it; false once a write failed.
  bool PutItem();
  // Puts elements of the part gathered in a memory stream (made by
  // FM_XMLStream_BeginMemory on another thread) and releases it; false once
  // a write failed.
  bool PutMemory(FM_XMLStream *memory);
  // Ends the document: the open part, the root's end tag, the last bytes.
  bool End();

  bool Failed() const { return m_bFailed; }
  int Errno() const { return m_nErrno; }

 private:
  bool Check(int result);
  bool StartBody();
  bool EndPart();

  FM_XMLStream *m_pStream;  // null once ended
  const FM_XMLNode *m_pRoot;
  FM_XMLNode *m_pPart;      // the open part, parentless; null when none
  FM_XMLNode *m_pItem;      // the item parent being filled
  bool m_bBodyStarted;      // the root's start tag and first elements are out
  bool m_bPartOpened;       // the part's start tag is out
  bool m_bFailed;
  int m_nErrno;
};

}  // namespace zpwkw_exporter

#endif
