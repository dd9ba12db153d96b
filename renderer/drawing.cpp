#include "renderer/drawing.h"

#include <fontconfig/fontconfig.h>
#include <iconv.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <vector>

#include "media/pending_file.h"
#include "plugin/get_filter_table.h"

namespace {

constexpr char kFace[] = "DejaVu Sans";

// The family that draws `character`: DejaVu Sans for plain ASCII, else the face
// fontconfig matches first among those that have it (DejaVu Sans again where it has
// it, IPA Gothic for Japanese when installed); empty when no installed face has it.
// Asked once per character.
const std::string& FamilyFor(FcChar32 character) {
  static std::map<FcChar32, std::string> known = {};
  const auto found = known.find(character);
  if (found != known.end()) return found->second;
  std::string family;
  if (character < 0x80) {
    family = kFace;
  } else {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFace));
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, character);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcCharSet* has = nullptr;
    FcChar8* name = nullptr;
    if (match != nullptr && FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch &&
        FcCharSetHasChar(has, character) && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) {
      family = reinterpret_cast<const char*>(name);
    }
    if (match != nullptr) FcPatternDestroy(match);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
  }
  return known.emplace(character, family).first->second;
}

// A stretch of text that one family draws; a character no face has goes with its
// neighbours, and shows as the font's missing-glyph box.
struct Run {
  std::string text;
  std::string family;
  double advance = 0;  // pixels, at the size and weight asked for
};

std::vector<Run> Runs(cairo_t* cr, const std::string& text, double size, bool bold) {
  std::vector<Run> runs;
  const auto* bytes = reinterpret_cast<const FcChar8*>(text.data());
  for (size_t at = 0; at < text.size();) {
    FcChar32 character = 0;
    int length = FcUtf8ToUcs4(bytes + at, &character, static_cast<int>(text.size() - at));
    if (length <= 0) length = 1;  // not UTF-8: the byte goes with the run before it
    std::string family = FamilyFor(character);
    if (family.empty()) family = runs.empty() ? kFace : runs.back().family;
    if (runs.empty() || runs.back().family != family) runs.push_back({"", family});
    runs.back().text.append(text, at, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
  }
  for (Run& run : runs) {
    cairo_select_font_face(cr, run.family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, run.text.c_str(), &extents);
    run.advance = extents.x_advance;
  }
  return runs;
}

}  // namespace

void SetColor(cairo_t* cr, Color c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void Text(cairo_t* cr, double x, double y, const std::string& text, double size, bool bold, Color color,
          double align) {
  const std::vector<Run> runs = Runs(cr, text, size, bold);
  double width = 0;
  for (const Run& run : runs) width += run.advance;
  SetColor(cr, color);
  x -= align * width;
  for (const Run& run : runs) {
    cairo_select_font_face(cr, run.family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, run.text.c_str());
    x += run.advance;
  }
}

double TextWidth(cairo_t* cr, const std::string& text, double size) {
  double width = 0;
  for (const Run& run : Runs(cr, text, size, false)) width += run.advance;
  return width;
}

bool CanDraw(const std::string& text) {
  const auto* bytes = reinterpret_cast<const FcChar8*>(text.data());
  for (size_t at = 0; at < text.size();) {
    FcChar32 character = 0;
    const int length = FcUtf8ToUcs4(bytes + at, &character, static_cast<int>(text.size() - at));
    if (length <= 0 || FamilyFor(character).empty()) return false;
    at += static_cast<size_t>(length);
  }
  return true;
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
  cairo_debug_reset_static_data();
  FcFini();
}
