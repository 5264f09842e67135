/*
 * Draws a graph_picture into an RGB cairo image and stores it as a PNG. compute_layout places the
 * title, legend and margins, then picks the value axis for the plot height and the time axis for
 * the plot width; mapper turns times and values into pixel positions. render_graph paints the
 * background, grid, clipped series and rules, frame, texts and axis labels in that order, so later
 * layers lie on top. write_png goes through a temporary file and a rename, so an existing image is
 * replaced only by a complete new one.
 */
#include "graph/render.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "graph/axis.h"
#include "rrd/rrd.h"

namespace {

constexpr const char* font_family = "DejaVu Sans";
constexpr double title_font_size = 13;
constexpr double axis_font_size = 10;
constexpr double legend_font_size = 11;
// Sizes are in image pixels. legend_box is the side of each legend swatch, and legend_row_height
// is the spacing between legend rows.
constexpr int padding = 10;
constexpr int legend_box = 10;
constexpr int legend_row_height = 18;
constexpr int min_plot_width = 60;
constexpr int min_plot_height = 20;

// Cairo refuses text that is not UTF-8; every byte that does not start or continue a
// valid sequence becomes '?'.
std::string valid_utf8(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx
    // gives 3 and 11110xxx gives 4. Anything else, such as a lone continuation byte, gives 0.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The leads C0 and C1 can only start overlong forms, and leads above F4 go beyond U+10FFFF, so
    // all of them are refused; every following byte must look like 10xxxxxx.
    bool ok = length > 0 && i + length <= text.size() && !(c == 0xC0 || c == 0xC1 || c > 0xF4);
    for (size_t k = 1; ok && k < length; ++k) {
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    // Control bytes below 0x20 become a space. A bad sequence is given up one byte at a time, so
    // "a\xC3b" becomes "a?b".
    if (ok && c >= 0x20) {
      out.append(text, i, length);
      i += length;
    } else {
      out += c < 0x20 ? ' ' : '?';
      ++i;
    }
  }
  return out;
}

void set_font(cairo_t* cr, double size, bool bold) {
  cairo_select_font_face(cr, font_family, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

double text_width(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  // The advance is used instead of the ink width, so alignment follows the pen position that
  // cairo_show_text uses.
  return extents.x_advance;
}

// Draws text with its baseline at y; align 0 left, 0.5 centred, 1 right of x.
void draw_text(cairo_t* cr, const std::string& text, double x, double y, double align) {
  cairo_move_to(cr, x - align * text_width(cr, text), y);
  cairo_show_text(cr, text.c_str());
}

void set_color(cairo_t* cr, const graph_color& c) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

struct legend_entry {
  // This points into picture.items, so a legend entry is valid only while that picture lives.
  const plot_item* item;
  std::string text;
  double x;
  int row;
};

struct layout {
  double plot_x, plot_y, plot_w, plot_h;
  double legend_y;
  std::vector<legend_entry> legend;
  value_axis values;
  time_axis times;
};

// Places the legend entries in rows across the image; returns the number of rows.
int place_legend(cairo_t* cr, const graph_picture& picture, std::vector<legend_entry>* legend) {
  set_font(cr, legend_font_size, false);
  double x = padding;
  int row = 0;
  for (const plot_item& item : picture.items) {
    if (!item.visible || item.legend.empty()) continue;
    std::string text = valid_utf8(item.legend);
    double w = legend_box + 5 + text_width(cr, text);
    // An entry moves to a new row when it would pass the right margin. The first entry of a row
    // stays in place even when it is too wide.
    if (x > padding && x + w > picture.width - padding) {
      ++row;
      x = padding;
    }
    legend->push_back(legend_entry{&item, text, x, row});
    x += w + 16;
  }
  return legend->empty() ? 0 : row + 1;
}

// Finds the lowest and highest values drawn within the range. Both stay NaN when no visible item
// has a finite value or a rule.
void data_range(const graph_picture& picture, double* low, double* high) {
  *low = NAN;
  *high = NAN;
  for (const plot_item& item : picture.items) {
    if (!item.visible) continue;
    if (item.kind == plot_hrule) {
      // A reference line was asked for to be seen: the range takes it in.
      if (!(item.hrule_value >= *low)) *low = item.hrule_value;
      if (!(item.hrule_value <= *high)) *high = item.hrule_value;
      continue;
    }
    for (size_t k = 0; k < picture.row_count; ++k) {
      time_t row_end = picture.first_row_time + static_cast<time_t>(k) * picture.step;
      // Only rows whose interval overlaps start..end count. A row ending at 1200 with step 300
      // covers 900..1200, so it is skipped when start is 1200 or later, or when end is 900 or
      // earlier.
      if (row_end - picture.step >= picture.end || row_end <= picture.start) continue;
      double v = item.values[k];
      if (!std::isfinite(v)) continue;
      if (!(v >= *low)) *low = v;
      if (!(v <= *high)) *high = v;
    }
  }
}

// The order is fixed: the plot height sets the value axis, the widest value label sets the left
// margin and so the plot width, and only then is the time axis chosen. For a 200-pixel height with
// a title and two legend rows, top is 10 + 13 + 6 = 29, bottom is 10 + 16 + 2 * 18 + 4 = 66, and
// the plot is 105 high.
int compute_layout(cairo_t* cr, const graph_picture& picture, layout* out) {
  int legend_rows = place_legend(cr, picture, &out->legend);
  double top = picture.title.empty() ? padding + 4 : padding + title_font_size + 6;
  double bottom = padding + 16 + (legend_rows > 0 ? legend_rows * legend_row_height + 4 : 0);
  double plot_h = picture.height - top - bottom;
  if (plot_h < min_plot_height) {
    error_text_set("an image %d pixels high is too small for this graph and its legend",
                   picture.height);
    return -1;
  }
  double low, high;
  data_range(picture, &low, &high);
  choose_value_axis(low, high, picture.has_lower_limit ? &picture.lower_limit : nullptr,
                    picture.has_upper_limit ? &picture.upper_limit : nullptr,
                    static_cast<int>(plot_h), &out->values);

  set_font(cr, axis_font_size, false);
  double label_w = 0;
  const value_axis& va = out->values;
  for (double v : value_axis_lines(va)) {
    char label[64];
    format_value_label(va, v, label, sizeof label);
    label_w = std::fmax(label_w, text_width(cr, label));
  }
  // The left margin adds 16 pixels for a rotated vertical label, then the widest value label and a
  // 6-pixel gap. Another 12 pixels are kept free on the right.
  double left = padding + (picture.vertical_label.empty() ? 0 : 16) + label_w + 6;
  double plot_w = picture.width - left - padding - 12;
  if (plot_w < min_plot_width) {
    error_text_set("an image %d pixels wide is too small for this graph", picture.width);
    return -1;
  }
  // Rounding down to whole pixels makes the half-pixel offsets of the grid and frame fall on pixel
  // centres.
  out->plot_x = std::floor(left);
  out->plot_y = std::floor(top);
  out->plot_w = std::floor(plot_w);
  out->plot_h = std::floor(plot_h);
  // The legend starts below the row of time labels.
  out->legend_y = out->plot_y + out->plot_h + 16 + 6;
  choose_time_axis(picture.start, picture.end, static_cast<int>(out->plot_w), &out->times);
  return 0;
}

struct mapper {
  const graph_picture& picture;
  const layout& l;
  double x(time_t t) const {
    double span = static_cast<double>(picture.end - picture.start);
    // The mapping is linear: start maps to plot_x and end maps to plot_x + plot_w.
    return l.plot_x + static_cast<double>(t - picture.start) * l.plot_w / span;
  }
  double y(double v) const {
    double range = l.values.upper - l.values.lower;
    // Far-off values (and infinities) are drawn just beyond the plot, which is clipped.
    if (v < l.values.lower - range) v = l.values.lower - range;
    if (v > l.values.upper + range) v = l.values.upper + range;
    return l.plot_y + l.plot_h - (v - l.values.lower) * l.plot_h / range;
  }
};

void draw_grid(cairo_t* cr, const graph_picture& picture, const layout& l, const mapper& m) {
  cairo_set_line_width(cr, 1);
  double dash[] = {1, 2};
  // Thin time lines, then labelled ones, then value lines.
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
  cairo_set_dash(cr, dash, 2, 0);
  for (time_t t : time_axis_ticks(l.times, picture.start, picture.end, false)) {
    // The half-pixel offset centres a 1-pixel line on a pixel column, which keeps it sharp.
    double x = std::floor(m.x(t)) + 0.5;
    cairo_move_to(cr, x, l.plot_y);
    cairo_line_to(cr, x, l.plot_y + l.plot_h);
  }
  // All the thin time lines go in one stroke. The labelled time lines and the value lines then
  // share a second, darker stroke, and both strokes are dashed.
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.6, 0.45, 0.45);
  for (time_t t : time_axis_ticks(l.times, picture.start, picture.end, true)) {
    double x = std::floor(m.x(t)) + 0.5;
    cairo_move_to(cr, x, l.plot_y);
    cairo_line_to(cr, x, l.plot_y + l.plot_h);
  }
  const value_axis& va = l.values;
  for (double v : value_axis_lines(va)) {
    double y = std::floor(m.y(v)) + 0.5;
    cairo_move_to(cr, l.plot_x, y);
    cairo_line_to(cr, l.plot_x + l.plot_w, y);
  }
  cairo_stroke(cr);
  // Dashing is turned off again so that every later line is solid.
  cairo_set_dash(cr, nullptr, 0, 0);
}

void draw_axis_labels(cairo_t* cr, const graph_picture& picture, const layout& l,
                      const mapper& m) {
  set_font(cr, axis_font_size, false);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  const value_axis& va = l.values;
  for (double v : value_axis_lines(va)) {
    char label[64];
    format_value_label(va, v, label, sizeof label);
    // Lowering the baseline by 0.35 of the font size puts the middle of the label roughly on the
    // grid line.
    draw_text(cr, label, l.plot_x - 5, m.y(v) + axis_font_size * 0.35, 1);
  }
  for (time_t t : time_axis_ticks(l.times, picture.start, picture.end, true)) {
    struct tm local;
    char label[64];
    if (localtime_r(&t, &local) == nullptr) continue;
    if (strftime(label, sizeof label, l.times.label_format, &local) == 0) continue;
    std::string text = valid_utf8(label);
    double x = m.x(t);
    double half = text_width(cr, text) / 2;
    // A time label that would cross either edge of the image is left out rather than cut.
    if (x - half < 0 || x + half > picture.width) continue;
    draw_text(cr, text, x, l.plot_y + l.plot_h + 14, 0.5);
  }
}

void draw_series(cairo_t* cr, const graph_picture& picture, const layout& l, const mapper& m,
                 const plot_item& item) {
  // Areas fill down to 0, or to the nearer axis limit when 0 lies outside the axis.
  double base = 0;
  if (base < l.values.lower) base = l.values.lower;
  if (base > l.values.upper) base = l.values.upper;
  double y_base = m.y(base);
  size_t k = 0;
  // Each run of known rows is its own path, so unknown rows leave gaps.
  while (k < picture.row_count) {
    if (std::isnan(item.values[k])) {
      ++k;
      continue;
    }
    // One run of known rows, drawn as steps: each row is flat over its interval.
    double x_start = m.x(picture.first_row_time + static_cast<time_t>(k) * picture.step - picture.step);
    cairo_move_to(cr, x_start, item.kind == plot_area ? y_base : m.y(item.values[k]));
    for (; k < picture.row_count && !std::isnan(item.values[k]); ++k) {
      time_t row_end = picture.first_row_time + static_cast<time_t>(k) * picture.step;
      double y = m.y(item.values[k]);
      cairo_line_to(cr, m.x(row_end - picture.step), y);
      cairo_line_to(cr, m.x(row_end), y);
    }
    if (item.kind == plot_area) {
      // The loop stopped on the first unknown row or at the end, so k - 1 is the last known row of
      // the run.
      time_t last_end = picture.first_row_time + static_cast<time_t>(k - 1) * picture.step;
      cairo_line_to(cr, m.x(last_end), y_base);
      cairo_close_path(cr);
      set_color(cr, item.color);
      cairo_fill(cr);
    } else {
      set_color(cr, item.color);
      cairo_set_line_width(cr, item.line_width);
      cairo_stroke(cr);
    }
  }
}

void draw_items(cairo_t* cr, const graph_picture& picture, const layout& l, const mapper& m) {
  // Clipping to the plot hides values that y clamped just beyond its edges; the clip is dropped
  // again at cairo_restore.
  cairo_save(cr);
  cairo_rectangle(cr, l.plot_x, l.plot_y, l.plot_w, l.plot_h);
  cairo_clip(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  for (const plot_item& item : picture.items) {
    if (item.visible && item.kind != plot_hrule) draw_series(cr, picture, l, m, item);
  }
  // Reference lines go on top, so that no area hides them.
  for (const plot_item& item : picture.items) {
    if (!item.visible || item.kind != plot_hrule) continue;
    double y = std::floor(m.y(item.hrule_value)) + 0.5;
    set_color(cr, item.color);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, l.plot_x, y);
    cairo_line_to(cr, l.plot_x + l.plot_w, y);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

void draw_frame_and_texts(cairo_t* cr, const graph_picture& picture, const layout& l) {
  cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, l.plot_x - 0.5, l.plot_y - 0.5, l.plot_w + 1, l.plot_h + 1);
  cairo_stroke(cr);

  cairo_set_source_rgb(cr, 0, 0, 0);
  if (!picture.title.empty()) {
    set_font(cr, title_font_size, true);
    draw_text(cr, valid_utf8(picture.title), picture.width / 2.0, padding + title_font_size, 0.5);
  }
  if (!picture.vertical_label.empty()) {
    set_font(cr, axis_font_size, false);
    cairo_save(cr);
    cairo_translate(cr, padding + axis_font_size, l.plot_y + l.plot_h / 2);
    cairo_rotate(cr, -M_PI / 2);
    draw_text(cr, valid_utf8(picture.vertical_label), 0, 0, 0.5);
    cairo_restore(cr);
  }
  set_font(cr, legend_font_size, false);
  for (const legend_entry& e : l.legend) {
    double y = l.legend_y + e.row * legend_row_height;
    cairo_rectangle(cr, e.x + 0.5, y + 0.5, legend_box, legend_box);
    set_color(cr, e.item->color);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_stroke(cr);
    draw_text(cr, e.text, e.x + legend_box + 5, y + legend_box, 0);
  }
}

struct png_sink {
  int fd;
  // Records a failed write, which the caller uses to choose the error message.
  bool failed;
};

cairo_status_t write_png_bytes(void* closure, const unsigned char* data, unsigned int length) {
  png_sink* sink = static_cast<png_sink*>(closure);
  // The loop handles partial writes and retries after EINTR; a write that returns 0 counts as a
  // failure.
  while (length > 0) {
    ssize_t n = write(sink->fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink->failed = true;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

// Writes the surface to path by way of a temporary file in the same directory.
int write_png(cairo_surface_t* surface, const char* path) {
  std::string temp_name = std::string(path) + ".XXXXXX";
  std::vector<char> temp(temp_name.begin(), temp_name.end());
  temp.push_back('\0');
  // The temporary file sits beside path, so the rename stays within one directory and replaces
  // path in a single step.
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    error_text_set("can't create image '%s': %s", path, strerror(errno));
    return -1;
  }
  // The umask can only be read by setting it, so it is set and restored at once. The mode then
  // matches a file created with 0666, whereas mkstemp gives only the owner access.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  png_sink sink{fd, false};
  cairo_status_t status = cairo_surface_write_to_png_stream(surface, write_png_bytes, &sink);
  int close_result = close(fd);
  if (status != CAIRO_STATUS_SUCCESS || sink.failed || close_result != 0) {
    // The partial temporary file is removed, and path itself is never touched.
    unlink(temp.data());
    error_text_set("can't write image '%s': %s", path,
                   sink.failed ? "write failed" : cairo_status_to_string(status));
    return -1;
  }
  if (rename(temp.data(), path) != 0) {
    // errno is saved because unlink may change it.
    int saved = errno;
    unlink(temp.data());
    error_text_set("can't write image '%s': %s", path, strerror(saved));
    return -1;
  }
  return 0;
}

// Cairo and fontconfig keep their font caches for the life of the process; they are
// handed back at exit, so that leak checkers see only real leaks.
void release_font_caches() {
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace

int render_graph(const graph_picture& picture, const char* path) {
  static bool release_registered = false;
  if (!release_registered) {
    // The release is registered once per process.
    atexit(release_font_caches);
    release_registered = true;
  }
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    error_text_set("can't make an image of %dx%d pixels", picture.width, picture.height);
    cairo_surface_destroy(surface);
    return -1;
  }
  cairo_t* cr = cairo_create(surface);
  int result = 0;
  layout l;
  // An empty range is refused before the layout is made and before the mapper divides by end -
  // start.
  if (picture.end <= picture.start || compute_layout(cr, picture, &l) != 0) {
    if (picture.end <= picture.start) error_text_set("empty time range");
    result = -1;
  } else {
    mapper m{picture, l};
    cairo_set_source_rgb(cr, 0.96, 0.96, 0.96);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, l.plot_x, l.plot_y, l.plot_w, l.plot_h);
    cairo_fill(cr);
    draw_grid(cr, picture, l, m);
    draw_items(cr, picture, l, m);
    draw_frame_and_texts(cr, picture, l);
    draw_axis_labels(cr, picture, l, m);
    // Cairo errors stay on the context, so this one check after all drawing catches any of them.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
      error_text_set("drawing the graph failed: %s", cairo_status_to_string(cairo_status(cr)));
      result = -1;
    }
  }
  cairo_destroy(cr);
  if (result == 0) {
    // The surface is flushed so that all the drawing is in the pixel data before it is encoded.
    cairo_surface_flush(surface);
    result = write_png(surface, path);
  }
  cairo_surface_destroy(surface);
  return result;
}
