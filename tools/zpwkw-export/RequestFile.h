// The request as the export and the check read it: the whole file (standard
// input for "-"), then its XML tree. A request that cannot be read gives one
// line that names the file as it was typed.
#ifndef ZPWKW_TOOLS_EXPORT_REQUESTFILE_H
#define ZPWKW_TOOLS_EXPORT_REQUESTFILE_H

#include <string>

#include "FM_XMLNode.h"

class CRequestFile {
 public:
  // path: as typed ("-": standard input); open: the path to open, when the
  // program has made it absolute (empty: path).
  explicit CRequestFile(const std::string &path, const std::string &open = "");
  CRequestFile(const CRequestFile &) = delete;
  CRequestFile &operator=(const CRequestFile &) = delete;

  // Reads and parses the request. False with the line to print in *problem
  // (without the program's name); Error() then holds the code (errno, or
  // the host's code of the XML problem; ENOMEM for a lack of memory, with
  // *problem empty). Throws std::bad_alloc when the text does not fit in
  // memory.
  bool Load(std::string *problem);

  const std::string &Bytes() const { return m_sBytes; }
  FM_XMLNode &Tree() { return m_tree; }
  const FM_XMLNode &Tree() const { return m_tree; }
  int Error() const { return m_nError; }
  // The request's name in messages: the path as typed, or "standard input".
  const std::string &Name() const { return m_sName; }
  bool IsStandardInput() const { return m_sPath == "-"; }

 private:
  bool ReadBytes();
  std::string Where(size_t offset) const;  // "NAME:LINE:COLUMN"

  std::string m_sPath;   // as typed
  std::string m_sOpen;   // what is opened
  std::string m_sName;   // for messages
  std::string m_sBytes;  // the file's contents
  FM_XMLNode m_tree;
  int m_nError = 0;
};

#endif
