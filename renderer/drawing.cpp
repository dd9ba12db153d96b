#include "renderer/drawing.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include "media/pending_file.h"

void SetColor(cairo_t* cr, Color c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void Text(cairo_t* cr, double x, double y, const std::string& text, double size, bool bold, Color color,
          double align) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  SetColor(cr, color);
  cairo_move_to(cr, x - align * extents.x_advance, y);
  cairo_show_text(cr, text.c_str());
}

double TextWidth(cairo_t* cr, const std::string& text, double size) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

namespace {

cairo_status_t WriteToDescriptor(void* closure, const unsigned char* data, unsigned int length) {
  const int descriptor = *static_cast<int*>(closure);
  while (length > 0) {
    const ssize_t written = write(descriptor, data, length);
    if (written <= 0) return CAIRO_STATUS_WRITE_ERROR;
    data += written;
    length -= static_cast<unsigned int>(written);
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool WritePng(cairo_surface_t* surface, const std::string& path, PendingFile& file, std::string& error) {
  cairo_surface_flush(surface);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    error = path + ": cannot draw the picture";
    return false;
  }
  int descriptor = file.Create(path, error);
  if (descriptor < 0) return false;
  bool ok = cairo_surface_write_to_png_stream(surface, WriteToDescriptor, &descriptor) == CAIRO_STATUS_SUCCESS;
  ok = (close(descriptor) == 0) && ok;
  if (!ok) error = path + ": cannot write the picture";
  return ok;
}

void ReleaseFontCaches() {
  cairo_debug_reset_static_data();
  FcFini();
}
