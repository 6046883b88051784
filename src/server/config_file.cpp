#include "server/config_file.h"

#include <toml++/toml.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "common/fs.h"
#include "common/text.h"

namespace drovek {
namespace {

constexpr std::string_view kTemplate =
    "# drovek-server 配置(由 drovek server 桌面外壳生成)\n"
    "#\n"
    "# 文件位置:{config_path}\n"
    "# 改完后退出并重新打开 app 生效。\n"
    "#\n"
    "# 数据目录:数据库、ACME 证书缓存等都放这里(和 app 的设置同一个目录)。\n"
    "dataroot = {dataroot}\n"
    "\n"
    "# 控制面 + dashboard 共用的监听地址。app 的窗口连 127.0.0.1:<端口>。\n"
    "control_addr = \"0.0.0.0:9009\"\n"
    "\n"
    "# 边缘入口:公网 HTTP / TCP 从这里进来。\n"
    "ingress_addr = \"0.0.0.0:8080\"\n"
    "\n"
    "# 数据面:agent 主动连这里。\n"
    "data_addr = \"0.0.0.0:9008\"\n"
    "\n"
    "# 拼隧道 URL 用的公网后缀,例如 tunnel.example.com。\n"
    "public_host = \"\"\n"
    "\n"
    "# TCP 隧道端口范围。\n"
    "tcp_port_range = \"18000-18100\"\n"
    "\n"
    "# 内嵌 iroh 中继(默认不跑):\n"
    "# [relay]\n"
    "# serve = \"0.0.0.0:8081\"\n"
    "# url = \"https://relay.example.com\"\n";

constexpr std::string_view kConfigPathSlot = "{config_path}";
constexpr std::string_view kDatarootSlot = "{dataroot}";
constexpr size_t kConfigPathAt = kTemplate.find(kConfigPathSlot);
constexpr size_t kDatarootAt = kTemplate.find(kDatarootSlot);
static_assert(kConfigPathAt < kDatarootAt && kDatarootAt != std::string_view::npos);

// Writes a control character as TOML escapes it.
void append_control_escape(std::string& out, unsigned char code) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  switch (code) {
    case '\t':
      out.append("\\t");
      break;
    case '\n':
      out.append("\\n");
      break;
    case '\r':
      out.append("\\r");
      break;
    default:
      out.append("\\u00");
      out.push_back(kHexDigits[code >> 4]);
      out.push_back(kHexDigits[code & 0xF]);
  }
}

// Appends the UTF-8 text with backslashes, double quotes and each control
// character (C0, DEL and C1) escaped, as a TOML basic string holds them.
void append_string_escaped(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    const bool c1 = byte == 0xC2 && next >= 0x80 && next <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) {
      append_control_escape(out, c1 ? next : byte);
      if (c1) ++i;
      continue;
    }
    if (byte == '\\' || byte == '"') out.push_back('\\');
    out.push_back(text[i]);
  }
}

// Appends the UTF-8 text with what TOML forbids in a comment escaped: every
// C0 control but the tab, and DEL. A line break can then not end the comment.
void append_comment_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      append_control_escape(out, byte);
    } else {
      out.push_back(c);
    }
  }
}

std::optional<std::string> config_path_from_env() {
  const char* value = std::getenv("DROVEK_SERVER_CONFIG");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

const std::string_view CONFIG_TEMPLATE = kTemplate;

std::string toml_quoted(std::string_view text) {
  std::string out = "\"";
  append_string_escaped(out, text);
  out.push_back('"');
  return out;
}

std::string render_config_template(std::string_view config_path, std::string_view dataroot) {
  std::string out(kTemplate.substr(0, kConfigPathAt));
  append_comment_escaped(out, path_text(config_path));
  const size_t middle = kConfigPathAt + kConfigPathSlot.size();
  out.append(kTemplate.substr(middle, kDatarootAt - middle));
  out.append(toml_quoted(path_text(dataroot)));
  out.append(kTemplate.substr(kDatarootAt + kDatarootSlot.size()));
  return out;
}

std::string server_config_path(std::string_view config_dir) {
  return config_path_from_env().value_or(join_path(config_dir, "server.toml"));
}

Result<std::string> ensure_server_config(std::string_view config_dir) {
  const auto from_env = config_path_from_env();
  const std::string path = from_env.value_or(join_path(config_dir, "server.toml"));
  if (is_regular_file(path)) return path;
  // A file named by the user is theirs to create.
  if (from_env) {
    return Result<std::string>::failure("DROVEK_SERVER_CONFIG 指向的配置文件不存在: " +
                                        path_text(path));
  }
  if (const std::string dir = parent_path(path); !dir.empty()) {
    if (const auto made = create_dir_all(dir); !made.ok()) {
      return Result<std::string>::failure("无法创建 " + path_text(dir) + ": " +
                                          made.error().text());
    }
  }
  const auto written =
      write_file_whole(path, render_config_template(path, config_dir), Existing::Keep);
  // A file that appeared meanwhile (another start of the shell, the user) is
  // the one to use.
  const bool appeared = !written.ok() && written.error().code == EEXIST && is_regular_file(path);
  if (!written.ok() && !appeared) {
    return Result<std::string>::failure("无法写入 " + path_text(path) + ": " +
                                        written.error().text());
  }
  return path;
}

std::optional<ConfigFile> parse_config_file(std::string_view text) {
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  ConfigFile config;
  if (const toml::node* node = document.get("control_addr")) {
    const auto* value = node->as_string();
    if (value == nullptr) return std::nullopt;
    config.control_addr = value->get();
  }
  return config;
}

std::optional<std::string> read_control_addr(std::string_view config_path) {
  const auto text = read_utf8_file(config_path);
  if (!text.ok()) return std::nullopt;
  auto config = parse_config_file(text.value());
  if (!config) return std::nullopt;
  return std::move(config->control_addr);
}

}  // namespace drovek
