/*
 * Walks the archive to its end, turning each entry into one tagged line while counting the kinds.
 * Totals and flush come last, so an error on the way returns without either.
 */
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "list/list.h"

namespace vx::varchive {

Error List(VArchiveReader& reader, Writer& out, ShowPath show) {
  int64_t nbFiles = 0;
  int64_t nbDir = 0;
  int64_t nbLink = 0;
  std::string line;
  std::string shown;
  for (;;) {
    EntryKind kind = EntryKind::File;
    std::string_view path;
    Error err = reader.NextEntry(kind, path);
    // The end comes as an error value too, so it is told apart first; otherwise no listing would
    // reach its totals.
    if (err.Is(EndOfStream())) break;
    if (err) return err;
    std::string_view tag;
    switch (kind) {
      case EntryKind::Dir:
        tag = "[DIR]\t ";
        ++nbDir;
        break;
      case EntryKind::Link:
        tag = "[LINK]\t ";
        ++nbLink;
        break;
      case EntryKind::File:
        tag = "[FILE]\t ";
        ++nbFiles;
        break;
    }
    if (show != nullptr) {
      shown = show(path);
      path = shown;
    }
    // Put together in the output's own buffer where it has room.
    size_t size = tag.size() + path.size() + 1;
    // A line goes in whole or not at all: "[DIR]\t " and "a/b" need 7 + 3 + 1 = 11 bytes, and less
    // room sends it through Write.
    std::span<char> room = out.Space();
    if (room.size() >= size) {
      char* p = room.data();
      std::memcpy(p, tag.data(), tag.size());
      // An empty view may hold a null pointer, which memcpy does not accept even for zero bytes.
      if (!path.empty()) std::memcpy(p + tag.size(), path.data(), path.size());
      p[size - 1] = '\n';
      out.Commit(size);
      continue;
    }
    line.assign(tag).append(path) += '\n';
    if (Error werr = out.Write(line)) return werr;
  }
  std::string totals = "TOTAL :\n" + std::to_string(nbFiles) + "\tFILES\n" + std::to_string(nbDir) +
                       "\tDIRECTORIES\n" + std::to_string(nbLink) + "\tLINKS\n";
  if (Error err = out.Write(totals)) return err;
  return out.Flush();
}

}  // namespace vx::varchive
