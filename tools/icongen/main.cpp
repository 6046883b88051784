// drovek-icongen: draws the application's icon set, the icons of the Linux
// icon theme and the tray images and writes them into the directory given as
// the only argument (the repository's manifest/icons). Its output is
// committed; run it through the `icons` target after changing the artwork.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "artwork.h"
#include "encode.h"

namespace drovek::icongen {
namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "drovek-icongen: %s\n", message.c_str());
  std::exit(EXIT_FAILURE);
}

// Writes through a temporary file and a rename, so a failed run leaves the
// previous file in place.
void write_file(const std::string& path, const Bytes& data) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail(temporary + ": " + std::strerror(errno));
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(temporary + ": " + std::strerror(errno));
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) fail(temporary + ": " + std::strerror(errno));
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail(path + ": " + std::strerror(errno));
}

// The application icon, drawn once per size.
class AppIcon {
 public:
  const Image& image(unsigned size) {
    auto found = images_.find(size);
    if (found == images_.end()) found = images_.emplace(size, render_app_icon(size)).first;
    return found->second;
  }
  Bytes png(unsigned size) { return encode_png(image(size)); }

 private:
  std::map<unsigned, Image> images_;
};

void write_svg(const std::string& path, const std::string& svg) {
  write_file(path, Bytes(svg.begin(), svg.end()));
}

void generate(const std::string& dir) {
  AppIcon icon;
  const auto out = [&](const std::string& name) { return dir + "/" + name; };

  // The sizes that icon themes have folders for, menus and docks ask for.
  for (unsigned size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string side = std::to_string(size);
    write_file(out(side + "x" + side + ".png"), icon.png(size));
  }
  write_file(out("128x128@2x.png"), encode_png(icon.image(256), kDoubleDensity));
  write_svg(out("icon.svg"), render_app_svg());

  // The PNG-encoded types of the macOS icon set; the "@2x" types are the
  // Retina variants of the size half theirs.
  write_file(out("icon.icns"), encode_icns({
                                   {"icp4", icon.png(16)},
                                   {"icp5", icon.png(32)},
                                   {"ic11", icon.png(32)},
                                   {"ic12", icon.png(64)},
                                   {"ic07", icon.png(128)},
                                   {"ic13", icon.png(256)},
                                   {"ic08", icon.png(256)},
                                   {"ic14", icon.png(512)},
                                   {"ic09", icon.png(512)},
                                   {"ic10", icon.png(1024)},
                               }));
  write_file(out("icon.ico"), encode_ico({
                                  {16, icon.png(16)},
                                  {32, icon.png(32)},
                                  {48, icon.png(48)},
                                  {256, icon.png(256)},
                              }));
  write_file(out("tray.png"), encode_png(render_tray_image(64)));
  write_file(out("tray-outlined.png"), encode_png(render_outlined_tray_image(64)));
  write_svg(out("tray-outlined.svg"), render_outlined_tray_svg());
  write_svg(out("tray-symbolic.svg"), render_symbolic_svg());
}

}  // namespace
}  // namespace drovek::icongen

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: drovek-icongen OUTPUT_DIR\n");
    return 2;
  }
  drovek::icongen::generate(argv[1]);
  return 0;
}
