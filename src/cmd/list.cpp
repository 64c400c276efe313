#include "cmd/list.h"

#include <fcntl.h>

#include <cerrno>

#include "base/io.h"
#include "base/log.h"
#include "cmd/archive_file.h"
#include "varchive/reader.h"

namespace vx::cmd {

void list(const std::string& archive) {
  varchive::Source& src = OpenArchive(archive);
  auto reader = varchive::NewVArchiveReader(src);
  if (!reader) log::Fatalf("%s is not a VArchive", archive.c_str());
  if (Error err = reader->List(Stdout())) log::Fatal({"Error : List() ", err});
}

}  // namespace vx::cmd
