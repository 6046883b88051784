/*
 * Judges addresses against a window's home address, rations how many go to the browser, and
 * prepares names and messages for people to read. The address checks come down to same_origin,
 * which fails for text without an http or https origin, so an unknown form is turned away.
 * content_rules puts a similar limit into a filter list for WebKit. HandOffBudget keeps state
 * between calls: gestures and page loads feed it, take spends from it, and refusals add up until
 * take_finished_burst collects them. Its callers pass in the time, so no clock is read here.
 */
#include "toolkit/web/web_policy.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "common/text.h"

namespace drovek::toolkit {
namespace {

constexpr size_t kShownAddressLimit = 200;
constexpr std::string_view kFallbackFileName = "download";

// Appends the UTF-8 sequence that starts at `text[i]`; the index after it.
size_t append_character(std::string& out, std::string_view text, size_t i) {
  // The first byte is taken whatever it is, so the index always moves on; bytes of the form
  // 10xxxxxx then belong to the same character. "é" (C3 A9) at index 0 gives 2.
  size_t end = i + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  out.append(text.substr(i, end - i));
  return end;
}

bool is_control(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

}  // namespace

bool same_origin(std::string_view url, const Url& home) {
  const std::optional<Origin> origin = origin_of(url);
  return origin && origin == home.origin();
}

bool is_own_blob(std::string_view url, const Url& home) {
  if (scheme_of(url) != "blob") return false;
  return same_origin(url.substr(url.find(':') + 1), home);
}

bool may_request(std::string_view url, const Url& home) {
  const std::string scheme = scheme_of(url);
  if (scheme == kAppScheme || scheme == "about" || scheme == "data") return true;
  if (scheme == "blob") return is_own_blob(url, home);
  // A WebSocket of the dashboard is of its origin, as its http form.
  if (scheme == "ws" || scheme == "wss") {
    const std::string http =
        (scheme == "ws" ? "http" : "https") + std::string(url.substr(scheme.size()));
    return same_origin(http, home);
  }
  return same_origin(url, home);
}

std::string content_rules(const Url& home, std::initializer_list<std::string_view> types) {
  std::string kinds;
  for (const std::string_view type : types) {
    if (!kinds.empty()) kinds += ',';
    kinds.append("\"").append(type).append("\"");
  }
  // Built by appending: GCC 12 at -O3 warns falsely of overlaps in chains of
  // string concatenation.
  std::string rules = "[";
  const auto add_rule = [&](std::string_view scheme, std::string_view pattern,
                            std::string_view action) {
    if (rules.size() > 1) rules += ',';
    rules.append(R"({"trigger":{"url-filter":")")
        .append(scheme)
        .append(pattern)
        .append(R"(","resource-type":[)")
        .append(kinds)
        .append(R"(]},"action":{"type":")")
        .append(action)
        .append(R"("}})");
  };
  const Origin& origin = home.origin();
  const bool secure = origin.scheme == "https";
  // The origin as WebKit writes its addresses (no default port), its dots
  // and brackets escaped for the pattern and once more for JSON.
  std::string host_and_port;
  for (const char c : origin.host) {
    // Two backslashes go into the JSON, which reads them as one, so the pattern gets "\." and the
    // dot matches only a dot.
    if (c == '.' || c == '[' || c == ']') host_and_port += "\\\\";
    host_and_port += c;
  }
  const std::string port = std::to_string(origin.port);
  // For https, port 443 becomes "(:443)?" and may be absent, while 8443 becomes ":8443" and must
  // be there.
  if (origin.port == (secure ? 443 : 80)) {
    host_and_port.append("(:").append(port).append(")?");
  } else {
    host_and_port.append(":").append(port);
  }
  host_and_port += "[/?#]";
  // The order matters: "ignore-previous-rules" lifts only rules that stand before it, so the block
  // of everything comes first.
  add_rule("", ".*", "block");
  add_rule(secure ? "^https://" : "^http://", host_and_port, "ignore-previous-rules");
  add_rule(secure ? "^wss://" : "^ws://", host_and_port, "ignore-previous-rules");
  // What the page holds already: nothing leaves the machine for it.
  add_rule("", "^data:", "ignore-previous-rules");
  add_rule("", "^blob:", "ignore-previous-rules");
  return rules + "]";
}

Destination destination_of(std::string_view url, const Url& home) {
  const std::string scheme = scheme_of(url);
  if (scheme == kAppScheme) return Destination::Window;
  if (scheme == "about") {
    // The empty documents that pages and frames start from show nothing of
    // anyone's.
    const std::string_view rest = url.substr(scheme.size() + 1);
    return rest == "blank" || rest == "srcdoc" ? Destination::Window : Destination::Refused;
  }
  // This must come before the origin_of test, which gives nothing for a blob address and would
  // refuse the home's own.
  if (is_own_blob(url, home)) return Destination::Window;
  if (!origin_of(url)) return Destination::Refused;
  return same_origin(url, home) ? Destination::Window : Destination::Browser;
}

void HandOffBudget::user_gesture(Clock::time_point now) {
  gesture_ = now;
}

void HandOffBudget::page_loaded(Clock::time_point now, bool by_user) {
  // A load that earns no credit leaves last_refill_ alone, so frequent reloads do not push the
  // next refill back.
  if (by_user || !last_refill_ || now - *last_refill_ >= kPageCreditRefill) {
    page_credit_ = true;
    last_refill_ = now;
  }
}

bool HandOffBudget::take_for_user(Clock::time_point now) {
  if (!gesture_ || now - *gesture_ > kGestureLifetime) return false;
  // A refusal here keeps the gesture: with a hand-off at 0 ms and a gesture at 500 ms, asking at
  // 900 ms fails but asking at 1200 ms succeeds.
  if (last_user_hand_off_ && now - *last_user_hand_off_ < kMinimumInterval) return false;
  gesture_.reset();
  last_user_hand_off_ = now;
  // The page's interval counts from the user's hand-offs too; take_for_page leaves
  // last_user_hand_off_ alone, so the page cannot delay the user.
  last_hand_off_ = now;
  return true;
}

bool HandOffBudget::take_for_page(Clock::time_point now) {
  if (!page_credit_ || (last_hand_off_ && now - *last_hand_off_ < kMinimumInterval)) return false;
  page_credit_ = false;
  last_hand_off_ = now;
  return true;
}

bool HandOffBudget::take(Clock::time_point now, Ask ask) {
  const bool fresh_gesture = gesture_ && now - *gesture_ <= kGestureLifetime;
  bool taken = false;
  switch (ask) {
    case Ask::User:
      taken = take_for_user(now);
      break;
    case Ask::Page:
      taken = take_for_page(now);
      break;
    case Ask::UserOrPage:
      // A fresh gesture that is refused for coming too soon does not fall back on the page's
      // credit.
      taken = fresh_gesture ? take_for_user(now) : take_for_page(now);
      break;
  }
  if (taken) return true;
  if (refused_++ == 0) first_refusal_ = now;
  last_refusal_ = now;
  return false;
}

size_t HandOffBudget::take_finished_burst(Clock::time_point now) {
  if (refused_ == 0) return 0;
  // Its timer looks every kBurstGap: a burst that goes on is reported at the
  // last look before kBurstReportInterval has passed.
  if (now - last_refusal_ < kBurstGap && now - first_refusal_ < kBurstReportInterval - kBurstGap) {
    // While refusals keep coming, a look 4000 ms after the first returns 0, and one at 4500 ms
    // returns the count.
    return 0;
  }
  return std::exchange(refused_, 0);
}

std::string ignored_hand_offs_message(size_t count) {
  return "已忽略 " + std::to_string(count) + " 个打开其他网站的请求";
}

std::string plain_file_name(std::string_view suggested) {
  const std::string text = lossy_utf8(suggested);
  std::string_view base = text;
  if (const size_t slash = base.find_last_of("/\\"); slash != std::string_view::npos) {
    base.remove_prefix(slash + 1);
  }
  std::string name;
  for (char c : base) {
    if (!is_control(c)) name.push_back(c);
  }
  // Trimming follows the removal of control characters, which may have hidden outer spaces, and
  // comes before the test for dots, so " .. " is caught as well.
  name = std::string(trim_whitespace(name));
  if (name.empty() || name == "." || name == "..") return std::string(kFallbackFileName);
  return name;
}

std::string download_folder(const char* downloads, const char* home) {
  struct stat info;
  if (downloads != nullptr && ::stat(downloads, &info) == 0 && S_ISDIR(info.st_mode)) {
    return downloads;
  }
  return home != nullptr ? home : "";
}

std::string shown_address(std::string_view url) {
  const std::string text = lossy_utf8(url);
  std::string shown;
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++characters) {
    // Tested only while text remains: 200 characters come back whole, 201 as the first 200 and
    // "…".
    if (characters == kShownAddressLimit) return shown + "…";
    if (is_control(text[i])) {
      shown.push_back('?');
      ++i;
    } else {
      i = append_character(shown, text, i);
    }
  }
  return shown;
}

std::string refusal_message(std::string_view url) {
  return "拒绝打开不支持的地址: " + shown_address(url);
}

std::string form_refusal_message(std::string_view url) {
  return "拒绝向其他网站提交表单: " + shown_address(address_without_query(url));
}

std::string frame_refusal_message(std::string_view url) {
  return "拒绝在窗口中加载其他网站: " + shown_address(address_without_query(url));
}

}  // namespace drovek::toolkit
