// Reading the request file (RequestFile.h).
#include "RequestFile.h"

#include <cerrno>
#include <cstring>

#include "Messages.h"
#include "ToolFiles.h"

namespace {

// UTF-16 text holds NUL bytes of its own; any other request holds none.
bool LooksUtf16(const std::string &bytes) {
  if (bytes.size() < 2) return false;
  const unsigned char a = static_cast<unsigned char>(bytes[0]), b = static_cast<unsigned char>(bytes[1]);
  return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF) || (a == '<' && b == 0) || (a == 0 && b == '<');
}

}  // namespace

CRequestFile::CRequestFile(const std::string &path, const std::string &open)
    : m_sPath(path), m_sOpen(open.empty() ? path : open), m_sName(path == "-" ? "standard input" : path) {}

bool CRequestFile::ReadBytes() { return ReadWholeFile(m_sPath == "-" ? m_sPath : m_sOpen, &m_sBytes, &m_nError); }

std::string CRequestFile::Where(size_t offset) const {
  size_t line = 1, start = 0;
  for (size_t i = 0; i < offset && i < m_sBytes.size(); ++i)
    if (m_sBytes[i] == '\n') {
      ++line;
      start = i + 1;
    }
  size_t column = 1;
  for (size_t i = start; i < offset; ++i)
    if ((static_cast<unsigned char>(m_sBytes[i]) & 0xC0) != 0x80) ++column;
  return m_sName + ":" + std::to_string(line) + ":" + std::to_string(column);
}

bool CRequestFile::Load(std::string *problem) {
  problem->clear();
  m_nError = 0;
  if (!ReadBytes()) {
    *problem = m_sName + ": " + DescribeCode(m_nError);
    return false;
  }
  if (m_sBytes.empty()) {
    *problem = m_sName + ": the request file is empty";
    m_nError = EINVAL;
    return false;
  }
  // The parser would see the end of the text there.
  const size_t nul = LooksUtf16(m_sBytes) ? std::string::npos : m_sBytes.find('\0');
  if (nul != std::string::npos) {
    *problem = Where(nul) + ": not well-formed XML: a NUL byte at offset " + std::to_string(nul);
    m_nError = EINVAL;
    return false;
  }
  const char *end = nullptr;
  if (m_tree.Load(m_sBytes.data(), m_sBytes.size(), &end, &m_nError)) return true;
  if (m_nError == ENOMEM) return false;
  int line = 0, column = 0;
  FM_XMLNode_GetLastLoadError(&line, &column);
  const char *sentence = FM_XMLNode_LoadErrorString(m_nError);
  if (sentence == nullptr) sentence = "the text is not well-formed XML";
  // The position once, and "not well-formed" once.
  *problem = m_sName + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
             (strstr(sentence, "not well-formed XML") != nullptr ? "" : "not well-formed XML: ") + sentence +
             " (code " + std::to_string(m_nError) + ")";
  return false;
}
