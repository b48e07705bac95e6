// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// An element has a tag, attributes in the order set (its ident is the "id"
// attribute), data (character data) and owned, ordered children.
#ifndef DODAZEZ_FM_XMLNODE_H
#define DODAZEZ_FM_XMLNODE_H

#include <cstddef>

#include "DodazezApi.h"

class FM_XMLNode;

// Cursor of GetFirst/GetNext and GetAttribFirst/GetAttribNext; opaque.
typedef void *FM_XMLPOS;

// Writer handed to Serialize: writes length bytes to the handle, returns the
// number written or a negative number on failure (errno set).
typedef int (*FM_XMLWriteFn)(int handle, const void *bytes, unsigned int length);

// The child list.
class DODAZEZ_API CObjArray {
 public:
  CObjArray();
  virtual ~CObjArray();
  CObjArray(const CObjArray &) = delete;
  CObjArray &operator=(const CObjArray &) = delete;

  // Appends child as the last child; the array owns it from then on. The
  // caller follows with child->SetParent(this element).
  bool AddObj(FM_XMLNode *child);
  int GetSize() const;

 protected:
  // Children form a circular singly linked list through FM_XMLNode::m_pNext:
  // the last child points back to the first, so append is O(1).
  FM_XMLNode *m_pLastChild;  // null when there are no children
  friend class CXmlTree;
};

class DODAZEZ_API CObjArrayEx : public CObjArray {
 public:
  CObjArrayEx() = default;
};

// Thread safety: a tree (a root and everything below it) is changed by one
// thread at a time; its const operations (GetFirst, GetNext, GetXmlTag,
// GetIdent, GetData, GetAttrib..., Serialize) may run on several threads at
// once while no thread changes it. Separate trees may be used from separate
// threads at once. FM_XMLNode_GetLastLoadError tells the calling thread's
// last failed Load.
class DODAZEZ_API FM_XMLNode : public CObjArrayEx {
 public:
  FM_XMLNode();                                   // empty element, no tag
  explicit FM_XMLNode(const FM_XMLNode *source);  // deep copy, parentless
  FM_XMLNode(const char *tag, const char *data, FM_XMLNode *parent);  // parent may be null
  ~FM_XMLNode() override;

  void SetParent(FM_XMLNode *parent);
  FM_XMLNode *GetParent() const;

  // New last child, or new child right after sibling (a child of this
  // element); ident non-null sets "id" as the first attribute. Null if not made.
  FM_XMLNode *MakeChildEnd(const char *tag, const char *ident);
  FM_XMLNode *MakeChildAfter(const char *tag, const char *ident, FM_XMLNode *sibling);

  // Children whose tag (null = any) and ident (null = any) match, in document
  // order; null at the end. GetFirst ignores what *pos holds; pos may be null
  // for GetFirst.
  FM_XMLNode *GetFirst(const char *tag, const char *ident, FM_XMLPOS *pos) const;
  FM_XMLNode *GetNext(const char *tag, const char *ident, FM_XMLPOS *pos) const;

  const char *GetXmlTag() const;  // null when none
  bool SetXmlTag(const char *tag);
  const char *GetIdent() const;   // value of "id", null when absent
  const char *GetData() const;    // null when none
  bool SetData(const char *data);
  const char *GetAttrib(const char *name) const;  // null when absent
  bool SetAttrib(const char *name, const char *value);  // replaces an existing name in place
  bool GetAttribFirst(FM_XMLPOS *pos, const char **name, const char **value) const;
  bool GetAttribNext(FM_XMLPOS *pos, const char **name, const char **value) const;

  // Removes children, data and attributes; the tag stays.
  void Clean();

  // Parses text. On an element without a tag the document element becomes
  // this element; on a tagged element the content is appended to it. *end
  // (may be null) receives the end of what was read. On failure returns
  // false and sets *error (codes in docs/xml-tree.md).
  // The first form reads NUL-terminated 8-bit text (UTF-8, ISO-8859-1,
  // windows-1252, US-ASCII) and never a byte past its NUL, so it refuses
  // UTF-16; the second reads at most length bytes, in any of the encodings
  // including UTF-16, ending early at a NUL (a zero unit for UTF-16).
  bool Load(const char *text, const char **end, int *error);
  bool Load(const char *text, size_t length, const char **end, int *error);

  // Writes the tree as a UTF-8 document through writer; non-zero on success.
  // 0 with errno set when a write failed or memory ran out (ENOMEM; the
  // failure counts in ZPFlat_GetAllocFailures). With the response file
  // writer, a failure also marks the handle, so that Close keeps the old file.
  int Serialize(int handle, FM_XMLWriteFn writer, bool flag, int reserved);

