/*
 * Holds what a command needs around an archive argument: opening it or ending the process, the
 * extra line before a header failure, and completion of the word.
 */
#include "cmd/archive_file.h"

#include <cerrno>
#include <memory>

#include "base/io.h"
#include "base/log.h"

namespace vx::cmd {

std::unique_ptr<varchive::Source> OpenArchive(const std::string& archive) {
  int fd = OpenForReading(archive);
  if (fd < 0) {
    // Fatalf ends the process, so a negative descriptor never reaches the FdSource below.
    log::Fatalf("varch: error : %s", SysError("open", archive, errno).Message().c_str());
  }
  return std::make_unique<varchive::FdSource>(fd, archive);
}

void LogBadHeader(const varchive::VArchiveReader& reader, const Error& err) {
  if (err.Is(varchive::InvalidHeaderType())) log::Plain({"bloctype = ", static_cast<int>(reader.nextBlocType)});
}

cli::Completions CompleteArchive(cli::Command&, const std::vector<std::string>& args, const std::string&) {
  return {{}, args.empty() ? cli::Directive::Files : cli::Directive::Words};
}

}  // namespace vx::cmd
