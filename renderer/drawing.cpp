#include "renderer/drawing.h"

#include <iconv.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "media/pending_file.h"
#include "plugin/get_filter_table.h"

namespace {

// The pictures' face. Pango lays the text out and draws each character it lacks
// (Japanese) in an installed face that has it, as fontconfig chooses.
constexpr char kFace[] = "DejaVu Sans";

// The fonts every picture's text is laid out with, loaded on first use and kept until
// ReleaseFontCaches. A font map of its own rather than Pango's default: that one keeps
// fonts alive where neither cairo's caches nor fontconfig's can then be let go of.
PangoFontMap* fontMap = nullptr;

PangoFontMap* FontMap() {
  if (fontMap == nullptr) fontMap = pango_cairo_font_map_new();
  return fontMap;
}

struct LayoutCloser {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutCloser>;

// Text that is not UTF-8 has its stray bytes replaced, so that Pango draws what is
// valid and a replacement mark for the rest.
std::string ValidUtf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// The text laid out on one line in kFace at `size` pixels (the em size, as cairo's
// font size was), for the context's target.
Layout LayOut(PangoContext* context, const std::string& text, double size, bool bold) {
  Layout layout(pango_layout_new(context));
  PangoFontDescription* face = pango_font_description_from_string(kFace);
  pango_font_description_set_absolute_size(face, size * PANGO_SCALE);
  pango_font_description_set_weight(face, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout.get(), face);
  pango_font_description_free(face);
  const std::string valid = ValidUtf8(text);
  pango_layout_set_text(layout.get(), valid.data(), static_cast<int>(valid.size()));
  return layout;
}

Layout LayOut(cairo_t* cr, const std::string& text, double size, bool bold) {
  PangoContext* context = pango_font_map_create_context(FontMap());
  pango_cairo_update_context(cr, context);
  Layout layout = LayOut(context, text, size, bold);
  g_object_unref(context);
  return layout;
}

// How far the text advances, in pixels.
double Advance(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

}  // namespace

void SetColor(cairo_t* cr, Color c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void Text(cairo_t* cr, double x, double y, const std::string& text, double size, bool bold, Color color,
          double align) {
  const Layout layout = LayOut(cr, text, size, bold);
  const double baseline = static_cast<double>(pango_layout_get_baseline(layout.get())) / PANGO_SCALE;
  SetColor(cr, color);
  cairo_move_to(cr, x - align * Advance(layout.get()), y - baseline);
  pango_cairo_show_layout(cr, layout.get());
}

double TextWidth(cairo_t* cr, const std::string& text, double size) {
  return Advance(LayOut(cr, text, size, false).get());
}

bool CanDraw(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
  PangoContext* context = pango_font_map_create_context(FontMap());
  const Layout layout = LayOut(context, text, 12, false);
  g_object_unref(context);
  return pango_layout_get_unknown_glyphs_count(layout.get()) == 0;
}

std::string SliderLabel(TrackIndex track, const std::string& otherwise) {
  const std::string label = FromCodePage932(GetFilterTable()->trackLabels[track]);
  return CanDraw(label) ? label : otherwise;
}

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string FromCodePage932(const char* text) {
  iconv_t convert = iconv_open("UTF-8", "CP932");
  if (convert == reinterpret_cast<iconv_t>(-1)) return text;
  std::string in(text);
  std::string out(in.size() * 3 + 1, '\0');
  char* from = &in[0];
  char* to = &out[0];
  size_t fromLeft = in.size();
  size_t toLeft = out.size();
  const size_t converted = iconv(convert, &from, &fromLeft, &to, &toLeft);
  iconv_close(convert);
  if (converted == static_cast<size_t>(-1)) return text;
  out.resize(out.size() - toLeft);
  return out;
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
  // The font map holds cairo's fonts: it goes first. Fontconfig's configuration stays
  // (FcFini would race with the threads in which Pango sorts fonts for fallback).
  if (fontMap != nullptr) {
    pango_fc_font_map_shutdown(PANGO_FC_FONT_MAP(fontMap));
    g_object_unref(fontMap);
    fontMap = nullptr;
  }
  cairo_debug_reset_static_data();
}
