#include "trace/tracer.h"

#include <cctype>
#include <filesystem>

#include "recorder.h"

namespace trace {

namespace {

std::string WithName(const std::string& path, const std::string& name) {
  if (path.empty()) return path;
  const std::filesystem::path p(path);
  return (p.parent_path() / (p.stem().string() + "." + name + p.extension().string())).string();
}

}  // namespace

Outputs Outputs::ForRun(const std::string& name) const {
  std::string safe = name;
  for (char& c : safe) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  }
  Outputs outputs = *this;
  outputs.json_path = WithName(json_path, safe);
  outputs.vcd_path = WithName(vcd_path, safe);
  return outputs;
}

Tracer::Tracer(sim::Machine& machine, const Outputs& outputs)
    : recorder_(std::make_unique<Recorder>(machine, outputs)) {}

Tracer::~Tracer() = default;

bool Tracer::Open(std::string* error) { return recorder_->Open(error); }
void Tracer::Start() { recorder_->Start(); }
void Tracer::Stop() { recorder_->Stop(); }
bool Tracer::Recording() const { return recorder_->Recording(); }
bool Tracer::Finish(std::string* error) { return recorder_->Finish(error); }
std::string Tracer::StatisticsText() const { return recorder_->StatisticsText(); }

}  // namespace trace
