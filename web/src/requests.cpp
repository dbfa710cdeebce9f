#include "requests.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <vector>

#include "host/common_options.h"
#include "host/run_loop.h"
#include "host/typed_keys.h"
#include "sim/card_text.h"
#include "sim/io_card.h"
#include "sim/keyboard.h"
#include "sim/machine.h"

namespace web {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast matters: tolower is undefined for a negative char, which a byte above 127 may be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Empty text does not count as digits, so HostName refuses "name:" with nothing after the colon.
bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsWildcard(const std::string& address) {
  // "0" is what inet_aton and the resolver read as 0.0.0.0.
  return address.empty() || address == "0" || address == "0.0.0.0" || address == "::" || address == "*";
}

bool IsLoopbackLiteral(const std::string& name) {
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return name == "::1";
}

// Adds the numeric form of each IPv4 and IPv6 address the interfaces have at this moment. If the
// list cannot be read, the set stays as it was.
void AddInterfaceAddresses(std::set<std::string>* names) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // getifaddrs lists an interface without an address with a null pointer here.
    if (!a->ifa_addr) continue;
    int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    char text[NI_MAXHOST];
    socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (getnameinfo(a->ifa_addr, size, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    std::string name = Lower(text);
    // "fe80::1%eth0" is stored as "fe80::1"; without a '%', find gives npos and the whole text is
    // kept.
    names->insert(name.substr(0, name.find('%')));  // no zone index in a Host header
  }
  freeifaddrs(list);
}

// Strict objects: a misspelt field is an error, not a default.
bool OnlyFields(const nlohmann::json& body, std::initializer_list<std::string_view> allowed,
                std::string* error) {
  // A request without a body arrives as null and fails here, so a parser that accepts that must
  // test for null first, as ParseButton does. An empty object passes: missing fields are for the
  // caller to notice.
  if (!body.is_object()) {
    *error = "expected a JSON object";
    return false;
  }
  for (const auto& [key, value] : body.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      *error = "unknown field \"" + key + "\"";
      return false;
    }
  }
  return true;
}

// An integer in [low, high], not a float or a bool.
std::optional<std::int64_t> Integer(const nlohmann::json& value, std::int64_t low, std::int64_t high) {
  if (!value.is_number_integer()) return std::nullopt;
  // JSON numbers above INT64_MAX are held unsigned and would turn negative when converted:
  // 18446744073709551615 would read as -1. Clamped instead, they fail the range check, as every
  // caller's high is far smaller.
  std::int64_t n = value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX
                       ? INT64_MAX
                       : value.get<std::int64_t>();
  if (n < low || n > high) return std::nullopt;
  return n;
}

// Empty means malformed, which is not the same as off: false and 0 give an optional that holds
// false. Callers must test the optional before its value.
std::optional<bool> OnOff(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (auto n = Integer(value, 0, 1)) return *n == 1;
  return std::nullopt;
}

}  // namespace

// "Panel:80" gives "panel" and "[::1]:8080" gives "::1". A bare "::1" gives "", because what
// follows its first colon is not a number; IPv6 needs its brackets here.
std::string HostName(std::string_view header) {
  std::string_view name;
  std::string_view port;
  if (header.starts_with('[')) {
    std::size_t close = header.find(']');
    if (close == std::string_view::npos) return "";
    name = header.substr(1, close - 1);
    std::string_view rest = header.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return "";
      port = rest.substr(1);
      if (!AllDigits(port)) return "";
    }
    in6_addr v6{};
    // Only the form is checked. The address keeps its spelling, so later comparisons are of text.
    // The copy is there because inet_pton needs a terminated string, which a view does not
    // promise.
    if (inet_pton(AF_INET6, std::string(name).c_str(), &v6) != 1) return "";
    return Lower(name);
  }
  std::size_t colon = header.find(':');
  name = header.substr(0, colon);
  if (colon != std::string_view::npos && !AllDigits(header.substr(colon + 1))) return "";
  // Anything but letters, digits, '-' and '.' empties the result, so a space, '/' or '@' cannot be
  // part of a name.
  bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
  });
  return plain ? Lower(name) : "";
}

HostPolicy::HostPolicy(const std::string& bound, const std::vector<std::string>& allowed) {
  names_ = {"localhost", "127.0.0.1", "::1"};
  for (const std::string& name : allowed) {
    // Allowed names take the same path as a Host header, so both end in the same form:
    // "Box.lan:80" is stored as "box.lan".
    std::string plain = HostName(name);
    // A bare IPv6 address such as "fe80::1" fails the first try for want of brackets, so it is
    // tried again with them. An entry that fits neither form adds nothing.
    if (plain.empty()) plain = HostName("[" + name + "]");
    if (!plain.empty()) names_.insert(plain);
  }
  // A wildcard is no address a client would put in Host, so the machine's own addresses and name
  // stand in for it.
  if (IsWildcard(bound)) {
    AddInterfaceAddresses(&names_);
    // Zeroed, with the last byte kept out of gethostname's reach, so the name is terminated even
    // if it was cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0]) names_.insert(Lower(name));
  } else {
    names_.insert(Lower(bound));
  }
}

