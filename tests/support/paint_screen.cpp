// norvane-paint-screen: covers the whole X screen (of $DISPLAY) with a known
// picture, above every other window, until it is stopped. The page tests,
// the screenshot script and the frame-rate benchmark use it to give a host
// instance something to stream.
//
//   norvane-paint-screen COLOUR                       one colour (rrggbb)
//   norvane-paint-screen TL TR BL BR                  four quadrants
//   norvane-paint-screen [--scroll PX] --image FILE   a binary PPM (P6), scaled
//                                                     to the screen; with
//                                                     --scroll it moves PX
//                                                     pixels left 50 times a second
//
// "painted" is printed once the picture is on the screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

std::optional<unsigned long> parseColour(const std::string& s) {
  if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
  return std::stoul(s, nullptr, 16);
}

// A binary PPM with a maximum value of 255, as ImageMagick writes it.
std::optional<Image> readPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  Image img;
  in >> magic >> img.width >> img.height >> maxval;
  if (!in || magic != "P6" || maxval != 255 || img.width <= 0 || img.height <= 0 || img.width > 16384 ||
      img.height > 16384) {
    return std::nullopt;
  }
  in.get();  // the single white space before the pixels
  img.rgb.resize(static_cast<size_t>(img.width) * img.height * 3);
  in.read(reinterpret_cast<char*>(img.rgb.data()), static_cast<std::streamsize>(img.rgb.size()));
  if (!in) return std::nullopt;
  return img;
}

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

int usage() {
  std::cerr << "usage: norvane-paint-screen COLOUR | TL TR BL BR | [--scroll PX] --image FILE.ppm\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int scroll = 0;
  std::optional<Image> image;
  std::vector<unsigned long> colours;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--scroll" && i + 1 < args.size()) {
      scroll = std::atoi(args[++i].c_str());
    } else if (args[i] == "--image" && i + 1 < args.size()) {
      image = readPpm(args[++i]);
      if (!image) {
        std::cerr << "norvane-paint-screen: not a binary PPM: " << args[i] << "\n";
        return 1;
      }
    } else if (auto c = parseColour(args[i])) {
      colours.push_back(*c);
    } else {
      return usage();
    }
  }
  if (!image && colours.size() != 1 && colours.size() != 4) return usage();
  if (colours.size() == 1) colours.assign(4, colours[0]);

  std::unique_ptr<Display, DisplayCloser> dpy(XOpenDisplay(nullptr));
  if (!dpy) {
    std::cerr << "norvane-paint-screen: cannot open the display\n";
    return 1;
  }
  Display* d = dpy.get();
  const int screen = DefaultScreen(d);
  const int w = DisplayWidth(d, screen);
  const int h = DisplayHeight(d, screen);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  const Window win = XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                   0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);

  // The picture lives in a pixmap that is the window's background, so the
  // server repaints it by itself whenever something uncovers it.
  const Pixmap pm = XCreatePixmap(d, win, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                  static_cast<unsigned>(DefaultDepth(d, screen)));
  XImage* xi = XGetImage(d, pm, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!xi) {
    std::cerr << "norvane-paint-screen: cannot make the picture\n";
    return 1;
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned long px;
      if (image) {
        const size_t sx = static_cast<size_t>(x) * image->width / w;
        const size_t sy = static_cast<size_t>(y) * image->height / h;
        const unsigned char* p = &image->rgb[(sy * image->width + sx) * 3];
        px = (static_cast<unsigned long>(p[0]) << 16) | (static_cast<unsigned long>(p[1]) << 8) | p[2];
      } else {
        px = colours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
      }
      XPutPixel(xi, x, y, px);
    }
  }
  GC gc = XCreateGC(d, pm, 0, nullptr);
  XPutImage(d, pm, gc, xi, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XDestroyImage(xi);
  XSetWindowBackgroundPixmap(d, win, pm);
  XMapRaised(d, win);
  XClearWindow(d, win);
  XSync(d, False);
  std::cout << "painted" << std::endl;

  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  // A window opened later (the host's own) would cover the picture: raise it
  // again now and then; with --scroll the picture also moves.
  int offset = 0;
  int tick = 0;
  while (!stopRequested) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (scroll != 0) {
      offset = ((offset + scroll) % w + w) % w;
      XCopyArea(d, pm, win, gc, offset, 0, static_cast<unsigned>(w - offset), static_cast<unsigned>(h), 0, 0);
      if (offset > 0) XCopyArea(d, pm, win, gc, 0, 0, static_cast<unsigned>(offset), static_cast<unsigned>(h), w - offset, 0);
    }
    if (++tick % 10 == 0) XRaiseWindow(d, win);
    XSync(d, False);
  }
  XFreeGC(d, gc);
  XFreePixmap(d, pm);
  return 0;
}
