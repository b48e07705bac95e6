// The report's element count, taken from the response's bytes as they are
// written in pieces of any size: the same as counting the whole document.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ExportEvents.h"
#include "ExportReport.h"

namespace {

long long Naive(const std::string &doc) {
  long long n = 0;
  for (size_t i = 0; i + 1 < doc.size(); ++i)
    if (doc[i] == '<' && doc[i + 1] != '/' && doc[i + 1] != '?' && doc[i + 1] != '!') ++n;
  return n;
}

long long Counted(const std::string &doc, size_t piece) {
  CExportReport report;
  for (size_t at = 0; at < doc.size(); at += piece)
    report.CountBytes(doc.data() + at, static_cast<unsigned>(doc.size() - at < piece ? doc.size() - at : piece));
  EXPECT_EQ(report.Bytes(), static_cast<long long>(doc.size()));
  return report.Elements();
}

}  // namespace

TEST(ExportReportCount, ElementsAtEveryPieceBoundary) {
  std::string wide;  // markup at every offset of a 16-byte block
  for (int i = 0; i < 300; ++i) wide += std::string(i % 19, 'x') + (i % 3 == 0 ? "<a>" : i % 3 == 1 ? "</a>" : "<b/>");
  const std::string docs[] = {
      "<?xml version=\"1.0\"?>\n<R><!-- c --><A x=\"1\">t</A><B/></R>",
      "<R>" + std::string(40, 'y') + "<A/>" + std::string(15, 'z') + "<B></B></R>",
      wide,
      std::string(5000, '<'),  // every '<' followed by '<' starts one
  };
  for (const std::string &doc : docs) {
    const long long expected = Naive(doc);
    for (size_t piece : {size_t(1), size_t(2), size_t(15), size_t(16), size_t(17), size_t(64), doc.size()}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(Counted(doc, piece), expected);
    }
  }
}

// After a damaged family file the call fails, yet the per-family files told
// as written stand: the report counts them and never says nothing was
// written.
TEST(ExportReportFiles, FilesWrittenBeforeAFailureAreCounted) {
  for (int files : {0, 2}) {
    SCOPED_TRACE(files);
    CExportReport report;
    for (int i = 0; i < files; ++i) {
      ZPWKW_Event_t written = {ZPWKW_EV_FILE_WRITTEN, i + 1, 0, 0, 10, "pf/1_11.XML", ""};
      report.Take(&written);
    }
    report.SetOutcome(false, "pf");
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    report.Print(stream);
    fclose(stream);
    const std::string printed(text, size);
    free(text);
    EXPECT_EQ(printed.find("(nothing written)") != std::string::npos, files == 0) << printed;
    EXPECT_EQ(printed.find(", 2 files,") != std::string::npos, files == 2) << printed;
  }
}
