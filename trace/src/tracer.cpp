/*
 * Passes the public tracing calls on to a Recorder, derives output paths for single runs, and
 * reports which files exist and how large they are. Tracer keeps its own copy of the outputs so
 * that WrittenText can look the same paths up on disk, where it sees only what has been written by
 * then.
 */
#include "trace/tracer.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "recorder.h"

namespace trace {

namespace {

// Turns "out/t.json" with the name "a" into "out/t.a.json"; an empty path stays empty, so an
// output that was not asked for is not switched on.
std::string WithName(const std::string& path, const std::string& name) {
  if (path.empty()) return path;
  const std::filesystem::path p(path);
  return (p.parent_path() / (p.stem().string() + "." + name + p.extension().string())).string();
}

}  // namespace

Outputs Outputs::ForRun(const std::string& name) const {
  std::string safe = name;
  for (char& c : safe) {
    // Replacing '/' and '.' too keeps the name from adding directories or extensions. The cast
    // matters because isalnum is undefined for negative values.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  }
  Outputs outputs = *this;
  outputs.json_path = WithName(json_path, safe);
  outputs.vcd_path = WithName(vcd_path, safe);
  return outputs;
}

std::string FormatSize(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  if (bytes < 1000 * 1000) return std::to_string(bytes / 1000) + " kB";
  char text[32];
  const bool giga = bytes >= 1000ull * 1000 * 1000;
  std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / (giga ? 1e9 : 1e6),
                giga ? "GB" : "MB");
  return text;
}

Tracer::Tracer(sim::Machine& machine, const Outputs& outputs)
    : recorder_(std::make_unique<Recorder>(machine, outputs)), outputs_(outputs) {}

Tracer::~Tracer() = default;

bool Tracer::Open(std::string* error) { return recorder_->Open(error); }
void Tracer::Start() { recorder_->Start(); }
void Tracer::Stop() { recorder_->Stop(); }
bool Tracer::Recording() const { return recorder_->Recording(); }
bool Tracer::Finish(std::string* error) { return recorder_->Finish(error); }
std::string Tracer::StatisticsText() const { return recorder_->StatisticsText(); }

std::string Tracer::WrittenText() const {
  std::string text;
  for (const std::string& path : {outputs_.json_path, outputs_.vcd_path}) {
    std::error_code ec;
    // The error_code overload lets a missing file be skipped instead of throwing.
    const std::uintmax_t size = path.empty() ? 0 : std::filesystem::file_size(path, ec);
    if (path.empty() || ec) continue;
    text += (text.empty() ? "" : ", ") + path + " " + FormatSize(size);
  }
  return text;
}

}  // namespace trace
