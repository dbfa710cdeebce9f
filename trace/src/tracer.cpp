#include "trace/tracer.h"

#include "recorder.h"

namespace trace {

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
