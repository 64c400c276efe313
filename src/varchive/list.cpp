/*
 * Prints one tagged line per entry, then the totals. Next passes over an entry's data blocks
 * without decoding them, so only headers are parsed in full. A read error returns before the
 * totals, with the lines already written left in the output.
 */
#include <string>

#include "varchive/reader.h"

namespace vx::varchive {

Error VArchiveReader::List(Writer& out, ShowPath show) {
  int64_t nbFiles = 0;
  int64_t nbDir = 0;
  int64_t nbLink = 0;
  std::string line;
  for (;;) {
    auto [spec, err] = Next();
    // The end arrives as an error value too, so it is told apart before real failures.
    if (err.Is(EndOfStream())) break;
    if (err) return err;
    switch (spec.Kind) {
      case EntryKind::Dir:
        line = "[DIR]\t ";
        ++nbDir;
        break;
      case EntryKind::Link:
        line = "[LINK]\t ";
        ++nbLink;
        break;
      case EntryKind::File:
        line = "[FILE]\t ";
        ++nbFiles;
        break;
    }
    line += show != nullptr ? show(spec.Path) : spec.Path;
    line += '\n';
    if (Error werr = out.Write(line)) return werr;
  }
  std::string totals = "TOTAL :\n" + std::to_string(nbFiles) + "\tFILES\n" + std::to_string(nbDir) +
                       "\tDIRECTORIES\n" + std::to_string(nbLink) + "\tLINKS\n";
  if (Error err = out.Write(totals)) return err;
  return out.Flush();
}

}  // namespace vx::varchive