bool HostPolicy::AllowsHost(std::string_view header) const {
  std::string name = HostName(header);
  if (name.empty()) return false;
  // The second test lets in loopback addresses that are not in the set, such as 127.0.0.2.
  return names_.count(name) > 0 || IsLoopbackLiteral(name);
}

bool HostPolicy::AllowsOrigin(std::string_view origin, std::string_view header) const {
  return AllowsHost(header) && Lower(origin) == "http://" + Lower(header);
}

bool HostPolicy::AllowsReferer(std::string_view referer, std::string_view header) const {
  const std::string origin = "http://" + Lower(header);
  const std::string page = Lower(referer.substr(0, origin.size() + 1));
  return AllowsHost(header) && (page == origin || page == origin + "/");
}

// No body, {} and "bounce" false all press with a default sim::Bounce; only a true value sets the
// pattern.
std::optional<Change> ParseButton(const nlohmann::json& body, std::string* error) {
  if (!body.is_null() && !OnlyFields(body, {"bounce"}, error)) return std::nullopt;
  sim::Bounce bounce;
  if (!body.is_null() && body.contains("bounce")) {
    const std::optional<bool> on = OnOff(body["bounce"]);
    if (!on) {
      *error = "\"bounce\" is true or false";
      return std::nullopt;
    }
    if (*on) bounce.kind = sim::Bounce::kPattern;
  }
  return [bounce](sim::Machine& machine, host::RunLoop&) { machine.Card().PressButton(bounce); };
}

std::optional<Change> ParseSwitches(const nlohmann::json& body, std::string* error) {
  if (!OnlyFields(body, {"switch", "on", "switches"}, error)) return std::nullopt;
  if (body.contains("switches")) {
    const nlohmann::json& list = body["switches"];
    // The size test keeps the list from being mixed with "switch" or "on", which could contradict
    // it.
    if (body.size() != 1 || !list.is_array() || list.size() != 8) {
      *error = "\"switches\" takes a list of 8 positions, switch 0 first";
      return std::nullopt;
    }
    std::uint8_t mask = 0;
    for (int n = 0; n < 8; ++n) {
      std::optional<bool> on = OnOff(list[n]);
      if (!on) {
        *error = "a switch position is true, false, 1 or 0";
        return std::nullopt;
      }
      // Bit n is switch n: [1,0,1,0,0,0,0,0] gives 1 + 4 = 5.
      if (*on) mask |= static_cast<std::uint8_t>(1u << n);
    }
    return [mask](sim::Machine& machine, host::RunLoop&) { machine.Card().SetSwitches(mask); };
  }
  // A field that is absent and one with a bad value both end up empty, so a single message covers
  // either.
  std::optional<std::int64_t> n = body.contains("switch") ? Integer(body["switch"], 0, 7) : std::nullopt;
  std::optional<bool> on = body.contains("on") ? OnOff(body["on"]) : std::nullopt;
  if (!n || !on) {
    *error = "expected {\"switch\": 0 to 7, \"on\": true or false} or {\"switches\": [8 positions]}";
    return std::nullopt;
  }
  return [n = static_cast<int>(*n), on = *on](sim::Machine& machine, host::RunLoop&) {
    machine.Card().SetSwitch(n, on);
  };
}

std::optional<Change> ParseSignal(const nlohmann::json& body, std::string* error) {
  if (!OnlyFields(body, {"hz"}, error)) return std::nullopt;
  std::optional<std::int64_t> hz;
  if (body.contains("hz")) {
    // A number is hertz; text takes the forms --signal takes.
    const nlohmann::json& value = body["hz"];
    if (value.is_string()) {
      if (const std::optional<std::uint32_t> parsed = sim::ParseFrequency(value.get<std::string>())) hz = *parsed;
    } else {
      hz = Integer(value, 0, kMaxSignalHz);
    }
  }
  if (!hz) {
    *error = "expected {\"hz\": a whole number of Hz from 0 to " + std::to_string(kMaxSignalHz) + ", or " +
             sim::kFrequencyForms + "}";
    return std::nullopt;
  }
  return [hz = static_cast<std::uint32_t>(*hz)](sim::Machine& machine, host::RunLoop&) {
    machine.Card().SetSignalHz(hz);
  };
}

