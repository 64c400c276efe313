#include "cmd/archive_file.h"

#include <fcntl.h>

#include <cerrno>

#include "base/log.h"

namespace vx::cmd {

namespace {
// The open archive, held here so that it stays reachable, and open, until
// the process ends.
varchive::Source* openArchive = nullptr;
}  // namespace

varchive::Source& OpenArchive(const std::string& archive) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    log::Fatalf("varch: error : %s", SysError("open", archive, errno).Message().c_str());
  }
  openArchive = new varchive::FdSource(fd, archive);
  return *openArchive;
}

cli::Completions CompleteArchive(cli::Command&, const std::vector<std::string>& args, const std::string&) {
  return {{}, args.empty() ? cli::Directive::Files : cli::Directive::Words};
}

}  // namespace vx::cmd
