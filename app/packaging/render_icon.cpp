// Draws the application icon (an SVG file) as a square PNG of the given size, for the hicolor icon theme.
// Usage: render-icon <icon.svg> <size> <out.png>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: render-icon <icon.svg> <size> <out.png>\n", stderr);
    return 2;
  }
  const int size = std::atoi(argv[2]);
  GError* error = nullptr;
  GdkPixbuf* pixels = size > 0 ? gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error) : nullptr;
  if (pixels == nullptr || !gdk_pixbuf_save(pixels, argv[3], "png", &error, nullptr)) {
    std::fprintf(stderr, "render-icon: %s\n", error ? error->message : "invalid size");
    if (error) g_error_free(error);
    if (pixels) g_object_unref(pixels);
    return 1;
  }
  g_object_unref(pixels);
  return 0;
}