std::optional<Change> ParseKeys(const nlohmann::json& body, std::string* error) {
  if (!OnlyFields(body, {"text", "scan"}, error)) return std::nullopt;
  // With only two names allowed, one field means exactly one of them. The read of "scan" further
  // down relies on this: looking up a missing key in a const object is undefined.
  if (body.size() != 1) {
    *error = "expected {\"text\": characters} or {\"scan\": a scan code or a list of them}";
    return std::nullopt;
  }
  if (body.contains("text")) {
    if (!body["text"].is_string()) {
      *error = "\"text\" takes a string";
      return std::nullopt;
    }
    const host::TypedKeys keys = host::KeysForText(body["text"].get<std::string>());
    if (!keys.utf8) {
      *error = "\"text\" is not UTF-8";
      return std::nullopt;
    }
    if (keys.characters > kMaxKeys) {
      *error = "at most " + std::to_string(kMaxKeys) + " keys at a time";
      return std::nullopt;
    }
    // One character without a key refuses the whole text, so a string is never typed in part.
    if (keys.no_key) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(*keys.no_key));
      *error = std::string("the keyboard has no key for U+") + hex;
      return std::nullopt;
    }
    return [bytes = keys.bytes](sim::Machine& machine, host::RunLoop&) {
      for (char b : bytes) machine.Keyboard().TypeChar(static_cast<std::uint8_t>(b));
    };
  }
  nlohmann::json scan = body["scan"];
  // A single code becomes a list of one, so {"scan": 30} and {"scan": [30]} share the checks
  // below.
  if (!scan.is_array()) scan = nlohmann::json::array({scan});
  std::vector<std::uint8_t> codes;
  if (scan.empty() || scan.size() > kMaxKeys) {
    *error = "\"scan\" takes 1 to " + std::to_string(kMaxKeys) + " scan codes";
    return std::nullopt;
  }
  for (const nlohmann::json& code : scan) {
    std::optional<std::int64_t> n = Integer(code, 1, 255);
    if (!n) {
      *error = "a scan code is a whole number from 1 to 255";
      return std::nullopt;
    }
    codes.push_back(static_cast<std::uint8_t>(*n));
  }
  return [codes](sim::Machine& machine, host::RunLoop&) {
    for (std::uint8_t code : codes) machine.Keyboard().TypeScan(code);
  };
}

std::optional<Change> ParseSpeed(const nlohmann::json& body, std::string* error) {
  if (!OnlyFields(body, {"speed"}, error)) return std::nullopt;
  std::optional<host::Speed> speed;
  if (body.contains("speed")) {
    // The forms --speed takes, as text or as a number.
    const nlohmann::json& value = body["speed"];
    if (value.is_string()) speed = host::ParseSpeed(value.get<std::string>());
    // dump writes the number back as text, 0.5 as "0.5", so both forms pass through the same
    // parser and its limits.
    if (value.is_number()) speed = host::ParseSpeed(value.dump());
  }
  if (!speed) {
    *error = "expected {\"speed\": \"realtime\", \"fast\" or a ratio from 0.001 to 1000, such as 2 or \"0.5\"}";
    return std::nullopt;
  }
  return [speed = *speed](sim::Machine&, host::RunLoop& loop) { loop.SetSpeed(speed); };
}

namespace {

std::optional<std::int64_t> Integer(const nlohmann::json& body, const char* field) {
  const auto it = body.find(field);
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  // Above the signed range, not read as a negative number.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  return it->get<std::int64_t>();
}

}  // namespace

std::optional<ReviewMove> ParseSeek(const nlohmann::json& body, std::string* error) {
  if (!OnlyFields(body, {"time_ns"}, error)) return std::nullopt;
  const std::optional<std::int64_t> t = Integer(body, "time_ns");
  if (!t || *t < 0) {
    *error = "expected {\"time_ns\": virtual nanoseconds since power-on}";
    return std::nullopt;
  }
  return ReviewMove{ReviewMove::kSeek, *t};
}

std::optional<ReviewMove> ParseStep(const nlohmann::json& body, std::string* error) {
  if (!OnlyFields(body, {"by", "count", "ns"}, error)) return std::nullopt;
  const auto by = body.find("by");
  const std::string kind = by != body.end() && by->is_string() ? by->get<std::string>() : "";
  // The unit and its amount must belong together: "count" goes with inputs and events, "ns" with
  // time. The other one is refused, not ignored.
  if ((kind == "input" || kind == "event") && !body.contains("ns")) {
    // A count is kept within int because the review's stepping is called with an int; a larger one
    // would be cut there. Nanoseconds stay 64 bits wide.
    if (const std::optional<std::int64_t> count = Integer(body, "count"); count && *count != 0 &&
                                                                          *count >= INT_MIN && *count <= INT_MAX) {
      return ReviewMove{kind == "input" ? ReviewMove::kInputs : ReviewMove::kEvents, *count};
    }
  } else if (kind == "time" && !body.contains("count")) {
    if (const std::optional<std::int64_t> ns = Integer(body, "ns"); ns && *ns != 0) {
      return ReviewMove{ReviewMove::kTime, *ns};
    }
  }
  *error = "expected {\"by\": \"input\" or \"event\", \"count\": K} or {\"by\": \"time\", \"ns\": N}, K and N not 0";
  // Each branch that did not return falls through to here, an unknown or missing "by" included.
  return std::nullopt;
}

}  // namespace web
