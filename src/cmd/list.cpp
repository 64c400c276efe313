#include "cmd/list.h"

#include "base/io.h"
#include "base/log.h"
#include "base/thread.h"
#include "cmd/archive_file.h"
#include "format/reader.h"
#include "list/list.h"

namespace vx::cmd {

cli::Command listCmd{
    .Use = "list",
    .Short = "List files in a VArchive",
    .Run = [](cli::Command&, const std::vector<std::string>& args) { list(args[0]); },
    .Complete = CompleteArchive,
};

void list(const std::string& archive) {
  // Held until the action ends; a fatal line ends the process with it open.
  std::unique_ptr<varchive::Source> src = OpenArchive(archive);
  auto reader = varchive::NewVArchiveReader(*src);
  if (!reader) log::Fatalf("%s is not a VArchive", archive.c_str());
  // Listing costs little beyond copying the archive out of the page cache,
  // which a second processor can share.
  reader->ReadPiecesAhead(Processors() > 1);
  // Paths come from the archive: on a terminal, escape sequences in them could
  // clear the screen or forge lines, so they are shown as on standard error.
  // A pipe or a file gets them exact, since scripts rely on the bytes.
  varchive::ShowPath show = IsTerminal(kStdoutFd) ? log::EscapeAllControls : nullptr;
  if (Error err = varchive::List(*reader, Stdout(), show)) {
    LogBadHeader(*reader, err);
    log::Fatal({"Error : List() ", err});
  }
}

}  // namespace vx::cmd
