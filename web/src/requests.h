// What the server accepts: whose requests (Host and Origin), and which
// bodies, checked in full before anything reaches the board.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {
class Machine;
}

namespace host {
class RunLoop;
}

namespace web {

// Names and addresses that mean this server. Any other in Host is another
// host's name pointed at us (DNS rebinding); any other Origin is another
// site's page.
class HostPolicy {
 public:
  // bound: the address listened at. Loopback names always count; a wildcard
  // address adds this machine's interface addresses and host name; allowed
  // adds names the user gave (--web-allow-host).
  explicit HostPolicy(const std::string& bound, const std::vector<std::string>& allowed = {});

  bool AllowsHost(std::string_view host_header) const;
  // Only this server's own page: "http://" and the very Host it asked.
  bool AllowsOrigin(std::string_view origin, std::string_view host_header) const;
  // A page of this server's own origin, with any path.
  bool AllowsReferer(std::string_view referer, std::string_view host_header) const;

 private:
  std::set<std::string> names_;
};

// The host part of a Host header ("name", "name:port", "[v6]:port"),
// lower-case and without brackets; empty if it is not of that form.
std::string HostName(std::string_view host_header);

// One change to the board, made on the simulation's thread.
using Change = std::function<void(sim::Machine&, host::RunLoop&)>;

// Each gives the change a request body asks for, or an error for the reply.
std::optional<Change> ParseButton(const nlohmann::json& body, std::string* error);
std::optional<Change> ParseSwitches(const nlohmann::json& body, std::string* error);
std::optional<Change> ParseSignal(const nlohmann::json& body, std::string* error);
std::optional<Change> ParseKeys(const nlohmann::json& body, std::string* error);
std::optional<Change> ParseSpeed(const nlohmann::json& body, std::string* error);

// Where a review goes: to an instant, or by inputs, virtual time or kernel
// events from the instant shown (negative: back).
struct ReviewMove {
  enum Kind { kSeek, kInputs, kTime, kEvents } kind = kSeek;
  std::int64_t amount = 0;  // ns, or a count of inputs or events
};
std::optional<ReviewMove> ParseSeek(const nlohmann::json& body, std::string* error);
std::optional<ReviewMove> ParseStep(const nlohmann::json& body, std::string* error);

constexpr std::uint32_t kMaxSignalHz = 10'000'000;  // the 8254's fastest clock
constexpr std::size_t kMaxKeys = 256;

}  // namespace web
