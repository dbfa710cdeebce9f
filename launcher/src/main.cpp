// The process around the simulated board: options, the machine, the front
// ends chosen for the run, the run, and how it ends.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "front_end.h"
#include "host/waveform.h"
#include "launcher/options.h"
#include "launcher/program_info.h"
#include "launcher/scenario_entry.h"
#include "platform/runtime.h"

namespace launcher {

namespace {

int Run(const Options& options, const host::Waveform& waveform) {
  Session run(options, waveform);
  std::vector<std::unique_ptr<FrontEnd>> chosen = ChooseFrontEnds(run);
  for (std::size_t attached = 0; attached < chosen.size(); ++attached) {
    if (std::string error; !chosen[attached]->Attach(&error)) {
      while (attached > 0) chosen[--attached]->Withdraw();
      Complain(error);
      return 2;
    }
  }
  const host::RunLoop::Stop stop = run.Run();
  int code = 0;
  for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) (*it)->Finish(stop, &code);
  return code;
}

// Read before the change into the disk, where its name was given from.
bool ReadSignalFile(const Options& options, host::Waveform* waveform, std::string* error) {
  if (options.signal_file.empty()) return true;
  std::optional<host::Waveform> read = host::ReadWaveform(options.signal_file, error);
  if (read) *waveform = std::move(*read);
  return read.has_value();
}

}  // namespace

}  // namespace launcher

int main(int argc, char** argv) {
  // A closed pipe on standard output is a failed write, reported as one.
  std::signal(SIGPIPE, SIG_IGN);
  launcher::Options options;
  launcher::ParseOutcome parsed = launcher::ParseOptions(
      launcher::kProgram, std::vector<std::string>(argv + 1, argv + argc), &options);
  std::fputs(parsed.out.c_str(), stdout);
  std::fputs(parsed.err.c_str(), stderr);
  if (!parsed.run) return parsed.exit_code;
  int code = 0;
  host::Waveform waveform;
  if (!options.scenarios.empty() || options.explore > 0) {
    code = launcher::RunScenarios(options, launcher::kProgram.name, ProgramMain);
  } else if (std::string error; !launcher::ReadSignalFile(options, &waveform, &error) ||
                                !launcher::EnterDisk(&options, &error)) {
    launcher::Complain(error);
    return 2;
  } else {
    code = launcher::Run(options, waveform);
  }
  // What went to standard output and was lost, unless a failure said so.
  errno = 0;
  std::cout.flush();
  if ((!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) && code == 0) {
    launcher::Complain(std::string("cannot write standard output: ") +
                       std::strerror(errno != 0 ? errno : EIO));
    code = 1;
  }
  return code;
}