 private:
  // Nodes made inside a tree live in its document arena (CXmlDoc); nodes made
  // by the public constructors own a document of their own.
  friend class CObjArray;
  friend class CXmlTree;
  friend class CXmlLoader;
  friend class CXmlWriter;
  FM_XMLNode *m_pNext;            // next sibling; the last child points to the first
  FM_XMLNode *m_pParent;          // null for a root
  class CXmlDoc *m_pDoc;          // arena and name table of this node's names and texts
  unsigned char *m_pAttrs;        // packed attributes: (uint32 name id, value NUL) each
  char *m_pData;                  // character data, null when none
  unsigned int m_nTag;            // interned tag id in m_pDoc, 0 = no tag
  unsigned short m_nAttrCount;    // entries in m_pAttrs
  unsigned short m_nFlags;        // CXmlTree::kFlag*
};

extern "C" {
// Opens a response file for writing. For a regular file or a path that does
// not exist yet (also through symbolic links, which are followed) the
// document goes to a temporary file beside the file and appears under its
// name only when Close finds every write succeeded. A character device or a
// FIFO is written through directly. A folder is refused (EISDIR).
// Negative on failure, errno set.
DODAZEZ_API int FM_XMLNode_OpenOutputFileHandle(const char *path);
DODAZEZ_API int FM_XMLNode_OutputToFileHandle(int handle, const void *bytes, unsigned int length);
// 0 when the file is complete under its name; negative (errno set) when a
// write, the flush or the rename failed, in which case no file is left and
// the old file stays. The handle is released either way.
DODAZEZ_API int FM_XMLNode_CloseOutputFileHandle(int handle);
// For a document that is incomplete (Serialize returned 0): removes the
// temporary file, keeps the old file and releases the handle (a target
// written through is only closed). 0 on success; -1 with errno otherwise.
DODAZEZ_API int FM_XMLNode_DiscardOutputFileHandle(int handle);
}

// A document written piece by piece through a writer, with the bytes that
// Serialize of the whole tree would write: Begin puts out the declaration,
// Open an element's start tag with its data (its children follow), Element an
// element with its subtree, Close an element's end tag, End the final newline
// and what is still buffered. Pieces are gathered and handed to the writer 64
// KiB at a time. The calls return non-zero while every write succeeded; once
// one failed or memory ran out (ENOMEM, counted in ZPFlat_GetAllocFailures)
// they return 0 with errno set and write nothing more, and with the response
// file writer the handle is marked, so that even a Close keeps the old file.
// End (complete 0: the document is given up, nothing more is written, and a
// response file handle is marked as after a failure) releases the stream in
// every case. Begin returns null (errno ENOMEM) when
// there is no memory for the stream.
typedef struct FM_XMLStream_s FM_XMLStream;
extern "C" {
DODAZEZ_API FM_XMLStream *FM_XMLStream_Begin(int handle, FM_XMLWriteFn writer);
DODAZEZ_API int FM_XMLStream_Open(FM_XMLStream *stream, const FM_XMLNode *node);
DODAZEZ_API int FM_XMLStream_Element(FM_XMLStream *stream, const FM_XMLNode *node);
DODAZEZ_API int FM_XMLStream_Close(FM_XMLStream *stream, const FM_XMLNode *node);
DODAZEZ_API int FM_XMLStream_End(FM_XMLStream *stream, int complete);
// A stream that gathers its pieces in memory (no declaration), for pieces
// made on another thread; Append puts its bytes into stream, in one go, and
// releases it (also on failure). Any thread may fill a memory stream; one
// stream is used by one thread at a time.
DODAZEZ_API FM_XMLStream *FM_XMLStream_BeginMemory();
DODAZEZ_API int FM_XMLStream_Append(FM_XMLStream *stream, FM_XMLStream *memory);

// Threads a caller lends to the serialiser: Start runs work(arg) on up to n
// threads of the caller's (how many it started), Join waits until they
// have all returned.
typedef struct FM_XMLThreads_s {
  void *pContext;
  unsigned (*pfnStart)(void *context, unsigned n, void (*work)(void *), void *arg);
  void (*pfnJoin)(void *context);
} FM_XMLThreads_t;
// Serialize of root with the same bytes, a large tree written on the
// threads lent (null, or none started: on the calling thread alone, as
// Serialize does); the writer is only ever called from the calling thread.
DODAZEZ_API int FM_XMLNode_SerializeWith(FM_XMLNode *root, int handle, FM_XMLWriteFn writer, int flag,
                                         const FM_XMLThreads_t *threads);
}

// 0 when the attribute is absent (also for a null element), k when its value
// equals the k-th candidate (ASCII case ignored), -1 otherwise. The candidate
// list ends with a null pointer; message (512 bytes) may receive a text.
DODAZEZ_API int FM_XMLNode_CheckAttribute(char *message, char language, const FM_XMLNode *node,
                                          const char *attribute, ...);

// Line, column and text of the last failed Load of the calling thread.
DODAZEZ_API const char *FM_XMLNode_GetLastLoadError(int *line, int *column);

// The fixed sentence of a code that Load sets (2001 and up, see
// docs/xml-tree.md); null for any number that is not one of them.
extern "C" DODAZEZ_API const char *FM_XMLNode_LoadErrorString(int code);

#endif
