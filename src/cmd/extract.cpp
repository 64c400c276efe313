#include "cmd/extract.h"

#include <memory>

#include "base/log.h"
#include "cmd/archive_file.h"
#include "progress/display.h"
#include "varchive/disk.h"
#include "varchive/reader.h"

namespace vx::cmd {

cli::Command extractCmd{
    .Use = "extract",
    .Short = "Extract a VArchive",
    .Run =
        [](cli::Command& c, const std::vector<std::string>& args) {
          Result<std::string> path = c.Flags().GetString("path");
          extract(args[0], path.err ? std::string(".") : path.value);
        },
    .Complete = CompleteArchive,
};

std::string DestPrefix(const std::string& path) { return varchive::disk::JoinPrefix(path); }

void extract(const std::string& archive, const std::string& path) {
  // Held until the action ends; a fatal line ends the process with it open.
  std::unique_ptr<varchive::Source> src = OpenArchive(archive);
  auto display = progress::ProgressDisplay::New();
  // Every fatal line below stops the timer first: nothing may be drawn
  // behind it.
  auto reader = varchive::NewVArchiveReader(*src);
  if (!reader) {
    display->abandon();
    log::Fatalf("%s is not a VArchive", archive.c_str());
  }
  auto cbProgress = [&display](const std::string& currentFilePath) {
    display->setDescription(currentFilePath);
    (void)display->advance(1);
  };
  auto fatal = [&display](std::string_view lead, const Error& err) {
    display->abandon();
    varchive::WriteFatalLine(lead, err);
  };
  if (Error err = reader->Extract(DestPrefix(path), cbProgress, fatal)) {
    display->abandon();
    log::Fatal({"Error : Extract() ", err});
  }
  (void)display->complete();
}

}  // namespace vx::cmd
