#include "cmd/list.h"

#include "base/io.h"
#include "base/log.h"
#include "cmd/archive_file.h"
#include "varchive/reader.h"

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
  if (Error err = reader->List(Stdout())) log::Fatal({"Error : List() ", err});
}

}  // namespace vx::cmd
